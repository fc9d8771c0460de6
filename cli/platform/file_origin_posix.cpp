/*
 * Records a downloaded file's origin, its address and validator, as two extended attributes on the
 * open descriptor, and reads them back. MarkOrigin checks the pair with CheckedOrigin before
 * writing both attributes. ReadOrigin reads each one into a buffer bounded by kMaxOriginBytes and
 * passes the pair through CheckedOrigin again. Both calls tell a file system without user
 * attributes (ENOTSUP or EOPNOTSUPP) apart from other failures.
 */
#include "cli/platform/file_origin.h"

#include <sys/xattr.h>

#include <cerrno>
#include <string>

namespace quellbrook::cli::platform {
namespace {

int Fd(const SystemFile& file) { return static_cast<int>(file.native()); }

bool NoUserAttributes(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

// The attribute's value when it is there and no longer than the bound; ERANGE (longer than the
// buffer) is an attribute that is not ours.
struct Attribute {
    bool kept = true;
    std::optional<std::string> value;
};

Attribute ReadAttribute(const SystemFile& file, std::string_view name)
{
    std::string value(download::kMaxOriginBytes, '\0');
    // A value longer than the buffer fails with ERANGE, which counts as kept but gives no value.
    const ssize_t got = ::fgetxattr(Fd(file), std::string(name).c_str(), value.data(), value.size());
    if (got < 0)
        return {.kept = !NoUserAttributes(errno), .value = std::nullopt};
    value.resize(static_cast<std::size_t>(got));
    return {.kept = true, .value = std::move(value)};
}

}  // namespace

OriginMarks MarkOrigin(const SystemFile& file, const download::FileOrigin& origin)
{
    if (!download::CheckedOrigin(origin.address, origin.validator))
        return OriginMarks::Failed;
    // The first refusal stops the loop. ENOTSUP on the address means the file system keeps no
    // marks at all.
    for (const auto& [name, value] : {std::pair{download::kOriginAddressAttribute, &origin.address},
                                      std::pair{download::kOriginValidatorAttribute, &origin.validator}}) {
        if (::fsetxattr(Fd(file), std::string(name).c_str(), value->data(), value->size(), 0) != 0)
            return NoUserAttributes(errno) ? OriginMarks::NotKept : OriginMarks::Failed;
    }
    return OriginMarks::Kept;
}

OriginRead ReadOrigin(const SystemFile& file)
{
    const Attribute address = ReadAttribute(file, download::kOriginAddressAttribute);
    if (!address.kept)
        return {.kept = false, .origin = std::nullopt};
    const Attribute validator = ReadAttribute(file, download::kOriginValidatorAttribute);
    // If either attribute is missing or too long, the default is returned: kept, with no origin.
    if (!address.value || !validator.value)
        return {};
    return {.kept = true, .origin = download::CheckedOrigin(*address.value, *validator.value)};
}

}  // namespace quellbrook::cli::platform
