#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/download/file_origin.h"
#include "cli/platform/file_system.h"

namespace quellbrook::download {

// Room for "_" and ".part.info" after the longest name, so the part's record fits NAME_MAX too.
inline constexpr std::size_t kMaxDownloadNameBytes = 244;
inline constexpr std::string_view kPartSuffix = ".part";
inline constexpr std::string_view kRecordSuffix = ".part.info";

// The name a download under safeName takes when its name is free (number 0), else its numbered
// name: a name that itself ends like a part or a record gets "_" after it, so that "x.part" from
// one server never lands on the part of another download's "x".
std::string CandidateName(std::string_view safeName, unsigned number);

// Where an unfinished download goes on: NAME.part, open for writing and locked against a second
// run, with the bytes it already holds, and its record NAME.part.info beside it.
struct PartFile {
    cli::platform::SystemFile file;
    std::string baseName;  // the safe name the numbered ones are made from
    unsigned number = 0;   // 0 for the name itself, n for "NAME (n).ext"
    std::string name;      // the name it gets once complete
    std::string partName;  // name + ".part"
    std::uint64_t size = 0;
    bool created = false;              // made by this run rather than found
    cli::platform::SystemFile record;  // NAME.part.info, checked as the part is
    std::string recordName;
    std::string recordText;                  // what it held, at most kMaxPartRecordBytes + 1 bytes
    std::vector<std::string> finishedNames;  // the names passed over because a file has them
};

// What the finished files under the names passed over say about themselves.
struct FinishedCopyLook {
    std::optional<std::string> name;  // the one that is this download, done by an earlier run
    bool marksKept = true;            // false when the directory's file system keeps no origin marks
};

// The download directory, held open so that every name is looked up in it and nothing can be
// steered outside it by a link or a name; names are single path components.
class DownloadDirectory {
public:
    explicit DownloadDirectory(std::string path);

    const std::string& path() const { return path_; }
    // DIR/NAME as the user would type it.
    std::string PathOf(std::string_view name) const;

    // The first of NAME, "NAME (1).ext", "NAME (2).ext" ... that is not taken as a finished file
    // (a name ending in ".part" or ".part.info" gets "_" after it, so it never meets another
    // download's part). NAME.part and NAME.part.info are taken up together or not at all: both
    // are resumed when each is a regular file with one link, owned by this user, and the part is
    // held by no other run; both are created (the part locked as it is made, never through a link)
    // when neither is there; a name with only one of them, or with anything else under them, is
    // left alone and passed over.
    PartFile Claim(std::string_view safeName);

    // Among the names passed over, the regular file of this user with one link, exactly that
    // many bytes and origin marks naming this address and validator: the download done by an
    // earlier run. A file without such marks (the user's own, another share's, an older version)
    // is never taken for it.
    FinishedCopyLook FinishedCopy(const PartFile& part, std::uint64_t length, const FileOrigin& origin) const;

    // Replaces what the part's record holds; false when it cannot be kept, which only costs the
    // next run its resume.
    bool WriteRecord(PartFile& part, std::string_view text) const;
    // Empties the part's record, so no later run resumes from it.
    void ForgetRecord(PartFile& part) const;

    // Marks the part with where it came from, then gives it its final name without replacing
    // anything; when that name has been taken meanwhile, the next free numbered one. Fails,
    // publishing nothing, when NAME.part no longer names the file this run wrote. Removes the
    // record. Returns the name used and how the marks went.
    struct Published {
        std::string name;
        bool marksKept = true;  // false when the file system keeps no origin marks
    };
    Published Publish(PartFile& part, const std::optional<FileOrigin>& origin);

    // Removes a part file this run made and never wrote to (and its record), unless another file
    // has taken its place under that name.
    void Discard(PartFile& part) noexcept;

private:
    bool ClaimNamed(PartFile& part);
    void RemoveRecord(PartFile& part) const noexcept;

    std::string path_;
    cli::platform::SystemFile directory_;
};

}  // namespace quellbrook::download
