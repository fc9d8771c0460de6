#include "cli/captcha_command.h"

#include "cli/cli_failure.h"
#include "cli/platform/helper_process.h"
#include "cli/translation.h"
#include "workflow/workflow_error.h"

namespace quellbrook::cli {
namespace {

constexpr std::size_t kLongestLine = 256;

// The first line of what the command prints, as it comes.
class AnswerLine {
public:
    // False once the line is complete or too long: nothing more is to be read.
    bool Take(std::string_view bytes)
    {
        for (const char c : bytes) {
            if (c == '\n') {
                complete_ = true;
                return false;
            }
            if (line_.size() == kLongestLine) {
                tooLong_ = true;
                return false;
            }
            line_ += c;
        }
        return true;
    }
    bool done() const { return complete_ || tooLong_; }
    bool complete() const { return complete_; }
    bool tooLong() const { return tooLong_; }
    std::string& text() { return line_; }

private:
    std::string line_;
    bool complete_ = false;
    bool tooLong_ = false;
};

}  // namespace

void NoCaptchaCode(const std::string& why) { throw CliFailure(CliErrorKind::NoCode, "--captcha-command: " + why); }

std::string RunCaptchaCommand(const std::string& command, const std::string& imagePath, int wakeFd,
                              std::chrono::seconds timeout)
{
    platform::HelperProcess helper(command, imagePath);

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    AnswerLine answer;
    bool outputOpen = true;
    bool exited = false;
    while (!answer.done() && !exited) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            helper.End();
            NoCaptchaCode(Fill(Tr("no code within {1} seconds (--captcha-timeout); the command was stopped"),
                               {std::to_string(timeout.count())}));
        }
        const platform::HelperEvents events = helper.Wait(wakeFd, left);
        if (events.woken) {
            helper.End();
            throw WorkflowError(ErrorKind::Cancelled, Translatable("Interrupted"));
        }
        // A child of the command may keep the output open after the command exits: the
        // command's end is what counts, not the output's.
        exited = events.exited;
        // What the command wrote before it exited is still taken, without waiting for more.
        if (outputOpen && (events.output || exited))
            outputOpen = helper.ReadAvailable([&answer](std::string_view bytes) { return answer.Take(bytes); });
    }

    const platform::HelperEnd end = helper.End();
    if (answer.tooLong())
        NoCaptchaCode(Fill(Tr("the command printed {1} bytes without ending a line"), {std::to_string(kLongestLine)}));
    std::string& line = answer.text();
    if (!answer.complete()) {
        if (end.signalled)
            NoCaptchaCode(Fill(Tr("the command was ended by signal {1}"), {std::to_string(end.number)}));
        if (end.number != 0)
            NoCaptchaCode(Fill(Tr("the command exited with status {1}"), {std::to_string(end.number)}));
    }
    if (line.ends_with('\r'))
        line.pop_back();
    if (!answer.complete() && line.empty())
        NoCaptchaCode(Tr("the command printed no code"));
    return line;
}

}  // namespace quellbrook::cli
