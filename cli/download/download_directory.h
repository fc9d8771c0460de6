#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "workflow/unique_fd.h"

namespace quellbrook::download {

// Room for ".part" after the longest name, so the part file fits NAME_MAX as well.
inline constexpr std::size_t kMaxDownloadNameBytes = 250;
inline constexpr std::string_view kPartSuffix = ".part";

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
};

// The download directory, held open so that every name is looked up in it (openat and friends)
// and nothing can be steered outside it by a link or a name; names are single path components.
class DownloadDirectory {
public:
    explicit DownloadDirectory(std::string path);

    const std::string& path() const { return path_; }
    // DIR/NAME as the user would type it.
    std::string PathOf(std::string_view name) const;

    // The first of NAME, "NAME (1).ext", "NAME (2).ext" ... that is not taken as a finished file:
    // its NAME.part is resumed when it is a regular file no other run holds, created (exclusively,
    // never through a link) when there is none, and passed over when it is anything else.
    PartFile Claim(std::string_view safeName);

    // Gives the part file its final name without replacing anything; when that name has been
    // taken meanwhile, the next free numbered one. Returns the name used.
    std::string Publish(const PartFile& part);

    // Removes a part file this run made and never wrote to, unless another file has taken its
    // place under that name.
    void Discard(const PartFile& part) noexcept;

private:
    bool Exists(const std::string& name) const;
    bool TryRename(const std::string& from, const std::string& to) const;

    std::string path_;
    UniqueFd fd_;
};

}  // namespace quellbrook::download
