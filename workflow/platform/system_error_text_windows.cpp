#include <array>
#include <cstring>

#include "workflow/system_error_text.h"

namespace quellbrook {

std::string SystemErrorText(int error)
{
    std::array<char, 256> buffer{};
    if (strerror_s(buffer.data(), buffer.size(), error) != 0)
        return "error " + std::to_string(error);
    return buffer.data();
}

}  // namespace quellbrook
