#include "cli/download/aria2_secret.h"

#include "cli/platform/file_system.h"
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
    std::string whyNot;
    const cli::platform::SystemFile file = cli::platform::OpenForReading(path, whyNot);
    if (!file)
        Fail(path, whyNot);
    std::string content(kMaxSecretFileBytes + 1, '\0');
    content.resize(cli::platform::ReadOn(file, content.data(), content.size()));
    if (content.size() > kMaxSecretFileBytes)
        Fail(path, "it is longer than " + std::to_string(kMaxSecretFileBytes) + " bytes");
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
