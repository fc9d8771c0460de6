#pragma once

#include "workflow/fill_text.h"

namespace quellbrook::cli {

// The command line's own words (prompts, status lines, errors, --help) in the user's language,
// through GNU gettext. Each message is written in English where it is used and marked with Tr or
// TrPlural, which xgettext looks for (po/CMakeLists.txt); po/zh_CN.po holds their Chinese. What
// scripts read never changes with the language: the JSON keys, the error kinds, the exit statuses,
// and the result labels ("普通下载地址：" ...), which are the window's own.

// Takes the user's language from the locale's messages category (LC_ALL, else LC_MESSAGES, else
// LANG; a locale the system lacks counts as C): Chinese for any zh locale, English for every other.
// GNU gettext's LANGUAGE list is not read, since it would outrank the locale (desktops often set
// it to "en_US:en"); it is removed from the environment under a zh locale. The catalogs are found
// where they lie relative to the executable, which is the build tree or the prefix the program was
// installed into, else in the prefix built in. Only the messages category changes, so numbers and
// character classes stay as C has them. Call once at start, before any other thread. On Windows
// it does nothing and every message stays English.
void StartTranslation();

// The translation of the English message, or the message itself where there is none (an English
// or C locale, a message not in the catalog). The text lives as long as the program.
const char* Tr(const char* english);
// The form for that count: English has singular for 1 and plural otherwise, the catalog its own.
const char* TrPlural(const char* singular, const char* plural, unsigned long count);

}  // namespace quellbrook::cli
