/*
 * Keeps one mutex over every write to the output, the error stream and the terminal, and keeps a
 * spinner status line on the error stream. Status text lives in per-slot maps of entries keyed by
 * rising ids. SetEntry composes the line again and draws it only when it changed, while a spinner
 * thread started by the constructor turns the glyph every 100 ms and sleeps on the condition
 * variable when nothing is shown. Each writer clears the status first, hides a waiting prompt
 * around its own bytes and then draws both again. AskLine reads the terminal key by key, echoing
 * and editing the answer itself where it can.
 */
#include "cli/console.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "cli/platform/system.h"
#include "cli/translation.h"
#include "cli/write_all.h"
#include "workflow/utf8.h"

namespace quellbrook::cli {
namespace {

// Bytes typed past this count are dropped without being kept or echoed, so an answer holds at most
// 256 bytes.
constexpr std::size_t kLongestAnswer = 256;
constexpr std::chrono::milliseconds kSpinnerStep{100};
// Spin waits until this moment has passed before it draws again, so a result sent through a pipe
// reaches the screen first.
constexpr std::chrono::milliseconds kStatusAwayAfterOutput{500};
constexpr std::array<std::string_view, 10> kSpinnerFrames = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
// The spinner's glyph and blank before the status text, and the last column left free so that
// a full line never makes the terminal wrap.
constexpr int kStatusIndent = 3;
// Its three columns are counted in ColumnsForLocked for every other slot that shows text.
constexpr std::string_view kSlotSeparator = " · ";
// A carriage return followed by erase-to-end-of-line, used both to clear the status line and to
// take away a prompt.
constexpr std::string_view kEraseLine = "\r\x1b[K";

constexpr unsigned char kBackspace = 0x08;
constexpr unsigned char kDelete = 0x7f;
constexpr unsigned char kEndOfInput = 0x04;  // Ctrl-D
constexpr unsigned char kKillLine = 0x15;    // Ctrl-U
constexpr unsigned char kEscape = 0x1b;

// A backspace takes back the last character as the columns count it (a stray byte is one too).
void DropLastCharacter(std::string& text) { text.resize(OffsetOfLastCharacter(text)); }

// Puts the terminal's reading mode back however AskLine leaves.
class RestoreOnExit {
public:
    // AskLine takes a non-empty restore function as the sign that it must echo and edit the typing
    // itself.
    explicit RestoreOnExit(std::function<void()> restore) : restore_(std::move(restore)) {}
    ~RestoreOnExit()
    {
        if (restore_)
            restore_();
    }
    RestoreOnExit(const RestoreOnExit&) = delete;
    RestoreOnExit& operator=(const RestoreOnExit&) = delete;
    bool active() const { return static_cast<bool>(restore_); }

private:
    std::function<void()> restore_;
};

}  // namespace

// Only a TERM of exactly "dumb" counts as dumb, so an unset TERM still allows the status line.
ConsoleDescriptors StandardDescriptors()
{
    ConsoleDescriptors descriptors;
    descriptors.output = STDOUT_FILENO;
    descriptors.error = STDERR_FILENO;
    descriptors.terminal.reset(platform::OpenTerminal());
    const char* term = std::getenv("TERM");
    descriptors.dumbTerminal = term != nullptr && std::strcmp(term, "dumb") == 0;
    return descriptors;
}

// The status line needs an error stream that is a terminal, a TERM other than "dumb", and a
// verbosity other than Quiet. The spinner thread is started only then, which is why the destructor
// checks joinable.
Console::Console(ConsoleDescriptors descriptors, Verbosity verbosity)
    : terminal_(std::move(descriptors.terminal)),
      output_(descriptors.output),
      error_(descriptors.error),
      outputIsTerminal_(platform::IsTerminal(output_)),
      errorIsTerminal_(platform::IsTerminal(error_)),
      errorIsOutput_(platform::SameFile(output_, error_)),
      showsStatus_(errorIsTerminal_ && !descriptors.dumbTerminal && verbosity != Verbosity::Quiet),
      quiet_(verbosity == Verbosity::Quiet)
{
    if (showsStatus_)
        spinner_ = std::thread([this] { Spin(); });
}

// stopping_ is set under the lock so that Spin's loop ends and DrawStatusLocked refuses to draw.
// The notify follows the unlock and wakes Spin from either of its waits.
Console::~Console()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        ClearStatusLocked();
    }
    changed_.notify_all();
    if (spinner_.joinable())
        spinner_.join();
}

TerminalSize Console::terminalSize() const
{
    // The controlling terminal is asked first, then the error stream; when neither answers, a
    // default TerminalSize is used.
    if (const std::optional<TerminalSize> size = platform::MeasureTerminal(terminal_.get()))
        return *size;
    return platform::MeasureTerminal(error_).value_or(TerminalSize{});
}

int Console::terminalOutput() const { return platform::TerminalOutput(terminal_.get()); }

// SetStatus's text is the slot's entry 0.
constexpr std::uint64_t kSlotOwnEntry = 0;

void Console::SetStatus(StatusSlot slot, std::string text)
{
    // An empty text removes entry 0 rather than storing it, so that an empty SetStatus does not
    // count as an entry in the "[N downloads]" prefix.
    if (text.empty())
        SetEntry(slot, kSlotOwnEntry, std::nullopt);
    else
        SetEntry(slot, kSlotOwnEntry, std::move(text));
}

// None takes the entry away.
void Console::SetEntry(StatusSlot slot, std::uint64_t id, std::optional<std::string> text)
{
    {
        std::lock_guard lock(mutex_);
        auto& entries = slots_[static_cast<std::size_t>(slot)];
        // The line is composed before and after the change, so an update that leaves it the same
        // writes nothing and leaves the spinner asleep.
        const std::string before = StatusLineLocked();
        if (text)
            entries[id] = std::move(*text);
        else
            entries.erase(id);
        if (!showsStatus_ || StatusLineLocked() == before)
            return;
        if (StatusLineLocked().empty())
            ClearStatusLocked();
        else
            DrawStatusLocked();
    }
    changed_.notify_all();
}

Console::StatusEntry::StatusEntry(Console& console, StatusSlot slot) : console_(console), slot_(slot)
{
    {
        std::lock_guard lock(console_.mutex_);
        // Ids start at 1 and only grow, so an entry never collides with SetStatus's entry 0, and
        // the map's order is the order the entries began.
        id_ = console_.nextEntry_++;
    }
    // The new entry holds empty text: it raises the slot's count at once, but SlotTextLocked skips
    // it when it picks the text to show.
    console_.SetEntry(slot_, id_, std::string());
}

Console::StatusEntry::~StatusEntry() { console_.SetEntry(slot_, id_, std::nullopt); }

void Console::StatusEntry::Set(std::string text) { console_.SetEntry(slot_, id_, std::move(text)); }

int Console::StatusEntry::columns() const
{
    std::lock_guard lock(console_.mutex_);
    return console_.ColumnsForLocked(slot_);
}

int Console::StatusColumns(StatusSlot slot) const
{
    std::lock_guard lock(mutex_);
    return ColumnsForLocked(slot);
}

int Console::ColumnsForLocked(StatusSlot slot) const
{
    // On an 80-column terminal, with its own prefix "[2 downloads] " (14 columns) and a 20-column
    // Batch text, this gives 80 − 3 − 14 − (20 + 3) = 40. On a narrow terminal the result can be
    // zero or below.
    int columns = terminalSize().columns - kStatusIndent - static_cast<int>(TerminalColumns(SlotPrefixLocked(slot)));
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const auto other = static_cast<StatusSlot>(i);
        if (other == slot)
            continue;
        const std::string text = SlotTextLocked(other);
        if (!text.empty())
            columns -= static_cast<int>(TerminalColumns(text) + TerminalColumns(kSlotSeparator));
    }
    return columns;
}

std::string Console::SlotPrefixLocked(StatusSlot slot) const
{
    const std::size_t count = slots_[static_cast<std::size_t>(slot)].size();
    // A slot with one entry, or none, shows its text bare.
    if (count < 2)
        return {};
    return Fill(TrPlural("[{1} download] ", "[{1} downloads] ", count), {std::to_string(count)});
}

std::string Console::SlotTextLocked(StatusSlot slot) const
{
    // Entries are visited in id order and the first non-empty text wins, so with three entries of
    // which only the second has text, the slot shows "[3 downloads] " followed by that text.
    for (const auto& [id, text] : slots_[static_cast<std::size_t>(slot)]) {
        if (!text.empty())
            return SlotPrefixLocked(slot) + text;
    }
    return {};
}

std::string Console::StatusLineLocked() const
{
    std::string line;
    // Slots join in enum order, Batch before Download, with the separator only between non-empty
    // ones.
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const std::string text = SlotTextLocked(static_cast<StatusSlot>(i));
        if (text.empty())
            continue;
        if (!line.empty())
            line += kSlotSeparator;
        line += text;
    }
    const int room = terminalSize().columns - kStatusIndent;
    // The width is clamped at zero, so a terminal narrower than the indent yields an empty line,
    // which DrawStatusLocked treats as a clear.
    return std::string(CutToColumns(line, room > 0 ? static_cast<std::size_t>(room) : 0));
}

void Console::ClearStatusLocked()
{
    // Erasing only what was drawn keeps escape codes out of the error stream when nothing is on
    // screen.
    if (!statusShown_)
        return;
    WriteAll(error_, kEraseLine);
    statusShown_ = false;
}

void Console::DrawStatusLocked()
{
    // A draw skipped during the hold is caught up by Spin, which waits until statusHeldUntil_
    // before its next frame.
    if (!showsStatus_ || stopping_ || prompt_ || std::chrono::steady_clock::now() < statusHeldUntil_)
        return;
    const std::string text = StatusLineLocked();
    if (text.empty()) {
        ClearStatusLocked();
        return;
    }
    std::string line(kEraseLine);
    line += kSpinnerFrames[frame_ % kSpinnerFrames.size()];
    line += ' ';
    line += text;
    WriteAll(error_, line);
    statusShown_ = true;
}

void Console::Spin()
{
    std::unique_lock lock(mutex_);
    auto nextStep = std::chrono::steady_clock::now() + kSpinnerStep;
    while (!stopping_) {
        // A waiting prompt also stops the animation; EndPromptLocked's notify wakes this wait
        // again.
        const bool animated = !prompt_ && !StatusLineLocked().empty();
        if (!animated) {
            // Nothing to turn: sleep until a status or the end of a prompt comes.
            changed_.wait(lock);
            nextStep = std::chrono::steady_clock::now() + kSpinnerStep;
            continue;
        }
        // A notify, or a spurious wake, makes the loop look again at whether anything is shown;
        // only a timeout turns the spinner to its next frame.
        if (changed_.wait_until(lock, std::max(nextStep, statusHeldUntil_)) != std::cv_status::timeout)
            continue;
        nextStep = std::chrono::steady_clock::now() + kSpinnerStep;
        ++frame_;
        DrawStatusLocked();
    }
}

void Console::HidePromptLocked()
{
    if (prompt_)
        WriteAll(terminalOutput(), kEraseLine);
}

void Console::ShowPromptLocked()
{
    if (!prompt_)
        return;
    std::string line = *prompt_;
    if (echoesTyping_)
        line += typed_;
    WriteAll(terminalOutput(), line);
}

bool Console::WriteOut(std::string_view text)
{
    std::lock_guard lock(mutex_);
    // Output piped to another program may still reach this screen, after whatever is on it then.
    ClearStatusLocked();
    const bool abovePrompt = prompt_ && outputIsTerminal_;
    if (abovePrompt)
        HidePromptLocked();
    const bool written = WriteAll(output_, text);
    // errno is saved right after the output write and put back at the end, because the prompt and
    // status writes that follow could change it before the caller reads it.
    const int error = errno;
    if (abovePrompt)
        ShowPromptLocked();
    // A terminal output shares the screen directly, so the status comes back at once. Output to a
    // pipe or file instead holds the status away for 500 ms.
    if (outputIsTerminal_)
        DrawStatusLocked();
    else
        statusHeldUntil_ = std::chrono::steady_clock::now() + kStatusAwayAfterOutput;
    errno = error;
    return written;
}

void Console::Note(std::string_view line)
{
    std::lock_guard lock(mutex_);
    ClearStatusLocked();
    const bool abovePrompt = prompt_ && errorIsTerminal_;
    if (abovePrompt)
        HidePromptLocked();
    WriteAll(error_, line);
    if (abovePrompt)
        ShowPromptLocked();
    DrawStatusLocked();
}

void Console::Inform(std::string_view line)
{
    if (!quiet_)
        Note(line);
}

void Console::DrawOnTerminal(std::string_view bytes)
{
    // Checked before locking: with no terminal nothing is written and the status line is left as
    // it is.
    if (!hasTerminal())
        return;
    std::lock_guard lock(mutex_);
    ClearStatusLocked();
    WriteAll(terminalOutput(), bytes);
    DrawStatusLocked();
}

void Console::EchoLocked(std::string_view typed)
{
    if (echoesTyping_)
        WriteAll(terminalOutput(), typed);
}

void Console::EndPromptLocked(bool endLine)
{
    // Only a prompt whose end the terminal did not echo gets a newline here.
    if (endLine)
        WriteAll(terminalOutput(), "\n");
    prompt_.reset();
    typed_.clear();
    DrawStatusLocked();
    // Wakes Spin, which sleeps while a prompt is set.
    changed_.notify_all();
}

std::optional<std::string> Console::AskLine(std::string_view prompt, int wakeFd)
{
    // The mode is switched before the prompt is drawn, and RestoreOnExit puts it back after every
    // return below.
    if (!hasTerminal())
        return std::nullopt;
    // Switched before the prompt shows, so that nothing typed is echoed twice.
    const RestoreOnExit mode(platform::ReadKeyByKey(terminal_.get()));
    {
        std::lock_guard lock(mutex_);
        ClearStatusLocked();
        prompt_ = std::string(prompt);
        typed_.clear();
        echoesTyping_ = mode.active();
        ShowPromptLocked();
    }

    int escape = 0;  // 1 after ESC, 2 inside a control sequence (a cursor key): skipped
    for (;;) {
        char buffer[128];
        ssize_t n = -1;
        // A false wait means wakeFd became readable first; n stays −1 and the prompt ends with
        // nothing. EINTR and EAGAIN just retry.
        if (platform::WaitForInput(terminal_.get(), wakeFd)) {
            n = ::read(terminal_.get(), buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
        }
        // The lock is taken only after the read, so notes, results and status updates go on while
        // the terminal is waited for.
        std::lock_guard lock(mutex_);
        // End of input or a failed read both end the prompt with nothing.
        if (n <= 0) {
            EndPromptLocked(true);
            return std::nullopt;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const auto byte = static_cast<unsigned char>(buffer[i]);
            if (!echoesTyping_) {
                // The terminal gathers the line and echoes it; a Windows console ends it with "\r\n".
                if (byte == '\n') {
                    std::string answer = std::move(typed_);
                    EndPromptLocked(false);
                    return answer;
                }
                // In the terminal's own line mode, '\r' is dropped so that a "\r\n" ending leaves
                // no carriage return in the answer.
                if (byte != '\r' && typed_.size() < kLongestAnswer)
                    typed_ += static_cast<char>(byte);
            } else if (escape == 1) {
                // After ESC, a '[' or 'O' opens a control sequence; any other byte is dropped
                // together with the ESC.
                escape = byte == '[' || byte == 'O' ? 2 : 0;
            } else if (escape == 2) {
                // A sequence ends at its first final byte in 0x40–0x7E, so a cursor key such as
                // ESC [ A is skipped whole.
                escape = byte >= 0x40 && byte <= 0x7e ? 0 : 2;
            } else if (byte == '\n' || byte == '\r') {
                std::string answer = std::move(typed_);
                EndPromptLocked(true);
                return answer;
            } else if (byte == kEndOfInput && typed_.empty()) {
                EndPromptLocked(true);
                return std::nullopt;
            } else if (byte == kBackspace || byte == kDelete || byte == kKillLine) {
                if (byte == kKillLine)
                    typed_.clear();
                else
                    DropLastCharacter(typed_);
                // The whole prompt line is redrawn, since erasing a multi-column character in
                // place is not possible byte by byte.
                HidePromptLocked();
                ShowPromptLocked();
            } else if (byte == kEscape) {
                escape = 1;
            } else if (byte >= 0x20 && typed_.size() < kLongestAnswer) {
                typed_ += static_cast<char>(byte);
                EchoLocked(std::string_view(buffer + i, 1));
            }
        }
    }
}

}  // namespace quellbrook::cli
