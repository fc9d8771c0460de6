#include "ui/assets.h"

#include <QString>

// Q_INIT_RESOURCE declares a function of the enclosing namespace, so it has to be called from
// outside any.
static void RegisterAssets() { Q_INIT_RESOURCE(assets); }

namespace quellbrook {

void LoadAssets() { RegisterAssets(); }

QIcon ProgramIcon()
{
    LoadAssets();
    return QIcon(QStringLiteral(":/quellbrook/icon.png"));
}

}  // namespace quellbrook
