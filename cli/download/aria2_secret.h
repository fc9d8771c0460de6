#pragma once

namespace quellbrook::download {

// Where aria2's RPC secret may come from besides a file of its own (cli/aria2_secret_file.h).
inline constexpr const char* kAria2SecretVariable = "QUELLBROOK_ARIA2_SECRET";

}  // namespace quellbrook::download
