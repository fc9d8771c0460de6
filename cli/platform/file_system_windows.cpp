#include "cli/platform/file_system.h"

#include <windows.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "workflow/platform/windows_code_page.h"
#include "workflow/workflow_error.h"

namespace quellbrook::cli::platform {
namespace {

using quellbrook::platform::windows::SystemMessage;
using quellbrook::platform::windows::Utf8ToWide;

// The text's last value is the system's own words for the error.
[[noreturn]] void Fail(const char* text, std::vector<std::string> values, DWORD error)
{
    values.push_back(SystemMessage(error));
    throw WorkflowError(ErrorKind::FileSystem, text, std::move(values));
}

HANDLE Handle(const SystemFile& file)
{
    // NOLINTNEXTLINE(performance-no-int-to-ptr): SystemFile keeps the HANDLE as an integer
    return reinterpret_cast<HANDLE>(file.native());
}

SystemFile Own(HANDLE handle) { return SystemFile(reinterpret_cast<std::intptr_t>(handle)); }

bool IsMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// The long form ("\\?\C:\..."), in which Windows takes every name as it is: no device names, no
// trimming of trailing dots and blanks.
std::wstring PathOf(const SystemFile& file)
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(Handle(file), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                         FILE_NAME_NORMALIZED);
        if (length == 0)
            Fail(Translatable("cannot find where an open file is: {1}"), {}, ::GetLastError());
        if (length < buffer.size())
            return std::wstring(buffer.data(), length);
        buffer.resize(length + 1);
    }
}

std::wstring PathIn(const SystemFile& directory, const std::string& name)
{
    std::wstring path = PathOf(directory);
    if (!path.empty() && path.back() != L'\\')
        path += L'\\';
    return path + Utf8ToWide(name);
}

struct FileIdentity {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<BY_HANDLE_FILE_INFORMATION> Inspect(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(file, &information))
        return std::nullopt;
    return information;
}

std::optional<FileIdentity> IdentityOf(HANDLE file)
{
    const auto information = Inspect(file);
    if (!information)
        return std::nullopt;
    return FileIdentity{information->dwVolumeSerialNumber, information->nFileIndexHigh, information->nFileIndexLow};
}

constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;

// A plain file on a disk with one name; a link, junction or other reparse point, a directory and
// a device are never taken up. Who owns it is the folder's access list's business on Windows.
bool PlainAlone(HANDLE file)
{
    const auto information = Inspect(file);
    return information && ::GetFileType(file) == FILE_TYPE_DISK && (information->dwFileAttributes & kNotPlain) == 0 &&
           information->nNumberOfLinks == 1;
}

bool LockWhole(HANDLE file)
{
    OVERLAPPED at{};
    return ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at) != 0;
}

OVERLAPPED At(std::uint64_t offset)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

}  // namespace

bool SystemFile::Close() noexcept
{
    if (native_ == kNone)
        return true;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): SystemFile keeps the HANDLE as an integer
    return ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(native_, kNone))) != 0;
}

// Held without FILE_SHARE_DELETE, so the folder cannot be renamed or removed while it is open.
SystemFile OpenDirectory(const std::string& path)
{
    const HANDLE directory =
        ::CreateFileW(Utf8ToWide(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory == INVALID_HANDLE_VALUE)
        Fail(Translatable("cannot open the download directory {1}: {2}"), {path}, ::GetLastError());
    return Own(directory);
}

bool NameTaken(const SystemFile& directory, const std::string& name, const std::string& shown)
{
    if (::GetFileAttributesW(PathIn(directory, name).c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    const DWORD error = ::GetLastError();
    if (IsMissing(error))
        return false;
    Fail(Translatable("cannot look at {1}: {2}"), {shown}, error);
}

// Opened without following a reparse point; a part is shared for reading only, so no second run
// can open it to write while this one has it.
SystemFile OpenOwnFile(const SystemFile& directory, const std::string& name, Access access)
{
    const std::wstring path = PathIn(directory, name);
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & kNotPlain) != 0)
        return {};
    const bool writable = access == Access::ReadWrite;
    const HANDLE file =
        ::CreateFileW(path.c_str(), writable ? GENERIC_READ | GENERIC_WRITE | DELETE : GENERIC_READ,
                      writable ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    SystemFile opened = Own(file);
    if (!PlainAlone(file))
        return {};
    return opened;
}

// Created with no sharing for writing and locked at once: no other run can open it for writing
// in between, so the lock is as good as taken with the name.
SystemFile CreateLockedFile(const SystemFile& directory, const std::string& name, const std::string& shown)
{
    const HANDLE file =
        ::CreateFileW(PathIn(directory, name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // A name another process has marked for deletion lingers until its last handle closes.
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED)
            return {};
        Fail(Translatable("cannot create {1}: {2}"), {shown}, error);
    }
    SystemFile created = Own(file);
    if (!LockWhole(file))
        Fail(Translatable("cannot lock {1}: {2}"), {shown}, ::GetLastError());
    return created;
}

bool TryLock(const SystemFile& file) { return LockWhole(Handle(file)); }

std::uint64_t FileSize(const SystemFile& file, const std::string& shown)
{
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(Handle(file), &size))
        Fail(Translatable("cannot look at {1}: {2}"), {shown}, ::GetLastError());
    return static_cast<std::uint64_t>(size.QuadPart);
}

bool StillNames(const SystemFile& directory, const std::string& name, const SystemFile& file)
{
    const HANDLE named = ::CreateFileW(PathIn(directory, name).c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE)
        return false;
    const SystemFile closing = Own(named);
    const auto ours = IdentityOf(Handle(file));
    return ours && ours == IdentityOf(named);
}

// The handle is renamed, not a name: whatever stands under `from` now, what moves is the file this
// run wrote, and the new name is checked to stand for it afterwards.
bool RenameWithoutReplacing(const SystemFile& directory, const std::string&, const SystemFile& file,
                            const std::string& to, const std::string& shownFrom, const std::string& shownTo)
{
    const std::wstring target = PathIn(directory, to);
    const std::size_t nameBytes = target.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes + sizeof(wchar_t), 0);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::copy(target.begin(), target.end(), rename->FileName);
    if (!::SetFileInformationByHandle(Handle(file), FileRenameInfo, rename, static_cast<DWORD>(buffer.size()))) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS || error == ERROR_ACCESS_DENIED)
            return false;
        Fail(Translatable("cannot rename {1} to {2}: {3}"), {shownFrom, shownTo}, error);
    }
    if (!StillNames(directory, to, file))
        throw WorkflowError(ErrorKind::FileSystem, Translatable("{1} does not stand for the file renamed to it"),
                            {shownTo});
    return true;
}

// Deleted through the handle, so only this very file can go.
void RemoveIfStillNames(const SystemFile& directory, const std::string& name, const SystemFile& file) noexcept
{
    if (!StillNames(directory, name, file))
        return;
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    ::SetFileInformationByHandle(Handle(file), FileDispositionInfo, &disposition, sizeof disposition);
}

std::size_t ReadAt(const SystemFile& file, std::uint64_t offset, char* buffer, std::size_t bytes)
{
    std::size_t got = 0;
    while (got < bytes) {
        OVERLAPPED at = At(offset + got);
        DWORD read = 0;
        const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(bytes - got, 1U << 30));
        if (!::ReadFile(Handle(file), buffer + got, asked, &read, &at) || read == 0)
            break;
        got += read;
    }
    return got;
}

std::size_t ReadOn(const SystemFile& file, char* buffer, std::size_t bytes)
{
    std::size_t got = 0;
    while (got < bytes) {
        DWORD read = 0;
        const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(bytes - got, 1U << 30));
        if (!::ReadFile(Handle(file), buffer + got, asked, &read, nullptr) || read == 0)
            break;
        got += read;
    }
    return got;
}

void WriteAt(const SystemFile& file, std::uint64_t offset, std::string_view bytes, const std::string& shown)
{
    while (!bytes.empty()) {
        OVERLAPPED at = At(offset);
        DWORD written = 0;
        const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
        if (!::WriteFile(Handle(file), bytes.data(), asked, &written, &at))
            Fail(Translatable("cannot write {1}: {2}"), {shown}, ::GetLastError());
        bytes.remove_prefix(written);
        offset += written;
    }
}

void Truncate(const SystemFile& file, std::uint64_t size, const std::string& shown)
{
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFileInformationByHandle(Handle(file), FileEndOfFileInfo, &end, sizeof end))
        Fail(Translatable("cannot write {1}: {2}"), {shown}, ::GetLastError());
}

void SyncData(const SystemFile& file, const std::string& shown)
{
    if (!::FlushFileBuffers(Handle(file)))
        Fail(Translatable("cannot write {1}: {2}"), {shown}, ::GetLastError());
}

SystemFile OpenForReading(const std::string& path, std::string& whyNot)
{
    const HANDLE file = ::CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        whyNot = SystemMessage(::GetLastError());
    return Own(file);
}

std::optional<std::uint64_t> FreeSpace(const SystemFile& file)
{
    try {
        const std::wstring path = PathOf(file);
        std::vector<wchar_t> volume(path.size() + 2);
        if (!::GetVolumePathNameW(path.c_str(), volume.data(), static_cast<DWORD>(volume.size())))
            return std::nullopt;
        ULARGE_INTEGER available{};
        if (!::GetDiskFreeSpaceExW(volume.data(), &available, nullptr, nullptr))
            return std::nullopt;
        return static_cast<std::uint64_t>(available.QuadPart);
    } catch (const WorkflowError&) {
        return std::nullopt;
    }
}

}  // namespace quellbrook::cli::platform
