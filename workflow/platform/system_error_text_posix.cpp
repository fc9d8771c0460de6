#include <string.h>

#include <array>

#include "workflow/system_error_text.h"

namespace quellbrook {

std::string SystemErrorText(int error)
{
    std::array<char, 256> buffer{};
    // GNU's strerror_r: the text it returns lies in the buffer or in the C library's own tables.
    return strerror_r(error, buffer.data(), buffer.size());
}

}  // namespace quellbrook
