#include "ui/desktop_opener.h"

#include <array>

#include <QDesktopServices>
#include <QUrl>

#include "ui/openable_address.h"
#include "ui/platform/open_address.h"

namespace quellbrook {
namespace {

constexpr std::array kWebSchemes{u"http", u"https", u"ftp"};

bool IsWebScheme(QStringView scheme)
{
    for (const char16_t* known : kWebSchemes) {
        if (scheme.compare(QStringView(known), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

}  // namespace

bool IsOpenableAddress(const QString& text)
{
    // A lone surrogate has no UTF-8 form; converted, it would pass as a replacement character.
    return text.isValidUtf16() && IsOpenableUtf8Address(text.toStdString());
}

void SystemDesktopOpener::Open(const QString& address)
{
    const QUrl url(address);
    if (IsWebScheme(url.scheme())) {
        QDesktopServices::openUrl(url);
        return;
    }
    // The download managers' links carry Base64 where a host would be, which QUrl refuses or
    // lower-cases, so they go as they are, as one argument, to the system's opener.
    OpenWithSchemeHandler(address);
}

}  // namespace quellbrook
