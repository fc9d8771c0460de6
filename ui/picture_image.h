#pragma once

#include <QImage>

#include "workflow/picture.h"

namespace quellbrook {

// A copy of the picture that owns its pixels; a null image when the picture holds none.
QImage ToImage(const Picture& picture);

}  // namespace quellbrook
