#pragma once

#include <QFont>

namespace quellbrook {

// Tahoma at 8 points, the face the window's pixel layout was drawn for; where the system lacks
// it, the system's own sans at the same size keeps the layout's proportions.
QFont WindowFont();

}  // namespace quellbrook
