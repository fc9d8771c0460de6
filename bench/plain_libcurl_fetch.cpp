// The yardstick the built-in download is held against on an uncapped server: plain libcurl as
// anyone would write it, one easy handle at its defaults writing each piece to the file, then the
// same fdatasync the download does. Usage: plain_libcurl_fetch URL FILE; exit 0 once it is whole.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "bench/write_to_file.h"
#include "workflow/curl_handles.h"
#include "workflow/unique_fd.h"

namespace {

using quellbrook::bench::WriteToFile;

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s URL FILE\n", argv[0]);
        return 2;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const quellbrook::UniqueFd file(::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    int fd = file.get();
    const quellbrook::CurlEasy easy = quellbrook::MakeCurlEasy();
    curl_easy_setopt(easy.get(), CURLOPT_URL, argv[1]);
    curl_easy_setopt(easy.get(), CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &WriteToFile);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &fd);
    const bool fetched = file && curl_easy_perform(easy.get()) == CURLE_OK && ::fdatasync(fd) == 0;
    curl_global_cleanup();
    return fetched ? 0 : 1;
}
