#pragma once

#include <string>

namespace quellbrook {

// The system's own words for an errno value, as strerror gives them, safe on any thread: in the
// language of the messages locale where the C library has a translation (the command line asks
// for UTF-8 there), in English otherwise. The one way a system call's failure is put into words.
std::string SystemErrorText(int error);

}  // namespace quellbrook
