#include "workflow/platform/temporary_image_file.h"

#include <windows.h>

#include <algorithm>
#include <atomic>

#include "workflow/platform/windows_code_page.h"
#include "workflow/unique_handle.h"
#include "workflow/workflow_error.h"

namespace quellbrook::platform {
namespace {

// CreateFileW's failure value is INVALID_HANDLE_VALUE, not null, so the owner is only ever given
// a handle that was opened.
using UniqueFileHandle = UniqueHandle<void, ::CloseHandle>;

// Another process fetching into the same directory may take the name between our removing a stale
// file and creating ours; each round one of the two wins, so a few rounds always do.
constexpr int kCreateAttempts = 8;

// `what` is a whole sentence with {1} for the path and {2} for the system's reason.
[[noreturn]] void Fail(const char* what, const std::string& path, DWORD error)
{
    throw WorkflowError(ErrorKind::FileSystem, what, {path, windows::SystemMessage(error)});
}

// `why` is a whole sentence with {1} for the path.
[[noreturn]] void Refuse(const char* why, const std::string& path)
{
    throw WorkflowError(ErrorKind::FileSystem, why, {path});
}

bool IsMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Which file a handle is, whatever name it goes by now.
struct FileIdentity {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    bool operator==(const FileIdentity&) const = default;
};

BY_HANDLE_FILE_INFORMATION Inspect(HANDLE file, const char* what, const std::string& path)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(file, &information))
        Fail(what, path, ::GetLastError());
    return information;
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& information)
{
    return {information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
}

// The name itself, never what a link or junction there points to (Wine follows its host's links
// here all the same, which the identity check catches); empty when nothing is there.
UniqueFileHandle OpenNameForDeletion(const std::wstring& name, const std::string& path)
{
    const HANDLE file = ::CreateFileW(name.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        return UniqueFileHandle(file);
    const DWORD error = ::GetLastError();
    if (IsMissing(error))
        return nullptr;
    Fail(Translatable("Cannot create {1}: {2}"), path, error);
}

// The name goes once every handle to the file is closed.
bool DeleteWhenClosed(HANDLE file)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// A plain file left at the name (a failed decode's, or another fetch's that reads its own through
// its handle) is removed; a link, junction or other reparse point is refused. It is renamed aside
// before it is deleted: where deletion leaves the name in place while another fetch still holds
// that file open, the name is free at once all the same, and the file goes when that fetch closes
// it. Both calls act on the name itself and never follow a link, Wine's host links included,
// which Wine shows as plain files.
void RemoveStaleFile(const std::wstring& name, const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (IsMissing(error))
            return;
        Fail(Translatable("Cannot create {1}: {2}"), path, error);
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        Refuse(Translatable("Refusing to write {1}: it is a link or another reparse point"), path);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        throw WorkflowError(ErrorKind::FileSystem, Translatable("Cannot create {1}: it is a directory"), {path});

    static std::atomic<unsigned> counter{0};
    const std::wstring aside =
        name + L"." + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter) + L".stale";
    if (!::MoveFileExW(name.c_str(), aside.c_str(), 0)) {
        const DWORD error = ::GetLastError();
        if (IsMissing(error))
            return;
        Fail(Translatable("Cannot remove the earlier {1}: {2}"), path, error);
    }
    if (!::DeleteFileW(aside.c_str()))
        Fail(Translatable("Cannot remove the earlier {1}: {2}"), path, ::GetLastError());
}

// A name that another process has just marked for deletion may linger until it closes its handle;
// creating over it then fails with "access denied" rather than "exists".
bool IsTakenMeanwhile(DWORD error)
{
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED;
}

}  // namespace

struct TemporaryImageFile::State {
    std::string path;
    std::wstring name;
    UniqueFileHandle file;
    FileIdentity identity;
};

TemporaryImageFile TemporaryImageFile::Create(const std::string& path)
{
    auto state = std::make_unique<State>();
    state->path = path;
    state->name = windows::Utf8ToWide(path);
    const std::wstring& name = state->name;
    for (int attempt = 1;; ++attempt) {
        RemoveStaleFile(name, path);
        // CREATE_NEW never opens what is already there, and with FILE_FLAG_OPEN_REPARSE_POINT a link
        // planted meanwhile counts as already there instead of being followed. Others may read the
        // file and remove its name, as a later fetch removes a stale one, but not write to it.
        const HANDLE file =
            ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            state->file.reset(file);
            break;
        }
        const DWORD error = ::GetLastError();
        if (!IsTakenMeanwhile(error) || attempt == kCreateAttempts)
            Fail(Translatable("Cannot create {1}: {2}"), path, error);
    }
    const BY_HANDLE_FILE_INFORMATION information =
        Inspect(state->file.get(), Translatable("Cannot create {1}: {2}"), path);
    const DWORD notPlain = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
    // No hard link but its own name.
    if ((information.dwFileAttributes & notPlain) != 0 || information.nNumberOfLinks > 1)
        Refuse(Translatable("Refusing to write {1}: it is not a regular file of its own"), path);
    state->identity = IdentityOf(information);
    return TemporaryImageFile(std::move(state));
}

TemporaryImageFile::TemporaryImageFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
TemporaryImageFile::~TemporaryImageFile() = default;
TemporaryImageFile::TemporaryImageFile(TemporaryImageFile&&) noexcept = default;
TemporaryImageFile& TemporaryImageFile::operator=(TemporaryImageFile&&) noexcept = default;

void TemporaryImageFile::Write(std::string_view bytes)
{
    for (std::size_t written = 0; written < bytes.size();) {
        const auto piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
        DWORD n = 0;
        if (!::WriteFile(state_->file.get(), bytes.data() + written, piece, &n, nullptr))
            Fail(Translatable("Cannot write {1}: {2}"), state_->path, ::GetLastError());
        if (n == 0)
            Fail(Translatable("Cannot write {1}: {2}"), state_->path, ERROR_WRITE_FAULT);
        written += n;
    }
}

std::string TemporaryImageFile::ReadBack(std::size_t cap)
{
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(state_->file.get(), start, nullptr, FILE_BEGIN))
        Fail(Translatable("Cannot read {1}: {2}"), state_->path, ::GetLastError());
    std::string bytes;
    char piece[64 * 1024];
    for (;;) {
        const auto wanted = static_cast<DWORD>(std::min(sizeof piece, cap + 1 - bytes.size()));
        DWORD n = 0;
        if (!::ReadFile(state_->file.get(), piece, wanted, &n, nullptr))
            Fail(Translatable("Cannot read {1}: {2}"), state_->path, ::GetLastError());
        if (n == 0)
            return bytes;
        bytes.append(piece, n);
        if (bytes.size() > cap)
            throw WorkflowError(ErrorKind::TooLarge, Translatable("{1} has grown beyond {2} bytes"),
                                {state_->path, std::to_string(cap)});
    }
}

// Our own handle is closed first, since where deletion is not immediate the name would otherwise
// stay until it closes. The name is then opened and checked to be still our file; the deletion
// goes through that same handle, so a file another fetch put there meanwhile is left be.
void TemporaryImageFile::RemoveIfStillOurs() noexcept
{
    state_->file.reset();
    try {
        const UniqueFileHandle named = OpenNameForDeletion(state_->name, state_->path);
        if (!named)
            return;
        BY_HANDLE_FILE_INFORMATION information{};
        if (!::GetFileInformationByHandle(named.get(), &information) || IdentityOf(information) != state_->identity)
            return;
        DeleteWhenClosed(named.get());
    } catch (const WorkflowError&) {
        // Whatever keeps the name from opening also keeps it from being ours to remove.
    }
}

}  // namespace quellbrook::platform
