/*
 * Encodes a Picture as PNG in memory with libpng, then writes the bytes to a new file. EncodePng
 * checks the pixel buffer, points libpng's rows into the picture's own pixels, and has a write
 * callback append the output into an Encoded value. Encode holds the setjmp that libpng's errors
 * jump back to. The file is opened only after encoding succeeds, so a failed encode creates no
 * file.
 */
#include "cli/png_file.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <vector>

#include "cli/platform/system.h"
#include "cli/translation.h"
#include "cli/write_all.h"
#include "workflow/system_error_text.h"
#include "workflow/unique_fd.h"
#include "workflow/workflow_error.h"

namespace quellbrook::cli {
namespace {

// outOfMemory tells an allocation failure in the callback apart from libpng's own errors, so that
// after cleanup it can be rethrown as bad_alloc.
struct Encoded {
    std::string bytes;
    bool outOfMemory = false;
};

// A C++ exception must not unwind through libpng's C frames, so bad_alloc is caught here and
// turned into png_error, which longjmps to Encode's setjmp.
extern "C" void AppendBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<Encoded*>(png_get_io_ptr(png));
    try {
        out->bytes.append(reinterpret_cast<const char*>(data), length);
    } catch (const std::bad_alloc&) {
        out->outOfMemory = true;
        png_error(png, "out of memory");
    }
}

// The output is a string in memory, so there is nothing to flush.
extern "C" void FlushNothing(png_structp) {}

// Only plain data lives in this frame, so libpng's longjmp out of it skips no destructor.
bool Encode(png_structp png, png_infop info, const Picture& picture, png_bytep* rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}

std::string EncodePng(const Picture& picture)
{
    const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * 4;
    if (picture.width <= 0 || picture.height <= 0 || picture.rgba.size() != rowBytes * picture.height)
        throw WorkflowError(ErrorKind::BadImage, Translatable("The verification image has no pixels to write"));
    // Each row pointer aliases picture.rgba at y times rowBytes with no copy; the const_cast is
    // needed only because libpng's row type is not const.
    std::vector<png_bytep> rows(static_cast<std::size_t>(picture.height));
    for (std::size_t y = 0; y < rows.size(); ++y)
        rows[y] = const_cast<png_bytep>(picture.rgba.data() + y * rowBytes);

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw WorkflowError(ErrorKind::Internal, Translatable("Cannot set up the PNG encoder"));
    }
    Encoded out;
    png_set_write_fn(png, &out, AppendBytes, FlushNothing);
    const bool encoded = Encode(png, info, picture, rows.data());
    // Runs on both the success and the failure path, so the libpng structures are freed before any
    // throw.
    png_destroy_write_struct(&png, &info);
    if (out.outOfMemory)
        throw std::bad_alloc();
    if (!encoded)
        throw WorkflowError(ErrorKind::Internal, Translatable("Cannot encode the verification image as PNG"));
    return std::move(out.bytes);
}

}  // namespace

void WritePngFile(const Picture& picture, const std::string& path)
{
    const std::string bytes = EncodePng(picture);
    std::string whyNot;
    UniqueFd file(platform::CreateFileForWriting(path, whyNot));
    if (!file)
        throw WorkflowError(ErrorKind::FileSystem, Translatable("Cannot write the picture to {1}: {2}"),
                            {path, whyNot});
    // The close is checked too, because it can report a failed write; errno then describes
    // whichever call failed.
    if (!WriteAll(file.get(), bytes) || file.close() != 0)
        throw WorkflowError(ErrorKind::FileSystem, Translatable("Cannot write {1}: {2}"),
                            {path, SystemErrorText(errno)});
}

}  // namespace quellbrook::cli
