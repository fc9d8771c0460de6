/*
 * Turns a decoded RGBA picture into terminal output with chafa. ChoosePictureMode looks the
 * terminal up from the environment and picks the first image protocol it announces.
 * TerminalPicture draws the picture in the chosen mode, sized to the terminal, and ends it with an
 * attribute reset and a line end. Each call detects the terminal anew, and every chafa object sits
 * in a UniqueHandle alias, so it is unreferenced when it leaves scope. PictureLibrary builds the
 * chafa version from the compile-time macros.
 */
#include "cli/terminal_picture.h"
#include "cli/translation.h"

#include <chafa.h>

#include <algorithm>

#include "workflow/unique_handle.h"
#include "workflow/workflow_error.h"

namespace quellbrook::cli {
namespace {

// Passing TRUE frees the character data along with the GString, and the wrapper gives UniqueHandle
// the one-argument deleter it takes.
void FreeGString(GString* text) { g_string_free(text, TRUE); }

using TermInfo = UniqueHandle<ChafaTermInfo, chafa_term_info_unref>;
using CanvasConfig = UniqueHandle<ChafaCanvasConfig, chafa_canvas_config_unref>;
using Canvas = UniqueHandle<ChafaCanvas, chafa_canvas_unref>;
using SymbolMap = UniqueHandle<ChafaSymbolMap, chafa_symbol_map_unref>;
using Environment = UniqueHandle<gchar*, g_strfreev>;
using Text = UniqueHandle<GString, FreeGString>;

// Wide enough that each of four characters spans a dozen columns, never wider than the terminal.
constexpr int kWidestPicture = 48;
// Lower bound of the clamp on columns; it must stay at or below kWidestPicture for std::clamp to
// be valid.
constexpr int kNarrowestPicture = 16;
// Cells are about twice as tall as wide; pixel modes draw each cell as this many pixels.
constexpr float kFontRatio = 0.5f;
constexpr int kCellWidthPixels = 10;
constexpr int kCellHeightPixels = 20;

// Looks the terminal up in chafa's default database from the whole process environment, which is
// freed again by g_strfreev on return; callers test the returned handle for emptiness.
TermInfo DetectTerminal()
{
    Environment environment(g_get_environ());
    return TermInfo(chafa_term_db_detect(chafa_term_db_get_default(), environment.get()));
}

// Tries direct colour, then 256 colours, then 16, and returns the first the terminal has; with
// none of them, only foreground and background.
ChafaCanvasMode ColourMode(const ChafaTermInfo* info)
{
    if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT))
        return CHAFA_CANVAS_MODE_TRUECOLOR;
    if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256))
        return CHAFA_CANVAS_MODE_INDEXED_240;
    if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_16))
        return CHAFA_CANVAS_MODE_INDEXED_16;
    return CHAFA_CANVAS_MODE_FGBG;
}

// The return after the switch covers a value outside the enumerators, which falls back to symbols.
ChafaPixelMode PixelMode(PictureMode mode)
{
    switch (mode) {
        case PictureMode::Kitty:
            return CHAFA_PIXEL_MODE_KITTY;
        case PictureMode::Iterm2:
            return CHAFA_PIXEL_MODE_ITERM2;
        case PictureMode::Sixels:
            return CHAFA_PIXEL_MODE_SIXELS;
        case PictureMode::Symbols:
            return CHAFA_PIXEL_MODE_SYMBOLS;
    }
    return CHAFA_PIXEL_MODE_SYMBOLS;
}

}  // namespace

// Without colour, or without a detected terminal, symbols are used, and the colour flag is true
// only when colour is wanted and the terminal was found. Otherwise the first protocol found, in
// the order Kitty, iTerm2, sixels, wins.
PictureChoice ChoosePictureMode(bool noColour)
{
    const TermInfo info = DetectTerminal();
    if (noColour || !info)
        return {PictureMode::Symbols, !noColour && info};
    if (chafa_term_info_have_seq(info.get(), CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1))
        return {PictureMode::Kitty, true};
    if (chafa_term_info_have_seq(info.get(), CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE))
        return {PictureMode::Iterm2, true};
    if (chafa_term_info_have_seq(info.get(), CHAFA_TERM_SEQ_BEGIN_SIXELS))
        return {PictureMode::Sixels, true};
    return {PictureMode::Symbols, true};
}

std::string TerminalPicture(const Picture& picture, const PictureChoice& choice, TerminalSize size,
                            const std::string& /*directory: only where the picture goes to a file*/)
{
    // Four bytes per RGBA pixel: a 100 by 50 picture has 400-byte rows and must hold exactly 20000
    // bytes. Width is tested before the size comparison uses rowBytes.
    const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * 4;
    if (picture.width <= 0 || picture.height <= 0 || picture.rgba.size() != rowBytes * picture.height)
        throw WorkflowError(ErrorKind::BadImage, Translatable("The verification image has no pixels to draw"));

    const TermInfo info = DetectTerminal();
    if (!info)
        throw WorkflowError(ErrorKind::Internal, Translatable("Cannot read chafa's terminal database"));

    // An 80 by 24 terminal gives width clamp(78, 16, 48) = 48 and height max(20, 4) = 20, and a
    // 6-row terminal still gives height 4. chafa_calc_canvas_geometry then fits the picture inside
    // those bounds, keeping its aspect under kFontRatio, with zoom allowed and stretching not.
    gint width = std::clamp(size.columns - 2, kNarrowestPicture, kWidestPicture);
    gint height = std::max(size.rows - 4, 4);
    chafa_calc_canvas_geometry(picture.width, picture.height, &width, &height, kFontRatio, TRUE, FALSE);

    CanvasConfig config(chafa_canvas_config_new());
    chafa_canvas_config_set_geometry(config.get(), width, height);
    chafa_canvas_config_set_pixel_mode(config.get(), PixelMode(choice.mode));
    // Pixel modes take their size from this, so a 48-column canvas becomes 480 pixels wide.
    chafa_canvas_config_set_cell_geometry(config.get(), kCellWidthPixels, kCellHeightPixels);
    // With colour off, the canvas is foreground and background only, even on a terminal with
    // direct colour.
    chafa_canvas_config_set_canvas_mode(config.get(), choice.colour ? ColourMode(info.get()) : CHAFA_CANVAS_MODE_FGBG);
    if (choice.mode == PictureMode::Symbols) {
        SymbolMap symbols(chafa_symbol_map_new());
        // Blocks and quadrants only: line-drawing symbols turn the noise of the picture into strokes.
        chafa_symbol_map_add_by_tags(symbols.get(),
                                     static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SPACE |
                                                                  CHAFA_SYMBOL_TAG_QUAD | CHAFA_SYMBOL_TAG_SOLID));
        chafa_canvas_config_set_symbol_map(config.get(), symbols.get());
    }
    // 1.0 is the top of chafa's 0 to 1 work factor range: the most effort spent matching symbols
    // to the pixels.
    chafa_canvas_config_set_work_factor(config.get(), 1.0f);

    // The canvas is made only after every setting is on the config, since it is built from that
    // config.
    Canvas canvas(chafa_canvas_new(config.get()));
    if (!canvas)
        throw WorkflowError(ErrorKind::Internal, Translatable("Cannot set up chafa's canvas"));
    // The pixels are unpremultiplied RGBA8, and the stride is the rowBytes already checked against
    // the buffer's size.
    chafa_canvas_draw_all_pixels(canvas.get(), CHAFA_PIXEL_RGBA8_UNASSOCIATED, picture.rgba.data(), picture.width,
                                 picture.height, static_cast<gint>(rowBytes));
    // An empty result from chafa becomes an empty string rather than a read through a null
    // pointer.
    const Text printed(chafa_canvas_print(canvas.get(), info.get()));
    std::string out = printed ? std::string(printed->str, printed->len) : std::string();
    // emit returns the position just past the bytes it wrote, so the difference is the reset's
    // length. Without the reset, the picture's colours would run into the text printed after it.
    gchar reset[CHAFA_TERM_SEQ_LENGTH_MAX + 1];
    const gchar* resetEnd = chafa_term_info_emit_reset_attributes(info.get(), reset);
    out.append(reset, static_cast<std::size_t>(resetEnd - reset));
    out += '\n';
    return out;
}

// chafa 1.12 tells its version only to the compiler.
std::optional<std::string> PictureLibrary()
{
    // Built from the header's macros, so it names the chafa the program was compiled against.
    return "chafa/" + std::to_string(CHAFA_MAJOR_VERSION) + "." + std::to_string(CHAFA_MINOR_VERSION) + "." +
           std::to_string(CHAFA_MICRO_VERSION);
}

}  // namespace quellbrook::cli
