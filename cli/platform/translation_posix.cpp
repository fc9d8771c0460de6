// gettext as glibc has it built in; the catalogs are made by po/CMakeLists.txt.
#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "cli/translation.h"
#include "quellbrook/translation_settings.h"

namespace quellbrook::cli {
namespace {

// The C library's own catalog, which holds strerror's words.
constexpr const char* kCLibraryDomain = "libc";

// Where the catalogs are: relative to the executable first, so a build tree and a moved prefix
// find their own, then the prefix built in.
std::string CatalogDirectory()
{
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path beside =
            (executable.parent_path() / translation::kCatalogsFromExecutable).lexically_normal();
        if (std::filesystem::is_directory(beside, error))
            return beside.string();
    }
    return translation::kInstalledCatalogs;
}

// "zh", "zh_CN.UTF-8", "zh_TW", "zh.utf8@variant" ...
bool IsChinese(std::string_view locale)
{
    return locale.starts_with("zh") && (locale.size() == 2 || locale[2] == '_' || locale[2] == '.' || locale[2] == '@');
}

}  // namespace

void StartTranslation()
{
    // Messages only: numbers, character classes and collation stay as C has them everywhere else.
    const char* messages = std::setlocale(LC_MESSAGES, "");
    if (messages == nullptr || !IsChinese(messages)) {
        // English, the messages as written; C also keeps gettext from reading LANGUAGE at all.
        std::setlocale(LC_MESSAGES, "C");
        return;
    }
    // The locale alone decides: gettext would let a LANGUAGE list (often "en_US:en" on desktops)
    // outrank it, and a zh locale would then still speak English.
    ::unsetenv("LANGUAGE");
    const std::string directory = CatalogDirectory();
    // Failures here leave the messages in English, which is what a missing catalog means anyway.
    bindtextdomain(translation::kDomain, directory.c_str());
    // The program writes UTF-8 whatever the locale's own character set. So do the C library's own
    // messages (strerror): with the character class left at C they would be converted to ASCII,
    // every Chinese character a question mark.
    bind_textdomain_codeset(translation::kDomain, "UTF-8");
    bind_textdomain_codeset(kCLibraryDomain, "UTF-8");
}

const char* Tr(const char* english) { return dgettext(translation::kDomain, english); }

const char* TrPlural(const char* singular, const char* plural, unsigned long count)
{
    return dngettext(translation::kDomain, singular, plural, count);
}

}  // namespace quellbrook::cli
