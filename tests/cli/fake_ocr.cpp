// An OCR program for the stand-in host's verification images, to plug into --captcha-command the
// way a user plugs in a real one: reads the PNG at the path given last and prints its four digits.
//     fake_ocr [--wrong-first MARKER] [--record FILE] IMAGE
// --wrong-first prints a wrong code when MARKER does not exist yet (and makes it), for the
// "wrong code, then the right one" path; --record appends the path it was given to FILE.
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "workflow/png_decoder.h"

namespace {

// The digit shapes the stand-in host draws: 5 x 7 cells, each 3 x 3 pixels, leftmost in the high bit.
constexpr std::array<std::array<std::uint8_t, 7>, 10> kGlyphs = {{
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
}};
constexpr int kScale = 3;
constexpr int kDigitPitch = 19;  // glyph width 15 plus the gap of 4
constexpr int kMargin = 4;

// Ink is the digits' dark colour; the ground and the noise dots are all paler than this.
bool Ink(const quellbrook::Picture& picture, int x, int y)
{
    if (x < 0 || y < 0 || x >= picture.width || y >= picture.height)
        return false;
    return picture.rgba[(static_cast<std::size_t>(y) * picture.width + x) * 4] <= 120;
}

char ReadDigit(const quellbrook::Picture& picture, int digit)
{
    const int nominalLeft = kMargin + digit * kDigitPitch;
    int top = -1;
    for (int y = 0; y < picture.height && top < 0; ++y) {
        for (int x = nominalLeft - 1; x <= nominalLeft + 15 && top < 0; ++x) {
            if (Ink(picture, x, y))
                top = y;
        }
    }
    for (int jitter = -1; jitter <= 1; ++jitter) {
        for (int value = 0; value < 10; ++value) {
            bool fits = true;
            for (int row = 0; row < 7 && fits; ++row) {
                for (int column = 0; column < 5 && fits; ++column) {
                    const bool set = (kGlyphs[value][row] >> (4 - column) & 1) != 0;
                    const int x = nominalLeft + jitter + column * kScale + 1;
                    fits = set == Ink(picture, x, top + row * kScale + 1);
                }
            }
            if (fits)
                return static_cast<char>('0' + value);
        }
    }
    return '?';
}

}  // namespace

int main(int argc, char** argv)
{
    std::string wrongFirst, record, image;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--wrong-first" && i + 1 < argc)
            wrongFirst = argv[++i];
        else if (argument == "--record" && i + 1 < argc)
            record = argv[++i];
        else
            image = argument;
    }
    if (!record.empty())
        std::ofstream(record, std::ios::app) << image << '\n';
    try {
        std::ifstream file(image, std::ios::binary);
        if (!file)
            throw std::runtime_error("cannot read " + image);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const quellbrook::Picture picture = quellbrook::DecodePng(bytes);
        std::string code;
        for (int digit = 0; digit < 4; ++digit)
            code += ReadDigit(picture, digit);
        if (!wrongFirst.empty() && !std::filesystem::exists(wrongFirst)) {
            const std::ofstream marker(wrongFirst);  // the marker is the file; it stays empty
            for (char& c : code)
                c = c == '?' ? '0' : static_cast<char>('0' + (c - '0' + 1) % 10);
        }
        std::printf("%s\n", code.c_str());
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "fake_ocr: %s\n", failure.what());
        return 1;
    }
}
