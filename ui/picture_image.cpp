#include "ui/picture_image.h"

#include <cstddef>

namespace quellbrook {

QImage ToImage(const Picture& picture)
{
    if (picture.width <= 0 || picture.height <= 0)
        return {};
    const auto rowBytes = static_cast<std::size_t>(picture.width) * 4;
    if (picture.rgba.size() < rowBytes * static_cast<std::size_t>(picture.height))
        return {};
    const QImage view(picture.rgba.data(), picture.width, picture.height, static_cast<qsizetype>(rowBytes),
                      QImage::Format_RGBA8888);
    return view.copy();
}

}  // namespace quellbrook
