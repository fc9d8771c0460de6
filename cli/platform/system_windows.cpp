#include "cli/platform/system.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "cli/translation.h"
#include "workflow/platform/windows_code_page.h"
#include "workflow/system_error_text.h"
#include "workflow/workflow_error.h"

namespace quellbrook::cli::platform {
namespace {

HANDLE HandleOf(int fd)
{
    if (fd < 0)
        return INVALID_HANDLE_VALUE;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the C runtime hands the handle back as an intptr_t
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

bool IsConsole(HANDLE handle)
{
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

// Escape sequences for the status line and colours, where the console understands them
// (Windows 10 and later).
void AllowVirtualTerminalSequences(HANDLE handle)
{
    DWORD mode = 0;
    if (IsConsole(handle) && ::GetConsoleMode(handle, &mode))
        ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

int OpenConsole(const wchar_t* name, int flags)
{
    const HANDLE handle = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    if (!IsConsole(handle)) {
        ::CloseHandle(handle);
        return -1;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0)
        ::CloseHandle(handle);
    return fd;
}

int g_consoleOutput = -1;

void (*g_stopHandler)(int) = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    if (g_stopHandler == nullptr)
        return FALSE;
    g_stopHandler(event == CTRL_C_EVENT ? SIGINT : SIGTERM);
    // Windows ends the process as soon as this returns from a closing console; the interrupt
    // watcher ends it itself, after cleaning up, within its grace time.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        ::Sleep(INFINITE);
    return TRUE;
}

}  // namespace

int OpenTerminal()
{
    const int input = OpenConsole(L"CONIN$", _O_RDONLY);
    if (input < 0)
        return -1;
    if (g_consoleOutput < 0)
        g_consoleOutput = OpenConsole(L"CONOUT$", _O_WRONLY);
    AllowVirtualTerminalSequences(HandleOf(g_consoleOutput));
    return input;
}

int TerminalOutput(int terminal) { return terminal >= 0 && g_consoleOutput >= 0 ? g_consoleOutput : terminal; }

// The console gathers and echoes whole lines; reading it key by key needs its input records.
std::function<void()> ReadKeyByKey(int) { return {}; }

bool SameFile(int first, int second)
{
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    if (!::GetFileInformationByHandle(HandleOf(first), &a) || !::GetFileInformationByHandle(HandleOf(second), &b))
        return false;
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// A character device that is not a console (NUL) is no terminal, though the C library says so.
bool IsTerminal(int fd) { return IsConsole(HandleOf(fd)); }

std::optional<TerminalSize> MeasureTerminal(int fd)
{
    CONSOLE_SCREEN_BUFFER_INFO information{};
    if (fd < 0 || !::GetConsoleScreenBufferInfo(HandleOf(TerminalOutput(fd)), &information))
        return std::nullopt;
    TerminalSize size;
    size.columns = information.srWindow.Right - information.srWindow.Left + 1;
    if (size.columns <= 0)
        return std::nullopt;
    if (const int rows = information.srWindow.Bottom - information.srWindow.Top + 1; rows > 0)
        size.rows = rows;
    return size;
}

// The console's input handle is signalled by any input event, key or not; the read that follows
// then waits for a whole line, as the console gathers it. An interrupt is looked for every tenth
// of a second meanwhile.
bool WaitForInput(int fd, int wakeFd)
{
    const HANDLE input = HandleOf(fd);
    const HANDLE wake = HandleOf(wakeFd);
    for (;;) {
        DWORD waiting = 0;
        if (wake != INVALID_HANDLE_VALUE && ::PeekNamedPipe(wake, nullptr, 0, nullptr, &waiting, nullptr) &&
            waiting > 0)
            return false;
        const DWORD result = ::WaitForSingleObject(input, 100);
        if (result == WAIT_OBJECT_0)
            return true;
        if (result != WAIT_TIMEOUT)
            return false;
    }
}

void MakePipe(int& readEnd, int& writeEnd)
{
    int fds[2];
    if (::_pipe(fds, 4096, _O_BINARY | _O_NOINHERIT) != 0)
        throw WorkflowError(ErrorKind::Internal, Translatable("Cannot make a pipe"));
    readEnd = fds[0];
    writeEnd = fds[1];
}

// The console runs the handler on a thread of its own, where writing to a pipe is safe.
void OnStopRequests(void (*handler)(int))
{
    g_stopHandler = handler;
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void PrepareStandardStreams()
{
    ::_setmode(1, _O_BINARY);
    ::_setmode(2, _O_BINARY);
    ::SetConsoleOutputCP(CP_UTF8);
    ::SetConsoleCP(CP_UTF8);
    AllowVirtualTerminalSequences(::GetStdHandle(STD_ERROR_HANDLE));
    AllowVirtualTerminalSequences(::GetStdHandle(STD_OUTPUT_HANDLE));
}

int InterruptSignal() { return SIGINT; }

// Under the user's own temporary folder, which other users cannot enter.
std::string MakePrivateDirectory()
{
    wchar_t base[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, base);
    if (length == 0 || length > MAX_PATH)
        throw WorkflowError(ErrorKind::FileSystem, Translatable("Cannot find the folder for temporary files"));
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::wstring path = std::wstring(base, length) + L"quellbrook-cli." + std::to_wstring(random());
        if (::CreateDirectoryW(path.c_str(), nullptr))
            return quellbrook::platform::windows::WideToUtf8(path);
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    throw WorkflowError(ErrorKind::FileSystem, Translatable("Cannot make a temporary directory under {1}"),
                        {quellbrook::platform::windows::WideToUtf8(base)});
}

int CreateFileForWriting(const std::string& path, std::string& whyNot)
{
    const std::wstring wide = quellbrook::platform::windows::Utf8ToWide(path);
    const int fd =
        ::_wopen(wide.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        whyNot = SystemErrorText(errno);
    return fd;
}

std::optional<std::string> TakeEnvironmentVariable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    std::string taken(value);
    // An empty value removes the variable.
    if (_putenv_s(name, "") != 0)
        throw WorkflowError(ErrorKind::Internal, Translatable("cannot take {1} out of the environment"), {name});
    return taken;
}

// What can be told without trying a write: whether a folder is there; one that refuses new files
// fails the download itself with the system's reason.
std::optional<std::string> WhyNotWritableDirectory(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesW(quellbrook::platform::windows::Utf8ToWide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return std::string(Tr("does not exist"));
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return std::string(Tr("is not a directory"));
    return std::nullopt;
}

OwnFile ReadOwnFile(const std::string& path, std::size_t maxBytes)
{
    // Windows keeps a user's profile closed to other users by its access lists; what is checked
    // here is that the name is an ordinary file, so a device name or a pipe is not waited on.
    OwnFile file;
    const std::wstring wide = quellbrook::platform::windows::Utf8ToWide(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return file;
    file.status = OwnFile::Status::Refused;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        file.whyNot = Tr("it is not a regular file");
        return file;
    }
    std::ifstream input(std::filesystem::path(wide), std::ios::binary);
    if (!input) {
        file.whyNot = Tr("it cannot be read");
        return file;
    }
    std::array<char, 4096> buffer{};
    while (input.read(buffer.data(), buffer.size()) || input.gcount() > 0) {
        file.content.append(buffer.data(), static_cast<std::size_t>(input.gcount()));
        if (file.content.size() > maxBytes) {
            file.whyNot = Fill(Tr("it is longer than {1} bytes"), {std::to_string(maxBytes)});
            return file;
        }
    }
    file.status = OwnFile::Status::Read;
    return file;
}

std::string PictureHelpNote()
{
    return "On Windows the console draws no picture: the verification picture is written as a PNG file and "
           "opened in the default image viewer. --captcha-command runs through cmd.exe.";
}

}  // namespace quellbrook::cli::platform
