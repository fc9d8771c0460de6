#include "ui/desktop_opener.h"

#include <array>

#include <QDesktopServices>
#include <QUrl>

#include "ui/platform/open_address.h"

namespace quellbrook {
namespace {

constexpr std::array kWebSchemes{u"http", u"https", u"ftp"};
constexpr std::array kDownloadManagerSchemes{u"thunder", u"qqdl", u"flashget"};

bool IsAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool IsAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Blanks and controls could make the text more than one address, invisible format characters
// could make it read as another; the rest are characters no address holds as they are.
bool IsForbiddenInAddress(QChar c)
{
    if (c.unicode() <= 0x20 || c.isSpace())
        return true;
    if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
        return true;
    return QStringView(u"\"<>\\^`{|}").contains(c);
}

template <std::size_t N>
bool IsOneOf(QStringView scheme, const std::array<const char16_t*, N>& schemes)
{
    for (const char16_t* known : schemes) {
        if (scheme.compare(QStringView(known), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The scheme in front of the first ":", or empty when the text does not start with one.
QStringView SchemeOf(QStringView text)
{
    const qsizetype colon = text.indexOf(u':');
    if (colon <= 0 || !IsAsciiLetter(text.front()))
        return {};
    const QStringView scheme = text.first(colon);
    for (QChar c : scheme) {
        if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != u'+' && c != u'-' && c != u'.')
            return {};
    }
    return scheme;
}

}  // namespace

bool IsOpenableAddress(const QString& text)
{
    for (QChar c : text) {
        if (IsForbiddenInAddress(c))
            return false;
    }
    const QStringView scheme = SchemeOf(text);
    if (!IsOneOf(scheme, kWebSchemes) && !IsOneOf(scheme, kDownloadManagerSchemes))
        return false;
    const QStringView rest = QStringView(text).sliced(scheme.size() + 1);
    return rest.startsWith(u"//") && rest.size() > 2;
}

void SystemDesktopOpener::Open(const QString& address)
{
    const QUrl url(address);
    if (IsOneOf(url.scheme(), kWebSchemes)) {
        QDesktopServices::openUrl(url);
        return;
    }
    // The download managers' links carry Base64 where a host would be, which QUrl refuses or
    // lower-cases, so they go as they are, as one argument, to the system's opener.
    OpenWithSchemeHandler(address);
}

}  // namespace quellbrook
