#pragma once

#include <curl/curl.h>

#include <string>

#include "workflow/workflow_error.h"

namespace quellbrook::download {

// curl_easy_setopt with its result checked: an option libcurl refuses ends the request before it starts.
template <typename Value>
void SetCurlOption(CURL* handle, CURLoption option, Value value)
{
    const CURLcode result = curl_easy_setopt(handle, option, value);
    if (result != CURLE_OK)
        throw WorkflowError(ErrorKind::Internal,
                            std::string("cannot set up a network request: ") + curl_easy_strerror(result));
}

}  // namespace quellbrook::download
