#include "cli/version_text.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <curl/curl.h>
#include <libpsl.h>
#include <pcre2.h>
#include <png.h>
#include <zlib.h>

#include <array>
#include <string_view>

#include "cli/terminal_picture.h"
#include "cli/translation.h"

namespace quellbrook::cli {
namespace {

// The number alone of "10.42 2022-12-11" (PCRE2) or "0.21.2 (+libidn2/2.3.3)" (libpsl).
std::string FirstWord(const char* text)
{
    const std::string_view words(text);
    return std::string(words.substr(0, words.find(' ')));
}

std::string Pcre2Version()
{
    std::array<char, 64> version{};
    if (pcre2_config(PCRE2_CONFIG_VERSION, version.data()) < 0)
        return "?";
    return FirstWord(version.data());
}

std::string CurlVersion()
{
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    std::string text = std::string("libcurl/") + info->version;
    // A libcurl built without TLS names none; it then refuses every https address itself.
    text += " (" + std::string(info->ssl_version != nullptr ? info->ssl_version : Tr("no TLS")) + ")";
    return text;
}

}  // namespace

std::string VersionText()
{
    std::string text = "quellbrook-cli " QUELLBROOK_VERSION "\n";
    std::string libraries = CurlVersion() + " zlib/" + zlibVersion() + " PCRE2/" + Pcre2Version() + " libpng/" +
                            png_get_libpng_ver(nullptr) + " libpsl/" + FirstWord(psl_get_version());
    const std::optional<std::string> picture = PictureLibrary();
    if (picture)
        libraries += " " + *picture;
    text += Fill(Tr("Libraries: {1}"), {libraries});
    if (!picture) {
        text += '\n';
        text += Tr("No chafa: the verification picture is opened in the image viewer.");
    }
    return text;
}

}  // namespace quellbrook::cli
