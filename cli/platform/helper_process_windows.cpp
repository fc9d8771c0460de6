#include "cli/platform/helper_process.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <vector>

#include "cli/captcha_command.h"
#include "cli/translation.h"
#include "cli/windows_argument.h"
#include "workflow/platform/windows_code_page.h"
#include "workflow/unique_handle.h"

namespace quellbrook::cli::platform {
namespace {

namespace windows = quellbrook::platform::windows;
using windows::SystemMessage;
using windows::Utf8ToWide;

// Only handles that were opened are ever given to it: the failure values differ by function.
using OwnedHandle = UniqueHandle<void, ::CloseHandle>;
using AttributeList = UniqueHandle<_PROC_THREAD_ATTRIBUTE_LIST, ::DeleteProcThreadAttributeList>;

// Once the answer is in, the command has this long to end by itself before its job is ended.
constexpr std::chrono::milliseconds kTimeToEnd{500};
// Anonymous pipes cannot be waited on: the output and the run's stop are looked at this often.
constexpr std::chrono::milliseconds kCheckStep{20};
// The exit status of a helper that its job's end stopped.
constexpr UINT kEndedStatus = 1;
// cmd.exe finds the picture's path here: a variable is expanded once, so a '%' in the path
// stays as it is, where in the command line itself it would be expanded.
constexpr wchar_t kPictureVariable[] = L"QUELLBROOK_PICTURE";

[[noreturn]] void CannotStart(const char* what)
{
    NoCaptchaCode(Fill(Tr("cannot start cmd.exe: {1}"), {std::string(what) + ": " + SystemMessage(::GetLastError())}));
}

DWORD Milliseconds(std::chrono::steady_clock::duration duration)
{
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
    return static_cast<DWORD>(std::clamp<decltype(ms)>(ms, 0, kCheckStep.count()));
}

// Bytes waiting in a pipe; -1 once its other end has closed (or it is no pipe).
long long PipeBytes(HANDLE pipe)
{
    DWORD waiting = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr))
        return -1;
    return waiting;
}

std::wstring CommandInterpreter()
{
    wchar_t system[MAX_PATH + 1];
    const UINT length = ::GetSystemDirectoryW(system, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH)
        CannotStart("GetSystemDirectoryW");
    return std::wstring(system, length) + L"\\cmd.exe";
}

// This process's environment with the picture's path in kPictureVariable, for CreateProcessW:
// each entry ends with a nul, and the block with one more.
std::wstring EnvironmentWithPicture(const std::wstring& quotedPath)
{
    const std::wstring prefix = std::wstring(kPictureVariable) + L"=";
    std::wstring block;
    if (wchar_t* const own = ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = own; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            if (::_wcsnicmp(entry, prefix.c_str(), prefix.size()) != 0)
                block.append(entry).push_back(L'\0');
        }
        ::FreeEnvironmentStringsW(own);
    }
    block.append(prefix).append(quotedPath).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

// cmd.exe takes the command as the user wrote it, as sh -c does on POSIX: /d leaves out the
// AutoRun commands of the registry, /v:off the delayed expansion of !NAME!, and /s takes what
// stands between the first and the last quote as it is.
std::wstring CommandLine(const std::wstring& interpreter, const std::string& command)
{
    return Utf8ToWide(QuoteWindowsArgument(windows::WideToUtf8(interpreter))) + L" /d /v:off /s /c \"" +
           Utf8ToWide(command) + L" %" + kPictureVariable + L"%\"";
}

OwnedHandle Inheritable(HANDLE handle)
{
    HANDLE copy = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return {};
    return OwnedHandle(copy);
}

OwnedHandle OpenNul()
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                     OPEN_EXISTING, 0, nullptr);
    if (nul == INVALID_HANDLE_VALUE)
        CannotStart("NUL");
    return OwnedHandle(nul);
}

}  // namespace

struct HelperProcess::System {
    OwnedHandle job;
    OwnedHandle process;
    OwnedHandle output;  // closed once the output has ended

    // Ends every process of the job and waits until the system has ended them, so that nothing
    // the helper started is still running once this returns.
    void EndJob() const
    {
        ::TerminateJobObject(job.get(), kEndedStatus);
        const auto deadline = std::chrono::steady_clock::now() + kTimeToEnd;
        for (;;) {
            JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
            if (!::QueryInformationJobObject(job.get(), JobObjectBasicAccountingInformation, &accounting,
                                             sizeof accounting, nullptr) ||
                accounting.ActiveProcesses == 0 || std::chrono::steady_clock::now() >= deadline)
                break;
            ::Sleep(static_cast<DWORD>(kCheckStep.count()));
        }
        ::WaitForSingleObject(process.get(), INFINITE);
    }
};

HelperProcess::HelperProcess(const std::string& command, const std::string& picturePath)
    : system_(std::make_unique<System>())
{
    // A file name holds neither; in the text cmd.exe parses, either would end the quoted path.
    if (std::any_of(picturePath.begin(), picturePath.end(),
                    [](char c) { return c == '"' || static_cast<unsigned char>(c) < 0x20; }))
        NoCaptchaCode(Tr("the picture's path holds a quote or a control character"));

    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        NoCaptchaCode(Fill(Tr("cannot make a pipe: {1}"), {SystemMessage(::GetLastError())}));
    system_->output.reset(readEnd);
    const OwnedHandle childOutput(writeEnd);
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    const OwnedHandle nothing = OpenNul();
    OwnedHandle errors = Inheritable(::GetStdHandle(STD_ERROR_HANDLE));
    if (!errors)
        errors = OpenNul();

    // Closed with its last handle, this process's, whatever way it goes: the system then ends
    // every process in it. Not inherited, so no helper can keep it open.
    system_->job.reset(::CreateJobObjectW(nullptr, nullptr));
    if (!system_->job)
        CannotStart("CreateJobObjectW");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(system_->job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        CannotStart("SetInformationJobObject");

    // The helper inherits these three handles and nothing else this process holds.
    std::array<HANDLE, 3> handles{nothing.get(), childOutput.get(), errors.get()};
    SIZE_T listSize = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<unsigned char> listBytes(listSize);
    auto* const list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &listSize))
        CannotStart("InitializeProcThreadAttributeList");
    const AttributeList attributes(list);
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(), sizeof handles,
                                     nullptr, nullptr))
        CannotStart("UpdateProcThreadAttribute");

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nothing.get();
    startup.StartupInfo.hStdOutput = childOutput.get();
    startup.StartupInfo.hStdError = errors.get();
    startup.lpAttributeList = list;

    const std::wstring interpreter = CommandInterpreter();
    std::wstring commandLine = CommandLine(interpreter, command);
    std::wstring environment = EnvironmentWithPicture(Utf8ToWide(QuoteWindowsArgument(picturePath)));
    // Suspended until it is in the job, so that nothing it starts can escape it. A process group
    // of its own, as on POSIX: the console's Ctrl-C does not reach it, this process ends it.
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(
            interpreter.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
            CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
            environment.data(), nullptr, &startup.StartupInfo, &started))
        CannotStart("CreateProcessW");
    system_->process.reset(started.hProcess);
    const OwnedHandle thread(started.hThread);
    if (!::AssignProcessToJobObject(system_->job.get(), started.hProcess)) {
        const DWORD error = ::GetLastError();
        ::TerminateProcess(started.hProcess, kEndedStatus);
        ::SetLastError(error);
        CannotStart("AssignProcessToJobObject");
    }
    ::ResumeThread(thread.get());
}

HelperProcess::~HelperProcess()
{
    if (system_->process)
        system_->EndJob();
}

HelperEvents HelperProcess::Wait(int wakeFd, std::chrono::steady_clock::duration longest)
{
    HelperEvents events;
    if (wakeFd >= 0) {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the C runtime hands the handle back as an intptr_t
        events.woken = PipeBytes(reinterpret_cast<HANDLE>(::_get_osfhandle(wakeFd))) > 0;
    }
    events.output = system_->output && PipeBytes(system_->output.get()) != 0;
    const DWORD wait = events.woken || events.output ? 0 : Milliseconds(longest);
    const DWORD result = ::WaitForSingleObject(system_->process.get(), wait);
    if (result == WAIT_FAILED)
        NoCaptchaCode(Fill(Tr("cannot read its output: {1}"), {SystemMessage(::GetLastError())}));
    events.exited = result == WAIT_OBJECT_0;
    return events;
}

std::ptrdiff_t HelperProcess::ReadSome(char* buffer, std::size_t size)
{
    if (!system_->output)
        return 0;
    const long long waiting = PipeBytes(system_->output.get());
    if (waiting == 0)
        return -1;
    DWORD read = 0;
    if (waiting < 0 ||
        !::ReadFile(system_->output.get(), buffer,
                    static_cast<DWORD>(std::min(size, static_cast<std::size_t>(waiting))), &read, nullptr) ||
        read == 0) {
        system_->output.reset();
        return 0;
    }
    return static_cast<std::ptrdiff_t>(read);
}

HelperEnd HelperProcess::End()
{
    if (!system_->process)
        return {};
    system_->output.reset();
    ::WaitForSingleObject(system_->process.get(), static_cast<DWORD>(kTimeToEnd.count()));
    system_->EndJob();
    DWORD status = kEndedStatus;
    ::GetExitCodeProcess(system_->process.get(), &status);
    system_->process.reset();
    return {false, status};
}

}  // namespace quellbrook::cli::platform
