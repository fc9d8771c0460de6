// What the copy buttons hand to the desktop's opener, and what they only copy.
#include <string>

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QTest>

#include "ui/desktop_opener.h"
#include "ui/openable_address.h"

using namespace quellbrook;
using namespace Qt::StringLiterals;

namespace {

QString Around(const QString& middle) { return u"http://example.test/a"_s + middle + u"b"_s; }

QString Around(const QChar (&units)[2]) { return Around(QString(units, 2)); }

// QString::fromUcs4 would drop a byte-order mark at its start, so the pair is made by hand.
QString Around(char32_t c)
{
    if (!QChar::requiresSurrogates(c))
        return Around(QString(QChar(static_cast<char16_t>(c))));
    return Around({QChar(QChar::highSurrogate(c)), QChar(QChar::lowSurrogate(c))});
}

QString CodePointName(char32_t c)
{
    return u"U+"_s + QString::number(static_cast<uint>(c), 16).toUpper().rightJustified(4, u'0');
}

QString WithUnit(char16_t unit) { return Around(QString(QChar(unit))); }

}  // namespace

class OpenableAddressTest : public QObject {
    Q_OBJECT

private slots:
    void texts_data();
    void texts();
    void utf8Bytes_data();
    void utf8Bytes();
    void everyCodePointQtCallsControlFormatOrBlankIsRefused();
    void everyCodePointIsJudgedWholeInBothForms();
};

void OpenableAddressTest::texts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("openable");

    QTest::newRow("plain with a chinese name") << u"http://127.0.0.1/dl/示例文件.zip"_s << true;
    QTest::newRow("https with query and fragment") << u"https://example.test/a?b=c&d=%20#e"_s << true;
    QTest::newRow("ftp in capitals") << u"FTP://files.example.test/pub/a.rar"_s << true;
    QTest::newRow("thunder") << u"thunder://QUFodHRwOi8vZXhhbXBsZS5jb20vYS56aXBaWg=="_s << true;
    QTest::newRow("qqdl") << u"qqdl://aHR0cDovL2V4YW1wbGUuY29tL2EuemlwP3g9MQ=="_s << true;
    QTest::newRow("flashget") << u"flashget://W0ZMQVNIR0VUXWh0dHA6Ly9hL2JbRkxBU0hHRVRd&standin"_s << true;
    QTest::newRow("scheme in mixed case") << u"ThUnDeR://QUFh"_s << true;
    QTest::newRow("emoji outside the basic plane") << Around(U'\U0001F600') << true;
    QTest::newRow("ideograph outside the basic plane") << Around(U'\U00020000') << true;
    QTest::newRow("combining accent") << Around(U'\u0301') << true;

    QTest::newRow("empty") << QString() << false;
    QTest::newRow("file") << u"file:///etc/passwd"_s << false;
    QTest::newRow("smb share") << u"smb://server/share/setup.exe"_s << false;
    QTest::newRow("bare path") << u"/usr/bin/xterm"_s << false;
    QTest::newRow("windows path") << u"C:\\Windows\\notepad.exe"_s << false;
    QTest::newRow("script") << u"javascript:alert(1)"_s << false;
    QTest::newRow("look-alike scheme") << u"xhttp://example.test/"_s << false;
    QTest::newRow("scheme with a sign") << u"ht_tp://example.test/"_s << false;
    QTest::newRow("scheme alone") << u"http://"_s << false;
    QTest::newRow("no authority") << u"http:example.test"_s << false;
    QTest::newRow("leading blank") << u" http://example.test/"_s << false;
    QTest::newRow("trailing line feed") << u"http://example.test/\n"_s << false;

    const struct {
        const char* name;
        char32_t c;
    } refused[] = {
        {"NUL", U'\0'},
        {"tab", U'\t'},
        {"blank", U' '},
        {"delete", U'\x7F'},
        {"next line (C1)", U'\u0085'},
        {"no-break space", U'\u00A0'},
        {"soft hyphen", U'\u00AD'},
        {"combining grapheme joiner", U'\u034F'},
        {"arabic number sign", U'\u0600'},
        {"mongolian vowel separator", U'\u180E'},
        {"en quad", U'\u2000'},
        {"zero-width space", U'\u200B'},
        {"zero-width joiner", U'\u200D'},
        {"left-to-right mark", U'\u200E'},
        {"line separator", U'\u2028'},
        {"paragraph separator", U'\u2029'},
        {"direction override", U'\u202E'},
        {"narrow no-break space", U'\u202F'},
        {"word joiner", U'\u2060'},
        {"direction isolate", U'\u2066'},
        {"ideographic space", U'\u3000'},
        {"hangul filler", U'\u3164'},
        {"variation selector", U'\uFE0F'},
        {"byte-order mark", U'\uFEFF'},
        {"interlinear annotation", U'\uFFF9'},
        {"egyptian format control", U'\U00013430'},
        {"shorthand format control", U'\U0001BCA0'},
        {"musical format character", U'\U0001D173'},
        {"language tag", U'\U000E0001'},
        {"tag letter A", U'\U000E0041'},
        {"cancel tag", U'\U000E007F'},
        {"variation selector 17", U'\U000E0100'},
    };
    for (const auto& row : refused)
        QTest::newRow(row.name) << Around(row.c) << false;
    for (char sign : std::string("\"<>\\^`{|}"))
        QTest::addRow("sign %c", sign) << Around(static_cast<char32_t>(sign)) << false;

    QTest::newRow("lone high surrogate") << WithUnit(0xD83D) << false;
    QTest::newRow("lone low surrogate") << WithUnit(0xDE00) << false;
    QTest::newRow("lone high surrogate at the end") << u"http://example.test/a"_s + QChar(0xDB40) << false;
    QTest::newRow("surrogates in the wrong order") << Around({QChar(0xDE00), QChar(0xD83D)}) << false;
}

void OpenableAddressTest::texts()
{
    QFETCH(QString, text);
    QFETCH(bool, openable);
    QCOMPARE(IsOpenableAddress(text), openable);
    if (text.isValidUtf16())
        QCOMPARE(IsOpenableUtf8Address(text.toStdString()), openable);
}

void OpenableAddressTest::utf8Bytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("openable");

    const QByteArray front = "http://example.test/a";
    QTest::newRow("two-byte character") << front + "\xC3\xA9" << true;
    QTest::newRow("four-byte character") << front + "\xF0\x9F\x98\x80" << true;
    QTest::newRow("last code point") << front + "\xF4\x8F\xBF\xBD" << true;
    QTest::newRow("encoded lone surrogate") << front + "\xED\xA0\x80" << false;
    QTest::newRow("encoded surrogate pair") << front + "\xED\xA0\xBD\xED\xB8\x80" << false;
    QTest::newRow("overlong slash") << front + "\xC0\xAF" << false;
    QTest::newRow("overlong three bytes") << front + "\xE0\x80\xAF" << false;
    QTest::newRow("overlong four bytes") << front + "\xF0\x80\x80\xAF" << false;
    QTest::newRow("past U+10FFFF") << front + "\xF4\x90\x80\x80" << false;
    QTest::newRow("cut sequence at the end") << front + "\xE4\xBE" << false;
    QTest::newRow("cut sequence inside") << front + "\xE4\xBE" + "b" << false;
    QTest::newRow("stray continuation byte") << front + "\x80" << false;
    QTest::newRow("byte FF") << front + "\xFF" << false;
    QTest::newRow("NUL inside") << front + QByteArray("\0b", 2) << false;
}

void OpenableAddressTest::utf8Bytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, openable);
    QCOMPARE(IsOpenableUtf8Address(std::string(bytes.constData(), bytes.size())), openable);
}

// Qt's own character tables as a second opinion on the allowlist's.
void OpenableAddressTest::everyCodePointQtCallsControlFormatOrBlankIsRefused()
{
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const QChar::Category category = QChar::category(c);
        const bool invisibleOrBlank = category == QChar::Other_Control || category == QChar::Other_Format ||
                                      category == QChar::Separator_Space || category == QChar::Separator_Line ||
                                      category == QChar::Separator_Paragraph || category == QChar::Other_Surrogate ||
                                      QChar::isSpace(c);
        if (invisibleOrBlank && !IsRefusedInAddress(c))
            QFAIL(qPrintable(CodePointName(c) + u" is let through"_s));
    }
}

// Inside an address, each code point decides alone, whether it arrives as UTF-8 or as UTF-16.
void OpenableAddressTest::everyCodePointIsJudgedWholeInBothForms()
{
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;  // no UTF-8 form; the lone-surrogate rows above cover them
        const QString text = Around(c);
        const bool expected = !IsRefusedInAddress(c);
        if (IsOpenableUtf8Address(text.toStdString()) != expected || IsOpenableAddress(text) != expected)
            QFAIL(qPrintable(CodePointName(c) + u" is judged otherwise inside an address"_s));
    }
}

QTEST_APPLESS_MAIN(OpenableAddressTest)
#include "openable_address_test.moc"
