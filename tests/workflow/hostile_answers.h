#pragma once

// Bodies a hostile or broken file host might send, built byte for byte so the fault matrix can
// say exactly what each one leaves behind.
#include <iconv.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "standin/fake_file_host.h"
#include "standin/png_writer.h"
#include "workflow/unique_handle.h"

namespace quellbrook::testing_support {

inline const standin::SampleShare kSample;

// The share page in the file host's shape, with the description's content and the hash key given.
inline std::string SharePage(std::string_view description, std::string_view hashKey)
{
    return "<html>\n<head>\n<meta name=\"description\" content=\"" + std::string(description) +
           "\" />\n</head>\n<body>\n<input type=\"hidden\" name=\"hash_key\" value=\"" + std::string(hashKey) +
           "\"/>\n</body>\n</html>\n";
}

inline std::string SampleDescription(std::string_view fileName = kSample.fileName)
{
    return std::string(fileName) + " 免费高速下载，文件大小：" + kSample.fileSize + "，文件上传于2026-12-01";
}

inline std::string SampleStatus(std::string_view fileName = kSample.fileName)
{
    return "【文件名】:" + std::string(fileName) + "【文件大小】:" + kSample.fileSize + " ";
}

// The guest form's answer with the three links, the shape the file host gives a right code.
inline std::string LinksAnswer(std::string_view localLink = standin::Base64(kSample.plainAddress),
                               std::string_view thunder = "thunder://QUFodHRwOi8vaC9hLnppcFpa",
                               std::string_view flashget = "flashget://W0ZMQVNIR0VUXWh0dHA=&abc")
{
    return "<html><body>\n<a id=\"local\" href=\"" + std::string(localLink) + "\">本地下载</a>\n<a thunderHref=\"" +
           std::string(thunder) + "\">迅雷下载</a>\n<a fg=\"" + std::string(flashget) +
           "\">快车下载</a>\n</body></html>\n";
}

// UTF-8 text in another charset, the way a page labelled so arrives.
inline std::string Encode(std::string_view utf8, const char* charset)
{
    const iconv_t cd = iconv_open(charset, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))  // NOLINT(performance-no-int-to-ptr): iconv_open's own failure value
        throw std::runtime_error(std::string("iconv cannot write ") + charset);
    const UniqueHandle<std::remove_pointer_t<iconv_t>, iconv_close> converter(cd);
    std::string out(utf8.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* to = out.data();
    std::size_t room = out.size();
    if (iconv(converter.get(), &in, &inLeft, &to, &room) == static_cast<std::size_t>(-1))
        throw std::runtime_error(std::string("text has no ") + charset + " form");
    out.resize(out.size() - room);
    return out;
}

// ---- verification images ------------------------------------------------------------------------

inline std::string GoodPng()
{
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < 8 * 4; ++i)
        rgba.insert(rgba.end(), {static_cast<std::uint8_t>(i * 7), 40, 200, 255});
    return standin::EncodeRgbaPng(8, 4, rgba);
}

// Where the IHDR chunk's CRC sits: signature, chunk length, chunk type, 13 bytes of header.
inline constexpr std::size_t kIhdrCrcAt = 8 + 4 + 4 + 13;

inline std::string TruncatedPng()
{
    const std::string png = GoodPng();
    return png.substr(0, png.size() / 2);
}

inline std::string BadCrcPng()
{
    std::string png = GoodPng();
    png[kIhdrCrcAt] = static_cast<char>(png[kIhdrCrcAt] ^ 0x5A);
    return png;
}

inline void AppendBigEndian(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>(value >> shift & 0xFF);
}

inline void AppendChunk(std::string& out, std::string_view type, std::string_view data)
{
    AppendBigEndian(out, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type) + std::string(data);
    out += typed;
    AppendBigEndian(out, static_cast<std::uint32_t>(
                             crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// A well-formed header of the given size (8-bit RGBA) with no pixels after it.
inline std::string PngHeaderOnly(std::uint32_t width, std::uint32_t height)
{
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string header;
    AppendBigEndian(header, width);
    AppendBigEndian(header, height);
    header += std::string("\x08\x06\x00\x00\x00", 5);
    AppendChunk(out, "IHDR", header);
    AppendChunk(out, "IEND", "");
    return out;
}

// Text that zlib squeezes about a thousandfold, the way a decompression bomb is made.
inline std::string Deflated(std::size_t inflatedSize)
{
    const std::string text(inflatedSize, 'A');
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
              static_cast<uLong>(text.size()), Z_BEST_COMPRESSION);
    out.resize(size);
    return out;
}

// The body of one ancillary chunk the picture does not need, of the given type, each as large as
// libpng's per-chunk limit lets it be once inflated.
inline std::string AncillaryChunkBody(std::string_view type, std::size_t inflatedSize)
{
    using namespace std::string_literals;
    if (type == "zTXt")
        return "Comment\0\0"s + Deflated(inflatedSize);
    if (type == "iTXt")
        return "Comment\0\1\0\0\0"s + Deflated(inflatedSize);
    if (type == "iCCP")
        return "Profile\0\0"s + Deflated(inflatedSize);
    if (type == "sPLT")  // a suggested palette of 8-bit entries, six bytes each
        return "Palette\0\x08"s + std::string(inflatedSize / 6 * 6, '\x40');
    if (type == "tEXt")
        return "Comment\0"s + std::string(inflatedSize, 'A');
    if (type == "eXIf")
        return "MM\0\x2A"s + std::string(inflatedSize, '\0');
    return std::string(inflatedSize, 'x');  // a chunk no decoder knows
}

// A good image with `count` copies of one ancillary chunk between its header and its pixels.
inline std::string PngWithAncillaryChunks(const std::string& png, std::string_view type, int count,
                                          std::size_t inflatedSize)
{
    constexpr std::size_t kAfterHeader = kIhdrCrcAt + 4;
    std::string chunks;
    const std::string body = AncillaryChunkBody(type, inflatedSize);
    for (int i = 0; i < count; ++i)
        AppendChunk(chunks, type, body);
    return png.substr(0, kAfterHeader) + chunks + png.substr(kAfterHeader);
}

// A palette image whose sPLT chunk claims 1,936,946,035 bytes of a 61-byte file.
inline std::string SpltClaimingTwoGigabytes()
{
    std::string out = "\x89PNG\r\n\x1a\n";
    AppendChunk(out, "IHDR", std::string("\0\0\0\x02\0\0\0\x02\x04\x03\0\0\0", 13));
    AppendBigEndian(out, 0x73737373);
    return out + "sPLT" + std::string(16, 's');
}

}  // namespace quellbrook::testing_support
