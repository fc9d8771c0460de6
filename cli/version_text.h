#pragma once

#include <string>

namespace quellbrook::cli {

// What --version prints, as curl -V does: the program's version on the first line, then the
// libraries it runs on with their versions, as each reports itself at run time (libcurl with its
// TLS library, zlib, PCRE2, libpng, libpsl; chafa as it was built, or that there is none). No final line end.
std::string VersionText();

}  // namespace quellbrook::cli
