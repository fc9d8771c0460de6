#include "standin/png_writer.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace quellbrook::standin {
namespace {

// libpng reports failures by longjmp; everything the jump could skip lives outside the function
// that calls setjmp, and the message is kept in a plain buffer until it is safe to throw.
struct WriteJob {
    std::string* out = nullptr;
    int width = 0;
    int height = 0;
    int colorType = 0;
    int bitDepth = 0;
    int interlace = PNG_INTERLACE_NONE;
    png_bytepp rowPointers = nullptr;
    const png_color* palette = nullptr;
    int paletteSize = 0;
    const std::uint8_t* trns = nullptr;
    int trnsSize = 0;
    char error[256] = {};
};

class PngWriteHandle {
public:
    explicit PngWriteHandle(WriteJob& job);
    ~PngWriteHandle() { png_destroy_write_struct(&png_, &info_); }
    PngWriteHandle(const PngWriteHandle&) = delete;
    PngWriteHandle& operator=(const PngWriteHandle&) = delete;

    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

void OnError(png_structp png, png_const_charp message)
{
    auto* job = static_cast<WriteJob*>(png_get_error_ptr(png));
    std::snprintf(job->error, sizeof job->error, "%s", message ? message : "libpng error");
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void OnWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto* job = static_cast<WriteJob*>(png_get_io_ptr(png));
    bool appended = false;
    try {
        job->out->append(reinterpret_cast<const char*>(data), length);
        appended = true;
    } catch (...) {
        // No C++ exception may unwind through libpng's frames.
    }
    if (!appended)
        png_error(png, "out of memory while writing PNG");
}

void OnFlush(png_structp) {}

PngWriteHandle::PngWriteHandle(WriteJob& job)
{
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, OnError, OnWarning);
    if (!png_)
        throw std::runtime_error("png_create_write_struct failed");
    info_ = png_create_info_struct(png_);
    if (!info_) {
        png_destroy_write_struct(&png_, nullptr);
        throw std::runtime_error("png_create_info_struct failed");
    }
}

// Only trivially destructible locals here: a longjmp back into this frame must skip no destructor.
bool WriteAll(png_structp png, png_infop info, WriteJob& job)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, &job, OnWrite, OnFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(job.width), static_cast<png_uint_32>(job.height), job.bitDepth,
                 job.colorType, job.interlace, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (job.paletteSize > 0)
        png_set_PLTE(png, info, job.palette, job.paletteSize);
    if (job.trnsSize > 0) {
        if (job.colorType == PNG_COLOR_TYPE_PALETTE) {
            png_set_tRNS(png, info, job.trns, job.trnsSize, nullptr);
        } else {
            png_color_16 colour{};
            auto sample = [&](std::size_t i) {
                return static_cast<png_uint_16>(job.trns[2 * i] << 8 | job.trns[2 * i + 1]);
            };
            if (job.colorType == PNG_COLOR_TYPE_GRAY && job.trnsSize == 2) {
                colour.gray = sample(0);
            } else if (job.colorType == PNG_COLOR_TYPE_RGB && job.trnsSize == 6) {
                colour.red = sample(0);
                colour.green = sample(1);
                colour.blue = sample(2);
            } else {
                png_error(png, "tRNS does not fit the colour type");
            }
            png_set_tRNS(png, info, nullptr, 0, &colour);
        }
    }
    png_write_info(png, info);
    png_write_image(png, job.rowPointers);  // also interlaces when asked to
    png_write_end(png, info);
    return true;
}

int Channels(int colorType)
{
    switch (colorType) {
        case PNG_COLOR_TYPE_GRAY:
            return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case PNG_COLOR_TYPE_RGB:
            return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return 4;
        case PNG_COLOR_TYPE_PALETTE:
            return 1;
        default:
            return 0;  // libpng refuses it in png_set_IHDR
    }
}

}  // namespace

std::string EncodePng(int width, int height, int colorType, int bitDepth,
                      const std::vector<std::vector<std::uint8_t>>& rows, const std::vector<png_color>& palette,
                      const std::vector<std::uint8_t>& trns, bool interlaced)
{
    // A short row would make libpng read past its end.
    const std::size_t rowBytes =
        (static_cast<std::size_t>(width > 0 ? width : 0) * Channels(colorType) * bitDepth + 7) / 8;
    if (height < 0 || rows.size() != static_cast<std::size_t>(height))
        throw std::runtime_error("EncodePng: " + std::to_string(rows.size()) + " rows for a height of " +
                                 std::to_string(height));
    std::vector<png_bytep> rowPointers;
    rowPointers.reserve(rows.size());
    for (const auto& row : rows) {
        if (row.size() < rowBytes)
            throw std::runtime_error("EncodePng: a row of " + std::to_string(row.size()) + " bytes where " +
                                     std::to_string(rowBytes) + " are needed");
        rowPointers.push_back(const_cast<png_bytep>(row.data()));
    }

    std::string out;
    WriteJob job;
    job.out = &out;
    job.width = width;
    job.height = height;
    job.colorType = colorType;
    job.bitDepth = bitDepth;
    job.interlace = interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE;
    job.rowPointers = rowPointers.data();
    job.palette = palette.data();
    job.paletteSize = static_cast<int>(palette.size());
    job.trns = trns.data();
    job.trnsSize = static_cast<int>(trns.size());

    PngWriteHandle handle(job);
    if (!WriteAll(handle.png(), handle.info(), job))
        throw std::runtime_error(job.error);
    return out;
}

std::string EncodeRgbaPng(int width, int height, const std::vector<std::uint8_t>& rgba)
{
    if (width < 0 || height < 0 ||
        rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        throw std::runtime_error("EncodeRgbaPng: " + std::to_string(rgba.size()) + " bytes for " +
                                 std::to_string(width) + " × " + std::to_string(height) + " pixels");
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    std::vector<std::vector<std::uint8_t>> rows;
    rows.reserve(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const auto begin = rgba.begin() + static_cast<std::ptrdiff_t>(y * stride);
        rows.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(stride));
    }
    return EncodePng(width, height, PNG_COLOR_TYPE_RGB_ALPHA, 8, rows);
}

}  // namespace quellbrook::standin
