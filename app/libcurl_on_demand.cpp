// The window starts without libcurl. Linked straight in, libcurl brings 26 more shared libraries
// (two TLS stacks, Kerberos, LDAP, SSH, RTMP ...) that cost about 5 MiB resident and several
// milliseconds before the first paint, for a library nothing uses until the first request. These
// definitions stand in for the libcurl functions the program calls: the first call of any loads
// the library, and every call goes on to libcurl's own function. The program is linked with
// --as-needed, so with every function it uses defined here libcurl is not a start-up dependency.
// Without the library each function gives its failure value, which the callers already handle.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

#include "app/library_on_demand.h"

namespace {

void* Libcurl()
{
    static void* const library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    return library;
}

// The function's libcurl original, looked up once.
#define LIBCURL(name) static auto* const real = quellbrook::FindOnDemand<decltype(name)>(Libcurl(), #name)

// libcurl's options say by their number which type the one value after them has.
template <typename Handle, typename Option>
CURLcode ForwardOption(CURLcode (*real)(Handle*, Option, ...), Handle* handle, Option option, va_list values)
{
    const long number = option;
    if (number < CURLOPTTYPE_OBJECTPOINT)
        return real(handle, option, va_arg(values, long));
    if (number >= CURLOPTTYPE_OFF_T && number < CURLOPTTYPE_BLOB)
        return real(handle, option, va_arg(values, curl_off_t));
    return real(handle, option, va_arg(values, void*));
}

// Newer libcurl declares some handles const; the definitions take whatever the header says.
template <typename Function>
struct FirstParameter;
template <typename Result, typename First, typename... Rest>
struct FirstParameter<Result(First, Rest...)> {
    using type = First;
};
template <typename Function>
using UrlOf = typename FirstParameter<Function>::type;

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags)
{
    LIBCURL(curl_global_init);
    return real ? real(flags) : CURLE_FAILED_INIT;
}

void curl_global_cleanup(void)
{
    LIBCURL(curl_global_cleanup);
    if (real)
        real();
}

CURL* curl_easy_init(void)
{
    LIBCURL(curl_easy_init);
    return real ? real() : nullptr;
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...)
{
    LIBCURL(curl_easy_setopt);
    if (!real)
        return CURLE_FAILED_INIT;
    va_list values;
    va_start(values, option);
    const CURLcode result = ForwardOption<CURL, CURLoption>(real, handle, option, values);
    va_end(values);
    return result;
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...)
{
    LIBCURL(curl_easy_getinfo);
    if (!real)
        return CURLE_FAILED_INIT;
    va_list values;
    va_start(values, info);
    const CURLcode result = real(handle, info, va_arg(values, void*));  // always a pointer to the answer
    va_end(values);
    return result;
}

CURLcode curl_easy_perform(CURL* handle)
{
    LIBCURL(curl_easy_perform);
    return real ? real(handle) : CURLE_FAILED_INIT;
}

void curl_easy_reset(CURL* handle)
{
    LIBCURL(curl_easy_reset);
    if (real)
        real(handle);
}

CURLcode curl_easy_pause(CURL* handle, int bitmask)
{
    LIBCURL(curl_easy_pause);
    return real ? real(handle, bitmask) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* handle)
{
    LIBCURL(curl_easy_cleanup);
    if (real)
        real(handle);
}

const char* curl_easy_strerror(CURLcode code)
{
    LIBCURL(curl_easy_strerror);
    return real ? real(code) : "The network library libcurl could not be loaded";
}

const curl_easyoption* curl_easy_option_by_id(CURLoption id)
{
    LIBCURL(curl_easy_option_by_id);
    return real ? real(id) : nullptr;
}

const curl_easyoption* curl_easy_option_by_name(const char* name)
{
    LIBCURL(curl_easy_option_by_name);
    return real ? real(name) : nullptr;
}

CURLM* curl_multi_init(void)
{
    LIBCURL(curl_multi_init);
    return real ? real() : nullptr;
}

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...)
{
    LIBCURL(curl_multi_setopt);
    if (!real)
        return CURLM_INTERNAL_ERROR;
    va_list values;
    va_start(values, option);
    const long number = option;
    CURLMcode result;
    if (number < CURLOPTTYPE_OBJECTPOINT)
        // NOLINTNEXTLINE(bugprone-branch-clone): long and curl_off_t are one type on 64-bit Linux, not on Windows
        result = real(multi, option, va_arg(values, long));
    else if (number >= CURLOPTTYPE_OFF_T)
        result = real(multi, option, va_arg(values, curl_off_t));
    else
        result = real(multi, option, va_arg(values, void*));
    va_end(values);
    return result;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle)
{
    LIBCURL(curl_multi_add_handle);
    return real ? real(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle)
{
    LIBCURL(curl_multi_remove_handle);
    return real ? real(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running)
{
    LIBCURL(curl_multi_perform);
    return real ? real(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd extra[], unsigned int count, int timeoutMs, int* ready)
{
    LIBCURL(curl_multi_poll);
    return real ? real(multi, extra, count, timeoutMs, ready) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_wait(CURLM* multi, curl_waitfd extra[], unsigned int count, int timeoutMs, int* ready)
{
    LIBCURL(curl_multi_wait);
    return real ? real(multi, extra, count, timeoutMs, ready) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_wakeup(CURLM* multi)
{
    LIBCURL(curl_multi_wakeup);
    return real ? real(multi) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_timeout(CURLM* multi, long* milliseconds)
{
    LIBCURL(curl_multi_timeout);
    return real ? real(multi, milliseconds) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* queued)
{
    LIBCURL(curl_multi_info_read);
    return real ? real(multi, queued) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi)
{
    LIBCURL(curl_multi_cleanup);
    return real ? real(multi) : CURLM_INTERNAL_ERROR;
}

const char* curl_multi_strerror(CURLMcode code)
{
    LIBCURL(curl_multi_strerror);
    return real ? real(code) : "The network library libcurl could not be loaded";
}

CURLSH* curl_share_init(void)
{
    LIBCURL(curl_share_init);
    return real ? real() : nullptr;
}

CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...)
{
    LIBCURL(curl_share_setopt);
    if (!real)
        return CURLSHE_NOT_BUILT_IN;
    va_list values;
    va_start(values, option);
    CURLSHcode result;
    if (option == CURLSHOPT_SHARE || option == CURLSHOPT_UNSHARE)
        result = real(share, option, static_cast<long>(va_arg(values, int)));  // read as int or long
    else
        result = real(share, option, va_arg(values, void*));
    va_end(values);
    return result;
}

CURLSHcode curl_share_cleanup(CURLSH* share)
{
    LIBCURL(curl_share_cleanup);
    return real ? real(share) : CURLSHE_INVALID;
}

const char* curl_share_strerror(CURLSHcode code)
{
    LIBCURL(curl_share_strerror);
    return real ? real(code) : "The network library libcurl could not be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text)
{
    LIBCURL(curl_slist_append);
    return real ? real(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list)
{
    LIBCURL(curl_slist_free_all);
    if (real)
        real(list);
}

CURLU* curl_url(void)
{
    LIBCURL(curl_url);
    return real ? real() : nullptr;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* content, unsigned int flags)
{
    LIBCURL(curl_url_set);
    return real ? real(url, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(UrlOf<decltype(curl_url_get)> url, CURLUPart part, char** content, unsigned int flags)
{
    LIBCURL(curl_url_get);
    return real ? real(url, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

void curl_url_cleanup(CURLU* url)
{
    LIBCURL(curl_url_cleanup);
    if (real)
        real(url);
}

const char* curl_url_strerror(CURLUcode code)
{
    LIBCURL(curl_url_strerror);
    return real ? real(code) : "The network library libcurl could not be loaded";
}

void curl_free(void* pointer)
{
    LIBCURL(curl_free);
    if (real)
        real(pointer);
}

time_t curl_getdate(const char* text, const time_t* unused)
{
    LIBCURL(curl_getdate);
    return real ? real(text, unused) : -1;
}

curl_version_info_data* curl_version_info(CURLversion which)
{
    LIBCURL(curl_version_info);
    return real ? real(which) : nullptr;
}

}  // extern "C"
