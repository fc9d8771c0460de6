#include "workflow/verification_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "workflow/form_encoding.h"
#include "workflow/png_decoder.h"
#include "workflow/unique_fd.h"
#include "workflow/workflow_error.h"

namespace quellbrook {
namespace {

std::string TemporaryImagePath(const std::string& chosen)
{
    if (!chosen.empty())
        return (std::filesystem::path(chosen) / kVerificationImageFileName).string();
    std::error_code error;
    const std::filesystem::path directory = std::filesystem::current_path(error);
    if (error)
        throw WorkflowError(ErrorKind::FileSystem, "Cannot find the current directory: " + error.message());
    return (directory / kVerificationImageFileName).string();
}

void Fail(const std::string& what, const std::string& path, int error)
{
    throw WorkflowError(what + " " + path + ": " + std::strerror(error));
}

// The image passes through a file of its own; a planted link must never redirect the write.
void WriteWhole(const std::string& path, const std::string& bytes)
{
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.get() < 0) {
        const int error = errno;
        if (error == ELOOP)
            throw WorkflowError("Refusing to write " + path + ": it is a symbolic link");
        Fail("Cannot create", path, error);
    }
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail("Cannot write", path, errno);
        written += static_cast<std::size_t>(n);
    }
    if (file.close() != 0)
        Fail("Cannot write", path, errno);
}

}  // namespace

Picture FetchVerificationImage(const CurrentShare& share, FormClient& client, std::string_view fileHostServer,
                               const std::string& directory)
{
    const std::string path = TemporaryImagePath(directory);
    const std::string address = std::string(fileHostServer) + "/randcodeV2.php?fid=" + EncodeFormValue(share.FileId) +
                                "&rand=0.7062261414248496";

    const HttpAnswer answer = client.Get(address, {"If-Modified-Since: 0"});
    WriteWhole(path, answer.body);
    Picture picture = DecodePngFile(path);  // a file that fails to decode stays for the next fetch to replace
    ::unlink(path.c_str());
    return picture;
}

}  // namespace quellbrook
