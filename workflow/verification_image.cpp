#include "workflow/verification_image.h"

#include <cstdint>
#include <filesystem>
#include <span>

#include "workflow/form_encoding.h"
#include "workflow/platform/temporary_image_file.h"
#include "workflow/png_decoder.h"
#include "workflow/transfer_limits.h"
#include "workflow/workflow_error.h"

namespace quellbrook {
namespace {

std::string TemporaryImagePath(const std::string& chosen)
{
    if (!chosen.empty())
        return (std::filesystem::path(chosen) / kVerificationImageFileName).string();
    std::error_code error;
    const std::filesystem::path directory = std::filesystem::current_path(error);
    if (error)
        throw WorkflowError(ErrorKind::FileSystem, Translatable("Cannot find the current directory: {1}"),
                            {error.message()});
    return (directory / kVerificationImageFileName).string();
}

// The answer is written and then dropped, so only the bytes read back are held while decoding.
platform::TemporaryImageFile WriteImage(const std::string& path, FormClient& client, const std::string& address)
{
    const HttpAnswer answer = client.Get(address, {"If-Modified-Since: 0"});
    platform::TemporaryImageFile file = platform::TemporaryImageFile::Create(path);
    file.Write(answer.body);  // a file that fails to be written stays, closed, for the next fetch to replace
    return file;
}

}  // namespace

Picture FetchVerificationImage(const CurrentShare& share, FormClient& client, std::string_view fileHostServer,
                               const std::string& directory, const BeforePixels& beforePixels)
{
    const std::string path = TemporaryImagePath(directory);
    const std::string address = std::string(fileHostServer) + "/randcodeV2.php?fid=" + EncodeFormValue(share.FileId) +
                                "&rand=0.7062261414248496";

    platform::TemporaryImageFile file = WriteImage(path, client, address);
    // Decoded from what the file gives back through its own descriptor, never reopened by name.
    const std::string bytes = file.ReadBack(kBodyCap);
    Picture picture =
        DecodePng(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), beforePixels);
    file.RemoveIfStillOurs();  // a file that fails to decode stays for the next fetch to replace
    return picture;
}

}  // namespace quellbrook
