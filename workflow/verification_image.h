#pragma once

#include <string>
#include <string_view>

#include "workflow/current_share.h"
#include "workflow/form_client.h"
#include "workflow/picture.h"
#include "workflow/png_decoder.h"

namespace quellbrook {

inline constexpr std::string_view kVerificationImageFileName = "yzm.png";

// Fetches the verification image for the share's file id through a temporary "yzm.png" in
// `directory` (the current directory when empty), which is deleted once decoded
// (workflow/platform/temporary_image_file.h says how the file is kept to itself). beforePixels
// is told the decoded size first (see DecodePng).
Picture FetchVerificationImage(const CurrentShare& share, FormClient& client, std::string_view fileHostServer,
                               const std::string& directory = {}, const BeforePixels& beforePixels = {});

}  // namespace quellbrook
