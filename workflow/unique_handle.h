#pragma once

#include <memory>
#include <new>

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

// The owner of a C struct its library sets up and tears down in place rather than allocates:
//     using SpawnActions = InPlaceHandle<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
//                                        posix_spawn_file_actions_destroy>;
// Set up on construction (a failure there can only be lack of memory), torn down on every path.
template <typename T, auto Init, auto Destroy>
class InPlaceHandle {
public:
    InPlaceHandle()
    {
        if (Init(&value_) != 0)
            throw std::bad_alloc();
    }
    ~InPlaceHandle() { Destroy(&value_); }
    InPlaceHandle(const InPlaceHandle&) = delete;
    InPlaceHandle& operator=(const InPlaceHandle&) = delete;

    T* get() noexcept { return &value_; }

private:
    T value_;
};

}  // namespace quellbrook
