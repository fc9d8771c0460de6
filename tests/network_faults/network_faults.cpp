// Faults for the network tests, loaded with LD_PRELOAD into one test program only, so nothing but
// that program's own calls are touched and no real name server is ever asked:
//   - getaddrinfo for the name "slow.test" takes 8 s, then gives 127.0.0.1, as a slow resolver would;
//   - curl_easy_setopt refuses one chosen option, as an older or differently built libcurl would;
//   - curl_multi_poll fails while told to.
// The test program finds the switches below with dlsym; every other call goes to the real function.
#include <curl/curl.h>
#include <dlfcn.h>
#include <netdb.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <thread>

namespace {

std::atomic<int> refusedOption{-1};
std::atomic<bool> pollFails{false};

template <typename Function>
Function Real(Function, const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void quellbrook_refuse_curl_option(int option) { refusedOption = option; }
__attribute__((visibility("default"))) void quellbrook_fail_curl_poll(bool fail) { pollFails = fail; }

__attribute__((visibility("default"))) int getaddrinfo(const char* node, const char* service,
                                                       const struct addrinfo* hints, struct addrinfo** result)
{
    static const auto real = Real(&getaddrinfo, "getaddrinfo");
    if (node && std::strcmp(node, "slow.test") == 0) {
        std::this_thread::sleep_for(std::chrono::seconds(8));
        return real("127.0.0.1", service, hints, result);
    }
    return real(node, service, hints, result);
}

__attribute__((visibility("default"))) CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...)
{
    using Setopt = CURLcode (*)(CURL*, CURLoption, ...);
    static const auto real = reinterpret_cast<Setopt>(dlsym(RTLD_NEXT, "curl_easy_setopt"));
    if (static_cast<int>(option) == refusedOption.load())
        return CURLE_UNKNOWN_OPTION;

    // The option's number says what kind of value follows.
    va_list arguments;
    va_start(arguments, option);
    CURLcode rc;
    // NOLINTNEXTLINE(bugprone-branch-clone): long and curl_off_t are one type on 64-bit Linux, not on Windows
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        rc = real(handle, option, va_arg(arguments, long));
    } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
        rc = real(handle, option, va_arg(arguments, curl_off_t));
    } else {
        rc = real(handle, option, va_arg(arguments, void*));
    }
    va_end(arguments);
    return rc;
}

__attribute__((visibility("default"))) CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extraFds[],
                                                                 unsigned int extraCount, int timeoutMs, int* active)
{
    static const auto real = Real(&curl_multi_poll, "curl_multi_poll");
    if (pollFails)
        return CURLM_INTERNAL_ERROR;
    return real(multi, extraFds, extraCount, timeoutMs, active);
}

}  // extern "C"
