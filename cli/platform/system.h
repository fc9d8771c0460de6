#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "cli/terminal_size.h"

namespace quellbrook::cli::platform {

// The few calls the command line makes that differ between POSIX and Windows; one source file
// each (system_posix.cpp, system_windows.cpp), chosen by CMake.

// The terminal the user sits at, apart from standard input and output so that both can be
// redirected: /dev/tty on POSIX, the console (CONIN$ for reading, CONOUT$ for writing, switched to
// UTF-8 and to virtual-terminal sequences) on Windows. -1 when there is none.
int OpenTerminal();
bool IsTerminal(int fd);
// The terminal's size, or none when it cannot be had (fd is no terminal, or says no width).
std::optional<TerminalSize> MeasureTerminal(int fd);
// Blocks until fd has input (true), or wakeFd (when not -1) is readable or waiting fails (false).
bool WaitForInput(int fd, int wakeFd);
// Writes go to the terminal given by OpenTerminal; on Windows its reading and writing ends differ.
int TerminalOutput(int terminal);
// Switches the terminal to handing over each key as it is typed, unechoed, with Ctrl-C still an
// interrupt, so that the caller echoes and can draw the typed line again; gives what switches it
// back, or nothing where the terminal keeps gathering and echoing whole lines itself.
std::function<void()> ReadKeyByKey(int terminal);
// The two descriptors are one open file or device (standard output and error both to one file).
bool SameFile(int first, int second);

// A pipe whose ends no child process inherits; throws WorkflowError.
void MakePipe(int& readEnd, int& writeEnd);
// Runs handler(signal number) on Ctrl-C and on a request to stop (SIGTERM, a closed terminal's
// SIGHUP; on Windows Ctrl-Break and the console window's closing). The handler may only write to a pipe.
void OnStopRequests(void (*handler)(int));
// Standard output and error as the run wants them: on POSIX a reader that goes away must not kill
// the run midway (writes just fail); on Windows they carry bytes as they are (no "\r\n" for "\n")
// and the console shows them as UTF-8.
void PrepareStandardStreams();
// The number a Ctrl-C is reported by, for the exit status 128 + it.
int InterruptSignal();

// A new directory only this user may enter, under the system's place for temporary files.
// Throws WorkflowError (FileSystem).
std::string MakePrivateDirectory();

// Creates or truncates a regular file for writing, readable by its owner only where the system
// has such modes. Whatever else stands at the path (a symbolic link, a FIFO, a device) is left
// alone, without following or blocking on it. -1 on failure, with whyNot saying why.
int CreateFileForWriting(const std::string& path, std::string& whyNot);

// Why new files cannot be made in the directory ("does not exist", "is not a directory", "cannot be
// written: ..."), in the user's language, or none when they can.
std::optional<std::string> WhyNotWritableDirectory(const std::string& path);

// A file that steers the run (the config file, whose captcha-command the tool runs, and aria2's
// secret file), read only when nobody but this user (and root) can have written it, as ssh holds
// its own config: a regular file (a FIFO or a device is never waited on), owned by this user,
// writable by nobody else, in a directory that this user or root owns and nobody else may write,
// under directories nobody else may rename it out of. At most maxBytes are taken. The null
// device reads as an empty file.
struct OwnFile {
    enum class Status { Read, Missing, Refused };
    Status status = Status::Missing;
    std::string content;  // Read: the whole file
    std::string whyNot;   // Refused: why, in the user's language ("it belongs to another user" ...)
};
OwnFile ReadOwnFile(const std::string& path, std::size_t maxBytes);

// The variable's value, taken out of this process's environment so that no program it starts
// inherits it; none when it is unset. Call it before a second thread runs: the environment is
// not safe to change beside readers.
std::optional<std::string> TakeEnvironmentVariable(const char* name);

// What --help adds about how this system shows the verification picture; may be empty.
std::string PictureHelpNote();

}  // namespace quellbrook::cli::platform
