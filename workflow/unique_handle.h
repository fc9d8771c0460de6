#pragma once

#include <memory>

namespace quellbrook {

// The one owner of a C library's pointer handle: released by its library's own free function on
// every path, movable, never copied.
//     using CurlEasy = UniqueHandle<CURL, curl_easy_cleanup>;
template <auto Free>
struct HandleDeleter {
    template <typename T>
    void operator()(T* handle) const noexcept
    {
        if (handle)
            Free(handle);
    }
};

template <typename T, auto Free>
using UniqueHandle = std::unique_ptr<T, HandleDeleter<Free>>;

}  // namespace quellbrook
