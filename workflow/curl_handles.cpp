#include "workflow/curl_handles.h"

#include <mutex>

#include "workflow/workflow_error.h"

namespace quellbrook {
namespace {

void InitialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw WorkflowError("cannot initialise the network library");
    });
}

}  // namespace

CurlEasy::CurlEasy()
{
    InitialiseCurlOnce();
    handle_ = curl_easy_init();
    if (!handle_)
        throw WorkflowError("cannot create a network request");
    curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, errorBuffer_);
}

CurlEasy::~CurlEasy() { curl_easy_cleanup(handle_); }

std::string CurlEasy::errorText(CURLcode code) const
{
    if (errorBuffer_[0] != '\0')
        return errorBuffer_;
    return curl_easy_strerror(code);
}

CurlMulti::CurlMulti()
{
    InitialiseCurlOnce();
    handle_ = curl_multi_init();
    if (!handle_)
        throw WorkflowError("cannot create a network request");
}

CurlMulti::~CurlMulti() { curl_multi_cleanup(handle_); }

CurlShare::CurlShare()
{
    InitialiseCurlOnce();
    handle_ = curl_share_init();
    if (!handle_)
        throw WorkflowError("cannot create the cookie store");
}

CurlShare::~CurlShare() { curl_share_cleanup(handle_); }

CurlHeaderList::~CurlHeaderList() { curl_slist_free_all(list_); }

void CurlHeaderList::append(const std::string& line)
{
    curl_slist* grown = curl_slist_append(list_, line.c_str());
    if (!grown)
        throw WorkflowError("out of memory building a request");
    list_ = grown;
}

CurlUrl::CurlUrl() : handle_(curl_url())
{
    if (!handle_)
        throw WorkflowError("out of memory reading an address");
}

CurlUrl::~CurlUrl() { curl_url_cleanup(handle_); }

std::string CurlUrl::part(CURLUPart which, unsigned int flags) const
{
    char* text = nullptr;
    if (curl_url_get(handle_, which, &text, flags) != CURLUE_OK)
        return {};
    std::string result(text);
    curl_free(text);
    return result;
}

}  // namespace quellbrook
