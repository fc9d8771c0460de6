#include "workflow/png_decoder.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hostile_answers.h"
#include "standin/png_writer.h"
#include "workflow/workflow_error.h"

namespace quellbrook {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::span<const std::uint8_t> AsBytes(const std::string& s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

const std::vector<png_color> kPalette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120}};

struct LayoutCase {
    const char* name;
    int colorType;
    int bitDepth;
    std::vector<Bytes> rows;  // two rows of two pixels
    std::vector<png_color> palette;
    Bytes trns;
    bool interlaced;
    Bytes rgba;  // the four pixels expected, row by row
};

// 16-bit samples repeat their byte (0xABAB) so scaling and stripping to 8 bits agree on 0xAB.
const LayoutCase kLayouts[] = {
    {"gray1",
     PNG_COLOR_TYPE_GRAY,
     1,
     {{0x80}, {0x40}},
     {},
     {},
     false,
     {255, 255, 255, 255, 0, 0, 0, 255, /**/ 0, 0, 0, 255, 255, 255, 255, 255}},
    {"gray2",
     PNG_COLOR_TYPE_GRAY,
     2,
     {{0xD0}, {0x20}},
     {},
     {},
     false,
     {255, 255, 255, 255, 85, 85, 85, 255, /**/ 0, 0, 0, 255, 170, 170, 170, 255}},
    {"gray4",
     PNG_COLOR_TYPE_GRAY,
     4,
     {{0xF5}, {0x0A}},
     {},
     {},
     false,
     {255, 255, 255, 255, 85, 85, 85, 255, /**/ 0, 0, 0, 255, 170, 170, 170, 255}},
    {"gray8",
     PNG_COLOR_TYPE_GRAY,
     8,
     {{0x00, 0x80}, {0xFF, 0x10}},
     {},
     {},
     false,
     {0, 0, 0, 255, 128, 128, 128, 255, /**/ 255, 255, 255, 255, 16, 16, 16, 255}},
    {"gray16",
     PNG_COLOR_TYPE_GRAY,
     16,
     {{0xAB, 0xAB, 0x12, 0x12}, {0, 0, 0xFF, 0xFF}},
     {},
     {},
     false,
     {0xAB, 0xAB, 0xAB, 255, 0x12, 0x12, 0x12, 255, /**/ 0, 0, 0, 255, 255, 255, 255, 255}},
    {"gray8 with tRNS",
     PNG_COLOR_TYPE_GRAY,
     8,
     {{0x00, 0x80}, {0xFF, 0x80}},
     {},
     {0x00, 0x80},
     false,
     {0, 0, 0, 255, 128, 128, 128, 0, /**/ 255, 255, 255, 255, 128, 128, 128, 0}},
    {"gray+alpha8",
     PNG_COLOR_TYPE_GRAY_ALPHA,
     8,
     {{10, 20, 30, 40}, {50, 60, 70, 80}},
     {},
     {},
     false,
     {10, 10, 10, 20, 30, 30, 30, 40, /**/ 50, 50, 50, 60, 70, 70, 70, 80}},
    {"gray+alpha16",
     PNG_COLOR_TYPE_GRAY_ALPHA,
     16,
     {{0xAB, 0xAB, 0x12, 0x12, 0, 0, 0xFF, 0xFF}, {0x40, 0x40, 0x41, 0x41, 0x42, 0x42, 0x43, 0x43}},
     {},
     {},
     false,
     {0xAB, 0xAB, 0xAB, 0x12, 0, 0, 0, 255, /**/ 0x40, 0x40, 0x40, 0x41, 0x42, 0x42, 0x42, 0x43}},
    {"rgb8",
     PNG_COLOR_TYPE_RGB,
     8,
     {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}},
     {},
     {},
     false,
     {1, 2, 3, 255, 4, 5, 6, 255, /**/ 7, 8, 9, 255, 10, 11, 12, 255}},
    {"rgb8 with tRNS",
     PNG_COLOR_TYPE_RGB,
     8,
     {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 4, 5, 6}},
     {},
     {0, 4, 0, 5, 0, 6},
     false,
     {1, 2, 3, 255, 4, 5, 6, 0, /**/ 7, 8, 9, 255, 4, 5, 6, 0}},
    {"rgb16",
     PNG_COLOR_TYPE_RGB,
     16,
     {{1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6}, {7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12}},
     {},
     {},
     false,
     {1, 2, 3, 255, 4, 5, 6, 255, /**/ 7, 8, 9, 255, 10, 11, 12, 255}},
    {"rgba8",
     PNG_COLOR_TYPE_RGB_ALPHA,
     8,
     {{1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 11, 12, 13, 14, 15, 16}},
     {},
     {},
     false,
     {1, 2, 3, 4, 5, 6, 7, 8, /**/ 9, 10, 11, 12, 13, 14, 15, 16}},
    {"rgba16",
     PNG_COLOR_TYPE_RGB_ALPHA,
     16,
     {{1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8}, {9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16}},
     {},
     {},
     false,
     {1, 2, 3, 4, 5, 6, 7, 8, /**/ 9, 10, 11, 12, 13, 14, 15, 16}},
    {"palette1",
     PNG_COLOR_TYPE_PALETTE,
     1,
     {{0x40}, {0x80}},
     {kPalette[0], kPalette[1]},
     {},
     false,
     {10, 20, 30, 255, 40, 50, 60, 255, /**/ 40, 50, 60, 255, 10, 20, 30, 255}},
    {"palette2",
     PNG_COLOR_TYPE_PALETTE,
     2,
     {{0x10}, {0xB0}},
     kPalette,
     {},
     false,
     {10, 20, 30, 255, 40, 50, 60, 255, /**/ 70, 80, 90, 255, 100, 110, 120, 255}},
    {"palette4",
     PNG_COLOR_TYPE_PALETTE,
     4,
     {{0x01}, {0x23}},
     kPalette,
     {},
     false,
     {10, 20, 30, 255, 40, 50, 60, 255, /**/ 70, 80, 90, 255, 100, 110, 120, 255}},
    {"palette8",
     PNG_COLOR_TYPE_PALETTE,
     8,
     {{0, 1}, {2, 3}},
     kPalette,
     {},
     false,
     {10, 20, 30, 255, 40, 50, 60, 255, /**/ 70, 80, 90, 255, 100, 110, 120, 255}},
    // A tRNS shorter than the palette leaves the remaining entries opaque.
    {"palette8 with short tRNS",
     PNG_COLOR_TYPE_PALETTE,
     8,
     {{0, 1}, {2, 3}},
     kPalette,
     {0, 128},
     false,
     {10, 20, 30, 0, 40, 50, 60, 128, /**/ 70, 80, 90, 255, 100, 110, 120, 255}},
    {"interlaced palette2 with tRNS",
     PNG_COLOR_TYPE_PALETTE,
     2,
     {{0x10}, {0xB0}},
     kPalette,
     {7, 8, 9, 10},
     true,
     {10, 20, 30, 7, 40, 50, 60, 8, /**/ 70, 80, 90, 9, 100, 110, 120, 10}},
    {"interlaced rgb16",
     PNG_COLOR_TYPE_RGB,
     16,
     {{1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6}, {7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12}},
     {},
     {},
     true,
     {1, 2, 3, 255, 4, 5, 6, 255, /**/ 7, 8, 9, 255, 10, 11, 12, 255}},
};

TEST(DecodePng, EveryLayoutBecomesRgba)
{
    for (const auto& c : kLayouts) {
        SCOPED_TRACE(c.name);
        const std::string file =
            standin::EncodePng(2, 2, c.colorType, c.bitDepth, c.rows, c.palette, c.trns, c.interlaced);
        const Picture picture = DecodePng(AsBytes(file));
        EXPECT_EQ(picture.width, 2);
        EXPECT_EQ(picture.height, 2);
        EXPECT_EQ(picture.rgba, c.rgba);
    }
}

// Every Adam7 pass holds pixels here, so a misplaced pass shows in the comparison.
TEST(DecodePng, InterlacedPassesLandInPlace)
{
    constexpr int kSide = 11;
    Bytes rgba;
    std::vector<Bytes> rows;
    for (int y = 0; y < kSide; ++y) {
        Bytes row;
        for (int x = 0; x < kSide; ++x)
            for (int v : {x, y, x * kSide + y, 200 + x})
                row.push_back(static_cast<std::uint8_t>(v));
        rgba.insert(rgba.end(), row.begin(), row.end());
        rows.push_back(row);
    }
    const std::string file = standin::EncodePng(kSide, kSide, PNG_COLOR_TYPE_RGB_ALPHA, 8, rows, {}, {}, true);
    EXPECT_EQ(DecodePng(AsBytes(file)).rgba, rgba);
}

// Signature and IHDR alone, with a correct CRC, so only the size can be objected to.
std::string HeaderOnly(std::uint32_t width, std::uint32_t height)
{
    auto be32 = [](std::string& s, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            s.push_back(static_cast<char>(v >> shift & 0xFF));
    };
    std::string chunk = "IHDR";
    be32(chunk, width);
    be32(chunk, height);
    chunk += std::string{8, 6, 0, 0, 0};  // 8-bit RGBA, not interlaced
    std::string out = "\x89PNG\r\n\x1a\n";
    be32(out, 13);
    out += chunk;
    be32(out, static_cast<std::uint32_t>(
                  crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()))));
    return out;
}

std::string WithFlippedByte(std::string s, std::size_t at)
{
    s[at] = static_cast<char>(s[at] ^ 0xFF);
    return s;
}

TEST(DecodePng, BrokenFilesFailWithReadableMessage)
{
    const std::string good = standin::EncodeRgbaPng(2, 1, {1, 2, 3, 4, 5, 6, 7, 8});
    constexpr std::size_t kIhdrCrcAt = 8 + 8 + 13;
    const struct {
        const char* name;
        std::string bytes;
        std::string message;
        ErrorKind kind = ErrorKind::BadImage;
    } cases[] = {
        {"empty", "", "PNG data ends unexpectedly"},
        {"not a PNG", "GIF89a is no PNG", "Not a PNG file"},
        {"truncated", good.substr(0, good.size() - 20), "PNG data ends unexpectedly"},
        {"bad CRC", WithFlippedByte(good, kIhdrCrcAt), "CRC error"},
        {"bad CRC after the pixels", WithFlippedByte(good, good.size() - 1), "IEND: CRC error"},
        // Allocating these would fail or exhaust memory, so the message proves the early refusal.
        {"huge", HeaderOnly(1'000'000, 1'000'000), "The verification image is too large: 1000000 × 1000000",
         ErrorKind::TooLarge},
        {"one too wide", HeaderOnly(kMaxPictureSide + 1, 1), "The verification image is too large: 4097 × 1",
         ErrorKind::TooLarge},
        {"one too high", HeaderOnly(1, kMaxPictureSide + 1), "The verification image is too large: 1 × 4097",
         ErrorKind::TooLarge},
        {"largest allowed, cut after header", HeaderOnly(kMaxPictureSide, kMaxPictureSide),
         "PNG data ends unexpectedly"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            DecodePng(AsBytes(c.bytes));
            ADD_FAILURE() << "decoded";
        } catch (const WorkflowError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_EQ(e.kind(), c.kind) << ErrorKindName(e.kind());
        }
    }
}

// libpng would inflate and keep up to 999 text chunks of 8 MB each (a 7.7 MB file took 1.9 GB);
// the picture needs none of them, so they are passed over unread and cost no memory at all.
TEST(DecodePng, ChunksThePictureDoesNotNeedCostNothing)
{
    const std::string plain = testing_support::GoodPng();
    std::size_t plainPeak = 0;
    const Picture expected = DecodePng(AsBytes(plain), plainPeak);

    constexpr std::size_t kInflated = 7'900'000;  // just under libpng's own per-chunk limit
    const struct {
        const char* type;
        int count;
    } cases[] = {
        {"zTXt", 64}, {"iTXt", 64}, {"iCCP", 2}, {"tEXt", 2}, {"sPLT", 2}, {"eXIf", 2}, {"quUX", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const std::string bomb = testing_support::PngWithAncillaryChunks(plain, c.type, c.count, kInflated);
        std::size_t peak = 0;
        Picture picture;
        try {
            picture = DecodePng(AsBytes(bomb), peak);
        } catch (const WorkflowError& error) {
            ADD_FAILURE() << ErrorKindName(error.kind()) << ": " << error.what();
            continue;
        }
        EXPECT_EQ(picture.rgba, expected.rgba);
        EXPECT_EQ(peak, plainPeak);
    }
}

// The bound holds for the images that need libpng's most: the widest rows of the deepest samples,
// with Adam7 interlacing, and the narrowest samples libpng must expand.
TEST(DecodePng, TheWidestImagesDecodeWithinTheWorkingMemoryBound)
{
    constexpr int kWidth = kMaxPictureSide;
    const struct {
        const char* name;
        int colorType;
        int bitDepth;
        int bytesPerRow;
        std::vector<png_color> palette;
        std::vector<std::uint8_t> trns;
    } cases[] = {
        {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, kWidth * 8, {}, {}},
        {"rgb16 with tRNS", PNG_COLOR_TYPE_RGB, 16, kWidth * 6, {}, {0, 1, 0, 2, 0, 3}},
        {"gray+alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, kWidth * 4, {}, {}},
        {"gray1", PNG_COLOR_TYPE_GRAY, 1, kWidth / 8, {}, {}},
        {"palette1 with tRNS", PNG_COLOR_TYPE_PALETTE, 1, kWidth / 8, {kPalette[0], kPalette[1]}, {0, 128}},
    };
    for (const auto& c : cases) {
        for (const bool interlaced : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (interlaced ? " interlaced" : ""));
            const std::vector<Bytes> rows(3, Bytes(static_cast<std::size_t>(c.bytesPerRow), 0x11));
            const std::string file =
                standin::EncodePng(kWidth, 3, c.colorType, c.bitDepth, rows, c.palette, c.trns, interlaced);
            std::size_t peak = 0;
            EXPECT_EQ(DecodePng(AsBytes(file), peak).width, kWidth);
            EXPECT_LE(peak, kMaxPngWorkingMemory);
        }
    }
}

}  // namespace
}  // namespace quellbrook
