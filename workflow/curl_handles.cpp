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
            throw WorkflowError(ErrorKind::Internal, Translatable("cannot initialise the network library"));
    });
}

}  // namespace

CurlEasy MakeCurlEasy()
{
    InitialiseCurlOnce();
    CurlEasy easy(curl_easy_init());
    if (!easy)
        throw WorkflowError(ErrorKind::Internal, Translatable("cannot create a network request"));
    return easy;
}

CurlMulti MakeCurlMulti()
{
    InitialiseCurlOnce();
    CurlMulti multi(curl_multi_init());
    if (!multi)
        throw WorkflowError(ErrorKind::Internal, Translatable("cannot create a network request"));
    return multi;
}

CurlShare MakeCurlShare()
{
    InitialiseCurlOnce();
    CurlShare share(curl_share_init());
    if (!share)
        throw WorkflowError(ErrorKind::Internal, Translatable("cannot create the cookie store"));
    return share;
}

CurlUrl MakeCurlUrl()
{
    CurlUrl url(curl_url());
    if (!url)
        throw WorkflowError(ErrorKind::Internal, Translatable("out of memory reading an address"));
    return url;
}

void AppendHeaderLine(CurlHeaderList& list, const std::string& line)
{
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown)
        throw WorkflowError(ErrorKind::Internal, Translatable("out of memory building a request"));
    // curl_slist_append hands back the same head once a list exists; only the first append makes one.
    if (grown != list.get())
        list.reset(grown);
}

std::string CurlErrorText(const char* errorBuffer, CURLcode code)
{
    if (errorBuffer && errorBuffer[0] != '\0')
        return errorBuffer;
    return curl_easy_strerror(code);
}

std::string UrlPart(const CurlUrl& url, CURLUPart which, unsigned int flags)
{
    char* text = nullptr;
    if (curl_url_get(url.get(), which, &text, flags) != CURLUE_OK)
        return {};
    std::string result(text);
    curl_free(text);
    return result;
}

}  // namespace quellbrook
