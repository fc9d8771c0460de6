#pragma once

#include <curl/curl.h>

#include <string>

#include "workflow/unique_handle.h"

namespace quellbrook {

// Owners of libcurl's handles: one owner each, released on every path, never copied.
using CurlEasy = UniqueHandle<CURL, curl_easy_cleanup>;
using CurlMulti = UniqueHandle<CURLM, curl_multi_cleanup>;
using CurlShare = UniqueHandle<CURLSH, curl_share_cleanup>;
using CurlHeaderList = UniqueHandle<curl_slist, curl_slist_free_all>;
using CurlUrl = UniqueHandle<CURLU, curl_url_cleanup>;

// Each sets libcurl up once per process first, and throws when no handle can be made.
CurlEasy MakeCurlEasy();
CurlMulti MakeCurlMulti();
CurlShare MakeCurlShare();
CurlUrl MakeCurlUrl();

void AppendHeaderLine(CurlHeaderList& list, const std::string& line);

// libcurl's own words for a failure, from the handle's CURLOPT_ERRORBUFFER, or the generic text of
// the code when the buffer is empty.
std::string CurlErrorText(const char* errorBuffer, CURLcode code);

// The part's text, or empty when the address has none.
std::string UrlPart(const CurlUrl& url, CURLUPart which, unsigned int flags = 0);

}  // namespace quellbrook
