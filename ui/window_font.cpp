#include "ui/window_font.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>

#include "ui/platform/simplified_chinese_face.h"

namespace quellbrook {
namespace {

bool IsInstalled(const QString& family) { return QFontDatabase::families().contains(family, Qt::CaseInsensitive); }

}  // namespace

QString SimplifiedChineseFace()
{
    QString noto = QStringLiteral("Noto Sans CJK SC");
    if (IsInstalled(noto))
        return noto;
    const QString system = SystemSimplifiedChineseFace();
    return IsInstalled(system) ? system : QString();
}

QFont WithSimplifiedChinese(QFont font)
{
    const QString chinese = SimplifiedChineseFace();
    if (chinese.isEmpty())
        return font;
    // When no installed face answers to the name, Qt takes the first installed family, whatever it
    // is. Wine names "MS Shell Dlg" (Tahoma) whether or not it has Tahoma, and the first family
    // may be a mathematical face, whose tall glyph bounds make QLineEdit centre its text above its
    // own clip, so the boxes draw nothing; or it is a Hong Kong face, as on a Linux with only the
    // CJK fonts. A Latin face that writes Chinese would draw the Chinese in its own forms, since
    // Qt asks the next family only for characters the first lacks.
    const QString latin = QFontInfo(font).family();
    const bool namesNoFace = !IsInstalled(font.family()) && !QFontDatabase::families().isEmpty() &&
                             latin.compare(QFontDatabase::families().front(), Qt::CaseInsensitive) == 0;
    const bool latinWritesChinese = QFontDatabase::writingSystems(latin).contains(QFontDatabase::SimplifiedChinese);
    if (namesNoFace || latinWritesChinese)
        font.setFamilies({chinese});
    else
        font.setFamilies({font.family(), chinese});
    return font;
}

QFont WindowFont()
{
    const QString tahoma = QStringLiteral("Tahoma");
    QFont font = IsInstalled(tahoma) ? QFont(tahoma) : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(8);
    return WithSimplifiedChinese(font);
}

}  // namespace quellbrook
