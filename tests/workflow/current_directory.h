#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace quellbrook::testing_support {

// Runs a test inside a fresh directory of its own and returns to where it was afterwards.
class ScratchDirectory {
public:
    ScratchDirectory() : previous_(std::filesystem::current_path()), path_(MakeFreshDirectory())
    {
        std::filesystem::current_path(path_);
    }
    ~ScratchDirectory()
    {
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    // Tests run as several processes at once, so a name is taken only once it is created here.
    static std::filesystem::path MakeFreshDirectory()
    {
        std::random_device random;
        for (;;) {
            std::filesystem::path path =
                std::filesystem::temp_directory_path() / ("quellbrook-" + std::to_string(random()));
            if (std::filesystem::create_directory(path))
                return path;
        }
    }

    std::filesystem::path previous_;
    std::filesystem::path path_;
};

}  // namespace quellbrook::testing_support
