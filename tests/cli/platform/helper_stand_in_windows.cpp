// The helpers tools/windows-test.sh plugs into quellbrook-cli.exe's --captcha-command under Wine,
// beside fake_ocr (the one that reads the code):
//     helper_stand_in_windows silent MARKER       writes its process number to MARKER, never answers
//     helper_stand_in_windows orphan MARKER CODE  starts `linger MARKER`, waits until it runs, then
//                                                 prints CODE and exits, leaving it behind
//     helper_stand_in_windows linger MARKER       writes its process number to MARKER, runs on
//     helper_stand_in_windows gone MARKER         exits 0 when the process MARKER names has ended,
//                                                 1 (saying so) while it still runs
// The picture's path, given last to the first three, is not looked at.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Written under another name and moved into place, so that a reader never sees half a number.
void WriteOwnNumber(const std::string& marker)
{
    const std::string partial = marker + ".partial";
    std::ofstream(partial) << ::GetCurrentProcessId();
    ::MoveFileExA(partial.c_str(), marker.c_str(), MOVEFILE_REPLACE_EXISTING);
}

DWORD ReadNumber(const std::string& marker)
{
    DWORD number = 0;
    std::ifstream(marker) >> number;
    return number;
}

int Orphan(const std::string& marker, const std::string& code)
{
    wchar_t self[MAX_PATH + 1];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
    std::wstring commandLine =
        L"\"" + std::wstring(self) + L"\" linger \"" + std::wstring(marker.begin(), marker.end()) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
        std::fprintf(stderr, "helper_stand_in_windows: cannot start the lingering child\n");
        return 2;
    }
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    while (ReadNumber(marker) == 0)
        ::Sleep(10);
    std::printf("%s\n", code.c_str());
    return 0;
}

int Gone(const std::string& marker)
{
    const DWORD number = ReadNumber(marker);
    if (number == 0) {
        std::fprintf(stderr, "helper_stand_in_windows: %s names no process\n", marker.c_str());
        return 2;
    }
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, number);
    if (process == nullptr)
        return 0;
    const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    if (ended)
        return 0;
    std::printf("process %lu still runs\n", static_cast<unsigned long>(number));
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    const std::string marker = argc > 2 ? argv[2] : "";
    if ((mode == "silent" || mode == "linger") && argc >= 3) {
        WriteOwnNumber(marker);
        ::Sleep(INFINITE);
    }
    if (mode == "orphan" && argc >= 4)
        return Orphan(marker, argv[3]);
    if (mode == "gone" && argc >= 3)
        return Gone(marker);
    std::fprintf(stderr, "usage: helper_stand_in_windows silent|orphan|linger|gone MARKER [CODE]\n");
    return 2;
}
