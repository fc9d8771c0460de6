#pragma once

// Header only, since the option parser checks --connections on every platform.
namespace quellbrook::download {

// The most connections one file is fetched over.
inline constexpr int kMostConnections = 16;

}  // namespace quellbrook::download
