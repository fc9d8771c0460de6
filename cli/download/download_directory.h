#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/unique_fd.h"

namespace quellbrook::download {

// Room for "_" and ".part.info" after the longest name, so the part's record fits NAME_MAX too.
inline constexpr std::size_t kMaxDownloadNameBytes = 244;
inline constexpr std::string_view kPartSuffix = ".part";
inline constexpr std::string_view kRecordSuffix = ".part.info";

// Where an unfinished download goes on: NAME.part, open for writing and locked against a second
// run, with the bytes it already holds.
struct PartFile {
    UniqueFd fd;
    std::string baseName;  // the safe name the numbered ones are made from
    unsigned number = 0;   // 0 for the name itself, n for "NAME (n).ext"
    std::string name;      // the name it gets once complete
    std::string partName;  // name + ".part"
    std::uint64_t size = 0;
    bool created = false;  // made by this run rather than found
    UniqueFd recordFd;     // NAME.part.info when it was there, checked as the part is
    std::string recordName;
    std::string recordText;                  // what it held, at most kMaxPartRecordBytes + 1 bytes
    std::vector<std::string> finishedNames;  // the names passed over because a file has them
};

// The download directory, held open so that every name is looked up in it (openat and friends)
// and nothing can be steered outside it by a link or a name; names are single path components.
class DownloadDirectory {
public:
    explicit DownloadDirectory(std::string path);

    const std::string& path() const { return path_; }
    // DIR/NAME as the user would type it.
    std::string PathOf(std::string_view name) const;

    // The first of NAME, "NAME (1).ext", "NAME (2).ext" ... that is not taken as a finished file
    // (a name ending in ".part" or ".part.info" gets "_" after it, so it never meets another
    // download's part): its NAME.part is resumed when it is a regular file with one link, owned by
    // this user and held by no other run, created (exclusively, never through a link) when there
    // is none, and passed over when it is anything else; NAME.part.info is read when it passes the
    // same checks, and a name whose record does not is passed over too.
    PartFile Claim(std::string_view safeName);

    // A name passed over whose file is a regular file of this user holding exactly that many
    // bytes: the download done by an earlier run.
    std::optional<std::string> FinishedCopy(const PartFile& part, std::uint64_t length) const;

    // Replaces what the part's record holds (creating it when there was none); false when it
    // cannot be kept, which only costs the next run its resume.
    bool WriteRecord(PartFile& part, std::string_view text) const;
    // Empties the part's record, so no later run resumes from it.
    void ForgetRecord(PartFile& part) const;

    // Gives the part file its final name without replacing anything; when that name has been
    // taken meanwhile, the next free numbered one. Fails, publishing nothing, when NAME.part no
    // longer names the file this run wrote. Removes the record. Returns the name used.
    std::string Publish(PartFile& part);

    // Removes a part file this run made and never wrote to (and its record), unless another file
    // has taken its place under that name.
    void Discard(PartFile& part) noexcept;

private:
    bool Exists(const std::string& name) const;
    bool TryRename(const std::string& from, const std::string& to) const;
    bool StillNames(const std::string& name, int fd) const;
    void RemoveRecord(PartFile& part) const noexcept;

    std::string path_;
    UniqueFd fd_;
};

}  // namespace quellbrook::download
