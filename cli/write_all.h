#pragma once

#include <string_view>

namespace quellbrook::cli {

// Writes every byte, retrying short writes and EINTR; false on any other failure.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace quellbrook::cli
