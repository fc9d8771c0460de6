#include "cli/download/download_directory.h"

#include <filesystem>

#include "cli/download/part_record.h"
#include "cli/download/safe_file_name.h"
#include "cli/platform/file_origin.h"
#include "workflow/workflow_error.h"

namespace quellbrook::download {
namespace {

namespace platform = cli::platform;

// So many copies of one name means something is wrong; stop rather than search on.
constexpr unsigned kMaxNumber = 9999;

std::string ReadUpTo(const platform::SystemFile& file, std::size_t bytes)
{
    std::string text(bytes, '\0');
    text.resize(platform::ReadAt(file, 0, text.data(), bytes));
    return text;
}

}  // namespace

std::string CandidateName(std::string_view safeName, unsigned number)
{
    std::string name = number == 0 ? FitFileName(safeName, kMaxDownloadNameBytes)
                                   : NumberedFileName(safeName, number, kMaxDownloadNameBytes);
    if (name.ends_with(kPartSuffix) || name.ends_with(kRecordSuffix))
        name += '_';
    return name;
}

DownloadDirectory::DownloadDirectory(std::string path)
    : path_(path.empty() ? "." : std::move(path)), directory_(platform::OpenDirectory(path_))
{
}

// Through UTF-8 both ways: a narrow path on Windows would be read in the ANSI code page.
std::string DownloadDirectory::PathOf(std::string_view name) const
{
    const auto utf8 = [](std::string_view text) {
        return std::filesystem::path(std::u8string(text.begin(), text.end()));
    };
    const std::u8string joined = (utf8(path_) / utf8(name)).lexically_normal().u8string();
    return std::string(joined.begin(), joined.end());
}

// The part's record is made right after the part, so every part this program leaves has one
// (empty when there is nothing to resume from): a part without a record is someone else's.
bool DownloadDirectory::ClaimNamed(PartFile& part)
{
    const bool partThere = platform::NameTaken(directory_, part.partName, PathOf(part.partName));
    const bool recordThere = platform::NameTaken(directory_, part.recordName, PathOf(part.recordName));
    if (!partThere && !recordThere) {
        part.file = platform::CreateLockedFile(directory_, part.partName, PathOf(part.partName));
        if (!part.file)
            return false;  // made by another run meanwhile
        part.record = platform::CreateLockedFile(directory_, part.recordName, PathOf(part.recordName));
        if (!part.record) {
            platform::RemoveIfStillNames(directory_, part.partName, part.file);
            part.file.Close();
            return false;
        }
        part.created = true;
        return true;
    }
    if (!partThere || !recordThere)
        return false;

    part.file = platform::OpenOwnFile(directory_, part.partName, platform::Access::ReadWrite);
    // Without the lock another run is downloading into it right now.
    if (!part.file || !platform::TryLock(part.file))
        return false;
    part.record = platform::OpenOwnFile(directory_, part.recordName, platform::Access::ReadWrite);
    if (!part.record)
        return false;
    part.size = platform::FileSize(part.file, PathOf(part.partName));
    part.recordText = ReadUpTo(part.record, kMaxPartRecordBytes + 1);
    return true;
}

PartFile DownloadDirectory::Claim(std::string_view safeName)
{
    std::vector<std::string> finished;
    for (unsigned number = 0; number <= kMaxNumber; ++number) {
        PartFile part;
        part.baseName = safeName;
        part.number = number;
        part.name = CandidateName(safeName, number);
        part.partName = part.name + std::string(kPartSuffix);
        part.recordName = part.name + std::string(kRecordSuffix);
        if (platform::NameTaken(directory_, part.name, PathOf(part.name))) {
            finished.push_back(part.name);
            continue;
        }
        if (ClaimNamed(part)) {
            part.finishedNames = std::move(finished);
            return part;
        }
    }
    throw WorkflowError(ErrorKind::FileSystem, Translatable("every name from {1} to number {2} is taken"),
                        {PathOf(safeName), std::to_string(kMaxNumber)});
}

FinishedCopyLook DownloadDirectory::FinishedCopy(const PartFile& part, std::uint64_t length,
                                                 const FileOrigin& origin) const
{
    FinishedCopyLook look;
    for (const std::string& name : part.finishedNames) {
        const platform::SystemFile file = platform::OpenOwnFile(directory_, name, platform::Access::Read);
        if (!file || platform::FileSize(file, PathOf(name)) != length)
            continue;
        const platform::OriginRead read = platform::ReadOrigin(file);
        if (!read.kept)
            look.marksKept = false;
        if (read.origin == origin) {
            look.name = name;
            return look;
        }
    }
    return look;
}

bool DownloadDirectory::WriteRecord(PartFile& part, std::string_view text) const
{
    if (!part.record)
        return false;
    try {
        platform::Truncate(part.record, 0, PathOf(part.recordName));
        platform::WriteAt(part.record, 0, text, PathOf(part.recordName));
    } catch (const WorkflowError&) {
        return false;
    }
    part.recordText = text;
    return true;
}

void DownloadDirectory::ForgetRecord(PartFile& part) const
{
    part.recordText.clear();
    if (part.record)
        platform::Truncate(part.record, 0, PathOf(part.recordName));
}

void DownloadDirectory::RemoveRecord(PartFile& part) const noexcept
{
    if (part.record)
        platform::RemoveIfStillNames(directory_, part.recordName, part.record);
    part.record.Close();
}

DownloadDirectory::Published DownloadDirectory::Publish(PartFile& part, const std::optional<FileOrigin>& origin)
{
    // Someone who can write to the directory may have moved the part away and put another file
    // under its name; that file is not what the server sent.
    if (!platform::StillNames(directory_, part.partName, part.file))
        throw WorkflowError(ErrorKind::FileSystem,
                            Translatable("{1} is no longer the file this download wrote (it was moved or replaced "
                                         "meanwhile); nothing was published"),
                            {PathOf(part.partName)});
    // Marked before it gets its name, so no finished file is ever seen without its marks.
    Published published;
    if (origin)
        published.marksKept = platform::MarkOrigin(part.file, *origin) != platform::OriginMarks::NotKept;
    for (unsigned number = part.number; number <= kMaxNumber; ++number) {
        std::string name = CandidateName(part.baseName, number);
        if (platform::RenameWithoutReplacing(directory_, part.partName, part.file, name, PathOf(part.partName),
                                             PathOf(name))) {
            RemoveRecord(part);
            published.name = std::move(name);
            return published;
        }
    }
    throw WorkflowError(ErrorKind::FileSystem, Translatable("every name from {1} to number {2} is taken"),
                        {PathOf(part.name), std::to_string(kMaxNumber)});
}

void DownloadDirectory::Discard(PartFile& part) noexcept
{
    try {
        if (!part.created || !part.file || platform::FileSize(part.file, PathOf(part.partName)) != 0 ||
            !platform::StillNames(directory_, part.partName, part.file))
            return;
    } catch (const WorkflowError&) {
        return;
    }
    platform::RemoveIfStillNames(directory_, part.partName, part.file);
    RemoveRecord(part);
}

}  // namespace quellbrook::download
