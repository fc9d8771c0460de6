#pragma once

#include <QFont>
#include <QString>

namespace quellbrook {

// The face the window's Chinese is drawn in: Noto Sans CJK SC where it is installed, else the one
// the system picks for Simplified Chinese, so that readers see the mainland's forms whatever the
// locale (a Hong Kong, Taiwan or Japanese face writes the same characters in other forms). Empty
// where the system has no such face.
QString SimplifiedChineseFace();

// The font with its Chinese from SimplifiedChineseFace(), which its own face, a Latin one, does
// not write. Where that face writes Chinese itself, or names no installed face (under Wine
// without Tahoma), the Chinese face draws all of it, so the characters keep their Simplified
// forms.
QFont WithSimplifiedChinese(QFont font);

// Tahoma at 8 points, the face the window's pixel layout was drawn for; where the system lacks
// it, the system's own sans at the same size keeps the layout's proportions. With its Chinese as
// WithSimplifiedChinese() gives it.
QFont WindowFont();

}  // namespace quellbrook
