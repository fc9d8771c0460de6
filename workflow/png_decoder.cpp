#include "workflow/png_decoder.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "workflow/unique_handle.h"
#include "workflow/workflow_error.h"

namespace quellbrook {
namespace {

// libpng's own suggested limit on what one chunk may claim; chunks over it are skipped anyway.
constexpr png_alloc_size_t kMaxChunkBytes = 8'000'000;
constexpr const char* kDataEnds = "PNG data ends unexpectedly";

// libpng reports failures by longjmp. The functions calling setjmp hold nothing with a destructor,
// and the message waits in this plain buffer until the caller can throw it safely.
struct ReadJob {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    // Everything libpng allocates, zlib's state included, is counted here against the bound.
    std::size_t heldBytes = 0;
    std::size_t peakBytes = 0;
    bool refusedMemory = false;
    char error[256] = {};
};

void OnError(png_structp png, png_const_charp message)
{
    auto* job = static_cast<ReadJob*>(png_get_error_ptr(png));
    std::snprintf(job->error, sizeof job->error, "%s", message ? message : "libpng error");
    png_longjmp(png, 1);
}

// A verification image with a harmless oddity should still show.
void OnWarning(png_structp, png_const_charp) {}

void OnRead(png_structp png, png_bytep data, png_size_t length)
{
    auto* job = static_cast<ReadJob*>(png_get_io_ptr(png));
    if (job->bytes.size() - job->position < length)
        png_error(png, kDataEnds);
    std::memcpy(data, job->bytes.data() + job->position, length);
    job->position += length;
}

// Each block carries its size in front of it, so a free gives its bytes back to the count.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);
static_assert(kBlockHeader >= sizeof(std::size_t));

png_voidp Allocate(png_structp png, png_alloc_size_t size)
{
    auto* job = static_cast<ReadJob*>(png_get_mem_ptr(png));
    if (size > kMaxPngWorkingMemory - job->heldBytes) {
        job->refusedMemory = true;
        return nullptr;  // libpng then fails with its own "out of memory"
    }
    auto* block = static_cast<unsigned char*>(std::malloc(kBlockHeader + size));
    if (!block)
        return nullptr;
    const std::size_t held = size;
    std::memcpy(block, &held, sizeof held);
    job->heldBytes += held;
    job->peakBytes = std::max(job->peakBytes, job->heldBytes);
    return block + kBlockHeader;
}

void Release(png_structp png, png_voidp pointer)
{
    if (!pointer)
        return;
    auto* job = static_cast<ReadJob*>(png_get_mem_ptr(png));
    unsigned char* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
    std::size_t held = 0;
    std::memcpy(&held, block, sizeof held);
    job->heldBytes -= held;
    std::free(block);
}

// libpng frees an info struct only together with its read struct, so the pair has one owner.
struct PngReadStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
};

void DestroyPngReadStructs(PngReadStructs* structs)
{
    png_destroy_read_struct(&structs->png, &structs->info, nullptr);
    delete structs;
}

using PngReader = UniqueHandle<PngReadStructs, DestroyPngReadStructs>;

PngReader CreateReader(ReadJob& job)
{
    PngReader reader(new PngReadStructs);
    reader->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &job, OnError, OnWarning, &job, Allocate, Release);
    if (!reader->png)
        throw WorkflowError(ErrorKind::Internal, Translatable("png_create_read_struct failed"));
    reader->info = png_create_info_struct(reader->png);
    if (!reader->info)
        throw WorkflowError(ErrorKind::Internal, Translatable("png_create_info_struct failed"));
    return reader;
}

// The size in the IHDR chunk, which libpng would only report after its own, less helpful, limit
// check; nullopt when the data does not start like a PNG (libpng then says what is wrong).
struct HeaderSize {
    std::uint32_t width;
    std::uint32_t height;
};
std::optional<HeaderSize> PeekHeaderSize(std::span<const std::uint8_t> bytes)
{
    constexpr std::size_t kSignature = 8, kWidthAt = kSignature + 8, kHeightAt = kWidthAt + 4;
    if (bytes.size() < kHeightAt + 4 || png_sig_cmp(bytes.data(), 0, kSignature) != 0)
        return std::nullopt;
    auto be32 = [&](std::size_t at) {
        return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
               std::uint32_t{bytes[at + 3]};
    };
    if (be32(kSignature) != 13 || std::memcmp(bytes.data() + kSignature + 4, "IHDR", 4) != 0)
        return std::nullopt;
    return HeaderSize{be32(kWidthAt), be32(kHeightAt)};
}

// libpng allocates the length a chunk declares before reading it, and only warns when it is over
// the chunk limit: 2 GB for a 61-byte file. A chunk that does not fit in the data could never
// decode, so such a file is refused before libpng sees it.
bool EveryChunkFits(std::span<const std::uint8_t> bytes)
{
    constexpr std::size_t kSignature = 8, kChunkFrame = 12;  // length, type, CRC
    if (bytes.size() < kSignature || png_sig_cmp(bytes.data(), 0, kSignature) != 0)
        return true;  // libpng says what is wrong
    for (std::size_t at = kSignature; bytes.size() - at >= 8;) {
        const std::size_t length = std::size_t{bytes[at]} << 24 | std::size_t{bytes[at + 1]} << 16 |
                                   std::size_t{bytes[at + 2]} << 8 | std::size_t{bytes[at + 3]};
        if (bytes.size() - at < kChunkFrame + length)
            return false;
        if (std::memcmp(bytes.data() + at + 4, "IEND", 4) == 0)
            return true;
        at += kChunkFrame + length;
    }
    return true;
}

// libpng's words are English only: they come as the reason inside a sentence of our own.
[[noreturn]] void ThrowBadImage(const char* libpngSays)
{
    throw WorkflowError(ErrorKind::BadImage, Translatable("The verification image cannot be read: {1}"), {libpngSays});
}

[[noreturn]] void ThrowTooLarge(std::uint32_t width, std::uint32_t height)
{
    throw WorkflowError(ErrorKind::TooLarge, Translatable("The verification image is too large: {1} × {2}"),
                        {std::to_string(width), std::to_string(height)});
}

[[noreturn]] void ThrowDecodeFailure(const ReadJob& job)
{
    if (job.refusedMemory)
        throw WorkflowError(ErrorKind::TooLarge,
                            Translatable("The verification image needs more than {1} MiB to decode"),
                            {std::to_string(kMaxPngWorkingMemory / (std::size_t{1024} * 1024))});
    ThrowBadImage(job.error);
}

// Reads the header and asks libpng for 8-bit RGBA whatever the file holds.
bool ReadHeader(png_structp png, png_infop info, ReadJob& job)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, &job, OnRead);
    png_set_user_limits(png, kMaxPictureSide, kMaxPictureSide);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    // Every chunk but IHDR, PLTE, tRNS, IDAT and IEND is passed over unread (its CRC still checked):
    // text, compressed and international text, ICC profiles, suggested palettes, Exif and all the
    // rest. libpng would otherwise inflate and keep up to 999 text chunks of 8 MB each.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(png, info);
    job.width = png_get_image_width(png, info);
    job.height = png_get_image_height(png, info);
    png_set_expand(png);  // palette to RGB, gray below 8 bits to 8, tRNS to alpha
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);  // libpng skips it when alpha is already there
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_channels(png, info) != 4 || png_get_bit_depth(png, info) != 8 ||
        png_get_rowbytes(png, info) != std::size_t{job.width} * 4)
        png_error(png, "PNG layout not converted to 8-bit RGBA");
    return true;
}

bool ReadPixels(png_structp png, png_infop info, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    png_read_end(png, info);  // a bad CRC or missing end after the pixels is still a broken file
    return true;
}

}  // namespace

namespace {

Picture Decode(std::span<const std::uint8_t> bytes, std::size_t& peakWorkingMemory, const BeforePixels& beforePixels)
{
    if (auto size = PeekHeaderSize(bytes); size && (size->width > kMaxPictureSide || size->height > kMaxPictureSide))
        ThrowTooLarge(size->width, size->height);
    if (!EveryChunkFits(bytes))
        ThrowBadImage(kDataEnds);

    // Declared before the reader, which gives its memory back to it when destroyed.
    ReadJob job;
    job.bytes = bytes;
    Picture picture;
    {
        const PngReader reader = CreateReader(job);
        if (!ReadHeader(reader->png, reader->info, job))
            ThrowDecodeFailure(job);
        // png_set_user_limits already holds this; kept so no path allocates for a larger image.
        if (job.width > kMaxPictureSide || job.height > kMaxPictureSide)
            ThrowTooLarge(job.width, job.height);

        picture.width = static_cast<int>(job.width);
        picture.height = static_cast<int>(job.height);
        const std::size_t stride = std::size_t{job.width} * 4;
        if (beforePixels)
            beforePixels(stride * job.height);
        picture.rgba.resize(stride * job.height);
        std::vector<png_bytep> rows(job.height);
        for (std::size_t y = 0; y < rows.size(); ++y)
            rows[y] = picture.rgba.data() + y * stride;
        if (!ReadPixels(reader->png, reader->info, rows.data()))
            ThrowDecodeFailure(job);
    }
    peakWorkingMemory = job.peakBytes;
    return picture;
}

}  // namespace

Picture DecodePng(std::span<const std::uint8_t> bytes, std::size_t& peakWorkingMemory)
{
    return Decode(bytes, peakWorkingMemory, {});
}

Picture DecodePng(std::span<const std::uint8_t> bytes)
{
    std::size_t peakWorkingMemory = 0;
    return Decode(bytes, peakWorkingMemory, {});
}

Picture DecodePng(std::span<const std::uint8_t> bytes, const BeforePixels& beforePixels)
{
    std::size_t peakWorkingMemory = 0;
    return Decode(bytes, peakWorkingMemory, beforePixels);
}

}  // namespace quellbrook
