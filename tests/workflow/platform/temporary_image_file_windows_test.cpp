// What only Windows has in front of the verification image's file: reparse points (symbolic links
// and junctions) standing at its name.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "workflow/platform/temporary_image_file.h"
#include "workflow/workflow_error.h"

namespace quellbrook::platform {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class WindowsTemporaryImageFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        directory = fs::temp_directory_path() / ("quellbrook-windows-" + std::to_string(::GetCurrentProcessId()));
        fs::create_directories(directory);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(directory, ignored);
    }

    // A link at the name, made as a user would make one; skipped where this account may not.
    void PlantLink(const fs::path& target, DWORD flags)
    {
        if (!::CreateSymbolicLinkW(name().c_str(), target.c_str(),
                                   flags | 0x2 /* SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE */))
            GTEST_SKIP() << "cannot make a symbolic link here (error " << ::GetLastError() << ")";
        // Wine 8 reports success and makes nothing.
        const DWORD attributes = ::GetFileAttributesW(name().c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            GTEST_SKIP() << "this system said it made a symbolic link but made none";
    }

    void ExpectRefused()
    {
        try {
            TemporaryImageFile::Create(name().string());
            ADD_FAILURE() << "opened what the link points to";
        } catch (const WorkflowError& error) {
            EXPECT_EQ(error.kind(), ErrorKind::FileSystem);
            EXPECT_NE(std::string(error.what()).find("Refusing"), std::string::npos) << error.what();
        }
    }

    fs::path name() const { return directory / "yzm.png"; }
    fs::path directory;
};

TEST_F(WindowsTemporaryImageFileTest, RefusesASymbolicLinkToAFile)
{
    const fs::path target = directory / "precious.txt";
    std::ofstream(target) << "precious";
    PlantLink(target, 0);
    if (IsSkipped())
        return;
    ExpectRefused();
    EXPECT_EQ(ReadFile(target), "precious");
}

TEST_F(WindowsTemporaryImageFileTest, RefusesASymbolicLinkToADirectory)
{
    const fs::path target = directory / "elsewhere";
    fs::create_directories(target);
    PlantLink(target, SYMBOLIC_LINK_FLAG_DIRECTORY);
    if (IsSkipped())
        return;
    ExpectRefused();
    EXPECT_TRUE(fs::is_empty(target));
}

// A name that is not ASCII reaches the wide Windows functions whole.
TEST_F(WindowsTemporaryImageFileTest, WritesUnderAChineseDirectoryName)
{
    const fs::path chinese = directory / fs::path(u8"验证码");
    fs::create_directories(chinese);
    const auto utf8 = (chinese / "yzm.png").u8string();
    TemporaryImageFile file = TemporaryImageFile::Create(std::string(utf8.begin(), utf8.end()));
    file.Write("image bytes");
    EXPECT_EQ(ReadFile(chinese / "yzm.png"), "image bytes");
    file.RemoveIfStillOurs();
    EXPECT_FALSE(fs::exists(chinese / "yzm.png"));
}

}  // namespace
}  // namespace quellbrook::platform
