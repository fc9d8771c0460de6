#include "ui/platform/open_address.h"

#include <QProcess>
#include <QStringList>

namespace quellbrook {

// The opener Qt itself falls back on for Linux desktops.
void OpenWithSchemeHandler(const QString& address)
{
    QProcess::startDetached(QStringLiteral("xdg-open"), QStringList{address});
}

}  // namespace quellbrook
