// libpsl (with libidn2 and libunistring behind it) checks the domain of a cookie that a redirect
// of the page fetch sets, so nothing needs it before the first request; like libcurl it is opened
// with the first call (see libcurl_on_demand.cpp). Without it there is no list of public suffixes,
// and the cookie check refuses every cookie meant for a wider domain than its host.
#include <libpsl.h>

#include "app/library_on_demand.h"

namespace {

void* Libpsl()
{
    static void* const library = ::dlopen("libpsl.so.5", RTLD_NOW | RTLD_LOCAL);
    return library;
}

#define LIBPSL(name) static auto* const real = quellbrook::FindOnDemand<decltype(name)>(Libpsl(), #name)

}  // namespace

extern "C" {

const psl_ctx_t* psl_builtin(void)
{
    LIBPSL(psl_builtin);
    return real ? real() : nullptr;
}

psl_ctx_t* psl_latest(const char* fileName)
{
    LIBPSL(psl_latest);
    return real ? real(fileName) : nullptr;
}

int psl_is_cookie_domain_acceptable(const psl_ctx_t* list, const char* host, const char* cookieDomain)
{
    LIBPSL(psl_is_cookie_domain_acceptable);
    return real ? real(list, host, cookieDomain) : 0;
}

}  // extern "C"
