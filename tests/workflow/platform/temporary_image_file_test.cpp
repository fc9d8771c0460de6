#include "workflow/platform/temporary_image_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/workflow/current_directory.h"
#include "workflow/workflow_error.h"

namespace quellbrook::platform {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class TemporaryImageFileTest : public testing::Test {
protected:
    testing_support::ScratchDirectory directory;
    const fs::path path = directory.path() / "yzm.png";
};

TEST_F(TemporaryImageFileTest, WritesReadsBackAndRemovesItsName)
{
    TemporaryImageFile file = TemporaryImageFile::Create(path.string());
    file.Write("image bytes");
    EXPECT_EQ(ReadFile(path), "image bytes");
    EXPECT_EQ(file.ReadBack(100), "image bytes");
    file.RemoveIfStillOurs();
    EXPECT_FALSE(fs::exists(path));
}

// An earlier file is removed first, so nothing of it shows through.
TEST_F(TemporaryImageFileTest, AStaleFileIsReplacedWhole)
{
    std::ofstream(path) << "a longer stale image";
    TemporaryImageFile file = TemporaryImageFile::Create(path.string());
    file.Write("new");
    EXPECT_EQ(file.ReadBack(100), "new");
    EXPECT_EQ(ReadFile(path), "new");
}

// Another process that takes the name meanwhile changes neither what is read back nor its own file.
TEST_F(TemporaryImageFileTest, TheBytesComeBackThroughItsOwnHandleWhateverTheNameNowHolds)
{
    TemporaryImageFile file = TemporaryImageFile::Create(path.string());
    file.Write("ours");
    fs::remove(path);
    std::ofstream(path) << "theirs";

    EXPECT_EQ(file.ReadBack(100), "ours");
    file.RemoveIfStillOurs();
    EXPECT_EQ(ReadFile(path), "theirs");
}

TEST_F(TemporaryImageFileTest, ReadingBackHoldsToTheCap)
{
    TemporaryImageFile file = TemporaryImageFile::Create(path.string());
    file.Write("eleven byte");
    EXPECT_EQ(file.ReadBack(11), "eleven byte");
    try {
        file.ReadBack(10);
        ADD_FAILURE() << "read more than the cap";
    } catch (const WorkflowError& error) {
        EXPECT_EQ(error.kind(), ErrorKind::TooLarge);
    }
}

// A file of the name left open by a fetch still going on is replaced, not shared.
TEST_F(TemporaryImageFileTest, TwoFilesOfOneNameKeepTheirOwnBytes)
{
    TemporaryImageFile first = TemporaryImageFile::Create(path.string());
    first.Write("first");
    TemporaryImageFile second = TemporaryImageFile::Create(path.string());
    second.Write("second");

    EXPECT_EQ(first.ReadBack(100), "first");
    EXPECT_EQ(second.ReadBack(100), "second");
    first.RemoveIfStillOurs();
    EXPECT_EQ(ReadFile(path), "second");
    second.RemoveIfStillOurs();
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace quellbrook::platform
