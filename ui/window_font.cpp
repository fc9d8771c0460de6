#include "ui/window_font.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>

namespace quellbrook {

QFont WindowFont()
{
    const QString tahoma = QStringLiteral("Tahoma");
    QFont font = QFontDatabase::families().contains(tahoma, Qt::CaseInsensitive)
                     ? QFont(tahoma)
                     : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(8);
    // When no installed face answers to the name, Qt takes the first installed family, whatever it
    // is. Wine names "MS Shell Dlg" (Tahoma) whether or not it has Tahoma, and the first family
    // may be a mathematical face, whose tall glyph bounds make QLineEdit centre its text above its
    // own clip, so the boxes draw nothing. A face that writes the window's Chinese is taken then.
    const QStringList installed = QFontDatabase::families();
    if (!installed.isEmpty() && font.family().compare(installed.front(), Qt::CaseInsensitive) != 0 &&
        QFontInfo(font).family().compare(installed.front(), Qt::CaseInsensitive) == 0) {
        const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
        if (!chinese.isEmpty())
            font.setFamily(chinese.front());
    }
    return font;
}

}  // namespace quellbrook
