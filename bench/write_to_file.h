#pragma once

// The yardsticks' libcurl write callback: each piece libcurl hands over goes straight to the file
// descriptor behind `fd` (an int*), as plain libcurl code would write it.
#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace quellbrook::bench {

inline std::size_t WriteToFile(char* data, std::size_t size, std::size_t count, void* fd)
{
    const std::size_t bytes = size * count;
    for (std::size_t done = 0; done < bytes;) {
        const ssize_t written = ::write(*static_cast<int*>(fd), data + done, bytes - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return CURL_WRITEFUNC_ERROR;
        done += static_cast<std::size_t>(written);
    }
    return bytes;
}

}  // namespace quellbrook::bench
