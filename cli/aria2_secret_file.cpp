#include "cli/aria2_secret_file.h"

#include "cli/cli_failure.h"
#include "cli/platform/system.h"
#include "cli/translation.h"
#include "cli/visible_text.h"

namespace quellbrook::cli {
namespace {

constexpr std::size_t kMaxSecretFileBytes = 4096;

[[noreturn]] void Refuse(const std::string& path, const std::string& why)
{
    throw CliFailure(CliErrorKind::Usage,
                     Fill(Tr("cannot read the aria2 secret file {1}: {2}"), {VisibleText(path), why}));
}

std::string FirstLine(std::string text)
{
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    return text;
}

}  // namespace

std::optional<std::string> ReadAria2Secret(const std::optional<std::string>& secretFile,
                                           const std::optional<std::string>& fromEnvironment)
{
    if (!secretFile)
        return fromEnvironment && !fromEnvironment->empty() ? fromEnvironment : std::nullopt;
    platform::OwnFile file = platform::ReadOwnFile(*secretFile, kMaxSecretFileBytes);
    if (file.status == platform::OwnFile::Status::Missing)
        Refuse(*secretFile, Tr("it does not exist"));
    if (file.status == platform::OwnFile::Status::Refused)
        Refuse(*secretFile, file.whyNot);
    std::string secret = FirstLine(std::move(file.content));
    if (secret.empty())
        Refuse(*secretFile, Tr("its first line is empty"));
    return secret;
}

}  // namespace quellbrook::cli
