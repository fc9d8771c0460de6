#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "cli/terminal_size.h"
#include "cli/verbosity.h"
#include "workflow/unique_fd.h"

namespace quellbrook::cli {

// Where a console writes and asks.
struct ConsoleDescriptors {
    int output = 1;             // results
    int error = 2;              // notes and the status line
    UniqueFd terminal;          // pictures and prompts; none (-1) when there is no terminal
    bool dumbTerminal = false;  // TERM=dumb: a terminal that cannot redraw a line
};

// This process's: standard output and error, the controlling terminal (/dev/tty, the Windows
// console) so that both can be piped, and TERM.
ConsoleDescriptors StandardDescriptors();

// The parts of the status line, drawn left to right.
enum class StatusSlot { Batch, Download };

// The one owner of the terminal: results on the output, notes and the status line on the error
// stream, pictures and prompts on the terminal. One lock keeps the writers of all three from
// tearing each other's lines; nothing else writes to any of them while a console lives.
//
// The status line is one line with a spinner, composed from its slots and cut to the terminal's
// width, drawn on the error stream only when that is a terminal that is not TERM=dumb. It is
// taken away before anything else is written, and is not drawn while a prompt waits. After a
// result written to a pipe or a file it stays away a moment, long enough for a program reading
// the pipe (`| cat`) to put the result on the same screen first. A note or a result that comes while a prompt waits
// goes above the prompt, which is then drawn again with what has been typed so far.
//
// Under Verbosity::Quiet no status line is drawn and Inform writes nothing: only results, errors,
// pictures and prompts get through.
class Console {
public:
    explicit Console(ConsoleDescriptors descriptors, Verbosity verbosity = Verbosity::Normal);
    // Takes the status line away; the terminal is left at the start of an empty line.
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    bool hasTerminal() const { return terminal_.get() >= 0; }
    TerminalSize terminalSize() const;
    bool outputIsTerminal() const { return outputIsTerminal_; }
    // Whether the status line is drawn at all: what a step asks before it draws a record of
    // its own (a finished progress bar).
    bool showsStatus() const { return showsStatus_; }
    // The output and the error stream are one file: a failed result cannot be reported there.
    bool errorIsOutput() const { return errorIsOutput_; }

    // The text must already be safe to show; an empty text empties the slot.
    void SetStatus(StatusSlot slot, std::string text);
    // The columns a slot's text has before the line is cut, with the other slots as they are.
    int StatusColumns(StatusSlot slot) const;

    // One piece of work's own text in a slot, for as long as the entry lives, however the work
    // ends. Several downloads at once share the Download slot: it then shows "[N downloads] " and
    // the text of the one that began first, so that the line stays one line and does not jump.
    class StatusEntry {
    public:
        StatusEntry(Console& console, StatusSlot slot);
        ~StatusEntry();
        StatusEntry(const StatusEntry&) = delete;
        StatusEntry& operator=(const StatusEntry&) = delete;

        // The text must already be safe to show.
        void Set(std::string text);
        // The columns this entry's text has before the line is cut, as the slot is now.
        int columns() const;

    private:
        Console& console_;
        StatusSlot slot_;
        std::uint64_t id_;
    };

    // False, with errno set, when the output could not take every byte.
    bool WriteOut(std::string_view text);
    // A line of its own on the error stream: an error, said whatever the verbosity.
    void Note(std::string_view line);
    // A line of its own on the error stream that says how the run goes (progress, a resume, each
    // request under -v): left out under Verbosity::Quiet.
    void Inform(std::string_view line);
    // Straight to the terminal (a picture), when there is one.
    void DrawOnTerminal(std::string_view bytes);
    // Shows the prompt on the terminal and reads one line (without its end, at most 256 bytes
    // kept), echoing what is typed itself where the terminal lets it. Nothing when there is no
    // terminal, at its end (Ctrl-D), or when wakeFd becomes readable first (an interrupt); the
    // prompt's line is ended either way.
    std::optional<std::string> AskLine(std::string_view prompt, int wakeFd);

private:
    void Spin();
    void SetEntry(StatusSlot slot, std::uint64_t id, std::optional<std::string> text);
    // What a slot shows: its one entry's text, or the count of entries and the first one's text.
    std::string SlotTextLocked(StatusSlot slot) const;
    std::string SlotPrefixLocked(StatusSlot slot) const;
    int ColumnsForLocked(StatusSlot slot) const;
    std::string StatusLineLocked() const;
    void ClearStatusLocked();
    void DrawStatusLocked();
    // Takes the prompt's line away for a line written by another stream; ShowPromptLocked puts it back.
    void HidePromptLocked();
    void ShowPromptLocked();
    void EchoLocked(std::string_view typed);
    // The prompt is answered or given up; endLine ends its line where the terminal did not.
    void EndPromptLocked(bool endLine);
    int terminalOutput() const;

    UniqueFd terminal_;
    int output_;
    int error_;
    bool outputIsTerminal_ = false;
    bool errorIsTerminal_ = false;
    bool errorIsOutput_ = false;
    bool showsStatus_ = false;
    bool quiet_ = false;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Each slot's entries by the order they came; SetStatus's own is the first of its slot.
    std::array<std::map<std::uint64_t, std::string>, 2> slots_;
    std::uint64_t nextEntry_ = 1;
    bool statusShown_ = false;
    // Taken away for output that may reach the screen through a pipe: not drawn again before then.
    std::chrono::steady_clock::time_point statusHeldUntil_{};
    std::size_t frame_ = 0;
    bool stopping_ = false;
    // The prompt waiting for an answer, and what has been typed so far when the console echoes it.
    std::optional<std::string> prompt_;
    std::string typed_;
    bool echoesTyping_ = false;
    std::thread spinner_;
};

}  // namespace quellbrook::cli
