#pragma once

#include <QFont>

namespace quellbrook {

// Tahoma at 8 points, the face the window's pixel layout was drawn for; where the system lacks
// it, the system's own sans at the same size keeps the layout's proportions, or, where the system's
// font is not installed either (under Wine without Tahoma), the first face that writes Chinese.
QFont WindowFont();

}  // namespace quellbrook
