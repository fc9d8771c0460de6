#pragma once

#include <optional>
#include <string>

#include "cli/terminal_size.h"
#include "workflow/picture.h"

namespace quellbrook::cli {

// How the picture reaches the terminal, as chafa's terminal database finds it from the environment.
enum class PictureMode { Kitty, Iterm2, Sixels, Symbols };

struct PictureChoice {
    PictureMode mode = PictureMode::Symbols;
    bool colour = true;
};

// The best mode the terminal named by the environment (TERM, COLORTERM, KITTY_WINDOW_ID ...)
// offers; monochrome symbols when noColour (NO_COLOR) asks for no colour.
PictureChoice ChoosePictureMode(bool noColour);

// The picture as bytes to write to the terminal, ending with the attributes reset and a new
// line, sized so that four characters of a verification code are easy to read within the width.
// Where the terminal draws no pictures (Windows), the picture goes to a file in `directory`, the
// share's own, removed with it when the share is done, and the default viewer opens it; the
// bytes then say so.
std::string TerminalPicture(const Picture& picture, const PictureChoice& choice, TerminalSize size,
                            const std::string& directory);

// The library that draws the picture with the version it was built with ("chafa/1.12.4"), for
// --version; none where no library draws it (Windows, where the image viewer shows it).
std::optional<std::string> PictureLibrary();

}  // namespace quellbrook::cli
