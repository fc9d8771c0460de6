#pragma once

#include <QIcon>

namespace quellbrook {

// Registers the pictures compiled into this library; safe to call more than once.
void LoadAssets();

// The 48 x 48 icon of the window and of the program.
QIcon ProgramIcon();

}  // namespace quellbrook
