#include "cli/platform/file_origin.h"

#include <windows.h>

#include <string>
#include <vector>

#include "workflow/platform/windows_code_page.h"

namespace quellbrook::cli::platform {
namespace {

HANDLE Handle(const SystemFile& file)
{
    // NOLINTNEXTLINE(performance-no-int-to-ptr): SystemFile keeps the HANDLE as an integer
    return reinterpret_cast<HANDLE>(file.native());
}

// A file system without named streams (FAT, exFAT, many network shares) refuses the stream's
// name itself.
bool NoStreams(DWORD error)
{
    return error == ERROR_INVALID_NAME || error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_DIRECTORY;
}

std::optional<std::wstring> StreamPath(const SystemFile& file)
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(Handle(file), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                         FILE_NAME_NORMALIZED);
        if (length == 0)
            return std::nullopt;
        if (length < buffer.size())
            return std::wstring(buffer.data(), length) + L":" +
                   quellbrook::platform::windows::Utf8ToWide(download::kZoneIdentifierStream);
        buffer.resize(length + 1);
    }
}

bool SameFile(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    return ::GetFileInformationByHandle(a, &first) && ::GetFileInformationByHandle(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

// The stream of this very file, never of what a reparse point leads to.
SystemFile OpenStream(const std::wstring& path, DWORD access, DWORD disposition, DWORD& error)
{
    const HANDLE stream = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    error = stream == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
    return SystemFile(reinterpret_cast<std::intptr_t>(stream));
}

}  // namespace

// Made anew where there is none, so that nothing but this file's own stream is ever emptied. A
// system that takes the stream's name for a file of its own (Wine, which has no named streams)
// gets that file removed again: it keeps no marks.
OriginMarks MarkOrigin(const SystemFile& file, const download::FileOrigin& origin)
{
    const auto text = download::FormatZoneIdentifier(origin);
    const auto path = StreamPath(file);
    if (!text || !path)
        return OriginMarks::Failed;
    DWORD error = ERROR_SUCCESS;
    bool made = true;
    SystemFile stream = OpenStream(*path, GENERIC_WRITE | DELETE, CREATE_NEW, error);
    if (!stream && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)) {
        made = false;
        stream = OpenStream(*path, GENERIC_WRITE, OPEN_EXISTING, error);
    }
    if (!stream)
        return NoStreams(error) ? OriginMarks::NotKept : OriginMarks::Failed;
    if (!SameFile(Handle(stream), Handle(file))) {
        if (made) {
            FILE_DISPOSITION_INFO disposition{};
            disposition.DeleteFile = TRUE;
            ::SetFileInformationByHandle(Handle(stream), FileDispositionInfo, &disposition, sizeof disposition);
        }
        return OriginMarks::NotKept;
    }
    DWORD written = 0;
    if (!::SetEndOfFile(Handle(stream)) ||
        !::WriteFile(Handle(stream), text->data(), static_cast<DWORD>(text->size()), &written, nullptr) ||
        written != text->size())
        return OriginMarks::Failed;
    return OriginMarks::Kept;
}

OriginRead ReadOrigin(const SystemFile& file)
{
    const auto path = StreamPath(file);
    if (!path)
        return {};
    DWORD error = ERROR_SUCCESS;
    const SystemFile stream = OpenStream(*path, GENERIC_READ, OPEN_EXISTING, error);
    if (!stream)
        return {.kept = !NoStreams(error), .origin = std::nullopt};
    if (!SameFile(Handle(stream), Handle(file)))
        return {.kept = false, .origin = std::nullopt};  // a file of that name, not a stream: no streams here
    std::string text(download::kMaxOriginBytes + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        DWORD read = 0;
        if (!::ReadFile(Handle(stream), text.data() + got, static_cast<DWORD>(text.size() - got), &read, nullptr) ||
            read == 0)
            break;
        got += read;
    }
    text.resize(got);
    return {.kept = true, .origin = download::ParseZoneIdentifier(text)};
}

}  // namespace quellbrook::cli::platform
