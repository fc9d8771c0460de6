/*
 * Makes the share's private directory and registers it with the interrupt for removal; path_ is
 * declared before cleanup_, so it is set before registration. The destructor removes everything,
 * ignoring errors.
 */
#include "cli/private_directory.h"

#include <filesystem>

#include "cli/platform/system.h"

namespace quellbrook::cli {

PrivateDirectory::PrivateDirectory(Interrupt& interrupt)
    : path_(platform::MakePrivateDirectory()), cleanup_(interrupt.RemoveOnExit(path_))
{
}

PrivateDirectory::~PrivateDirectory()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace quellbrook::cli
