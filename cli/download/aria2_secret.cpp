#include "cli/download/aria2_secret.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "workflow/unique_fd.h"
#include "workflow/workflow_error.h"

namespace quellbrook::download {
namespace {

constexpr std::size_t kMaxSecretFileBytes = 4096;

[[noreturn]] void Fail(const std::string& path, const std::string& why)
{
    throw WorkflowError(ErrorKind::FileSystem, "cannot read the aria2 secret file " + path + ": " + why);
}

std::string FirstLine(std::string text)
{
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    return text;
}

std::string ReadSecretFile(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd)
        Fail(path, std::strerror(errno));
    std::string content;
    char buffer[1024];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            Fail(path, std::strerror(errno));
        if (got == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
        if (content.size() > kMaxSecretFileBytes)
            Fail(path, "it is longer than " + std::to_string(kMaxSecretFileBytes) + " bytes");
    }
    std::string secret = FirstLine(std::move(content));
    if (secret.empty())
        Fail(path, "its first line is empty");
    return secret;
}

}  // namespace

std::optional<std::string> ReadAria2Secret(const std::optional<std::string>& secretFile,
                                           const std::optional<std::string>& fromEnvironment)
{
    if (secretFile)
        return ReadSecretFile(*secretFile);
    if (!fromEnvironment || fromEnvironment->empty())
        return std::nullopt;
    return fromEnvironment;
}

}  // namespace quellbrook::download
