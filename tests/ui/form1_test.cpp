// The window as a person uses it, with real widgets, against the stand-in file host on loopback.
#include <chrono>
#include <string>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "quellbrook/build_settings.h"
#include "standin/fake_file_host.h"
#include "standin/stand_in_host.h"
#include "tests/ui/drawn_faces.h"
#include "tests/ui/recording_seams.h"
#include "ui/tform1.h"
#include "ui/window_font.h"
#include "workflow/extraction_session.h"
#include "workflow/share_page.h"

using namespace quellbrook;
using namespace quellbrook::standin;
using namespace quellbrook::testing_support;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const QString kPrompt = u"请输入下载页面地址，再分析！"_s;
const QString kSampleStatus = u"【文件名】:示例文件.zip【文件大小】:12.5 MB "_s;
constexpr int kActionPatienceMs = 10000;

// Only a cancel, never the stall limit, can end a stalled transfer within a test's patience.
TransferLimits TestLimits()
{
    TransferLimits limits;
    limits.connectTimeout = 2000ms;
    limits.stallTime = 60s;
    return limits;
}

QImage Rgba(const QImage& image) { return image.convertToFormat(QImage::Format_RGBA8888); }

const QString kBannerPath = u":/quellbrook/banner.png"_s;

// The banner as a label holds it: a pixmap keeps its pixels premultiplied.
QImage Banner() { return Rgba(QPixmap(kBannerPath).toImage()); }

Reply PageWithoutDescription() { return Reply::Html("<html><head><title>别的网站</title></head><body></body></html>"); }

Reply PageWithoutNameAndSize()
{
    return Reply::Html(
        "<html><head><meta name=\"description\" content=\"一个没有文件信息的页面\" /></head>"
        "<body><input type=\"hidden\" name=\"hash_key\" value=\"3f2a9c\"/></body></html>");
}

// One window with recording seams, on a stand-in file host of its own serving the sample share.
struct Rig {
    StandInHost host;
    FakeFileHost fake{host, 20261215u};
    SampleShare share;
    ExtractionSession session{host.url(), {TestLimits()}};
    RecordingReporter reporter;
    RecordingOpener opener;
    TForm1 form{session, reporter, opener};

    // hostCountsAsPublic: the stand-in stands in for the file host on a public host.
    explicit Rig(bool hostCountsAsPublic = false)
        : session(host.url(), {TestLimits()},
                  hostCountsAsPublic ? std::vector<std::string>{"127.0.0.1:" + std::to_string(host.port())}
                                     : std::vector<std::string>{})
    {
        fake.addShare(share);
        host.on("/file/777", [](const RecordedRequest&) { return PageWithoutDescription(); });
        host.on("/file/888", [](const RecordedRequest&) { return PageWithoutNameAndSize(); });
        form.show();
    }

    QLineEdit* edit(int n) const { return form.findChild<QLineEdit*>(u"Edit%1"_s.arg(n)); }
    QPushButton* button(int n) const { return form.findChild<QPushButton*>(u"Button%1"_s.arg(n)); }
    QLabel* label2() const { return form.findChild<QLabel*>(u"Label2"_s); }
    QLabel* image1() const { return form.findChild<QLabel*>(u"Image1"_s); }
    QImage shownImage() const { return Rgba(image1()->pixmap().toImage()); }

    QString url(const char* path) const { return QString::fromStdString(host.url(path)); }
    QString shareUrl() const { return QString::fromStdString(fake.shareUrl(share.fileId)); }

    // An action has ended once "分析" is usable again.
    bool finished() const
    {
        return QTest::qWaitFor([this] { return button(1)->isEnabled(); }, kActionPatienceMs);
    }
    bool analyse(const QString& typed)
    {
        edit(1)->setText(typed);
        QTest::mouseClick(button(1), Qt::LeftButton);
        return finished();
    }
    bool extract(const QString& code)
    {
        edit(2)->setText(code);
        QTest::mouseClick(button(2), Qt::LeftButton);
        return finished();
    }

    // The code box, the extract button and the four copy buttons, which move together.
    bool workControlsEnabled(bool enabled) const
    {
        if (edit(2)->isEnabled() != enabled)
            return false;
        for (int n = 2; n <= 6; ++n) {
            if (button(n)->isEnabled() != enabled)
                return false;
        }
        return true;
    }
    QStringList addressBoxes() const
    {
        QStringList texts;
        for (int n = 3; n <= 6; ++n)
            texts << edit(n)->text();
        return texts;
    }
    void fillAddressBoxes()
    {
        for (int n = 3; n <= 6; ++n)
            edit(n)->setText(u"earlier address %1"_s.arg(n));
    }
    int imageRequests() const
    {
        int count = 0;
        for (const RecordedRequest& request : host.requests())
            count += request.path == "/randcodeV2.php";
        return count;
    }
};

}  // namespace

class Form1Test : public QObject {
    Q_OBJECT

private slots:
    void controls_data();
    void controls();
    void window();
    void enterAndEscapeStartNothing();
    void fullRun();
    void unrecognisedFirstPage();
    void failingFetch();
    void failingSecondAnalysis_data();
    void failingSecondAnalysis();
    void pageWithoutNameAndSize();
    void serverTextShownAsItIs();
    void longAddressesKeptWhole();
    void copyButtons_data();
    void copyButtons();
    void copyButtonsOpenNothingOnTheUsersMachine();
    void paste_data();
    void paste();
    void bannerClick_data();
    void bannerClick();
    void closingDuringStalledFetch();
    void cancelledActionShowsNoBox_data();
    void cancelledActionShowsNoBox();
};

void Form1Test::controls_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("hint");

    const QString label = u"QLabel"_s, edit = u"QLineEdit"_s, button = u"QPushButton"_s;
    const QString g1 = u"GroupBox1"_s, g2 = u"GroupBox2"_s, copy = u"复制并下载"_s;
    auto row = [](const char* name) -> QTestData& { return QTest::newRow(name); };

    row("GroupBox1") << u"QGroupBox"_s << u"Form1"_s << QRect(8, 6, 504, 153) << u"提取"_s << true << false << "";
    row("Label1") << label << g1 << QRect(16, 24, 132, 13) << u"城通网盘下载页面地址："_s << true << false << "";
    row("Edit1") << edit << g1 << QRect(152, 21, 285, 21) << "" << true << false << u"双击编辑框，自动粘贴"_s;
    row("Button1") << button << g1 << QRect(446, 19, 49, 25) << u"分析"_s << true << false << "";
    row("Label2") << label << g1 << QRect(16, 54, 481, 17) << kPrompt << true << false << "";
    row("Image1") << label << g1 << QRect(80, 80, 145, 57) << "" << true << false << u"访问Tarnquill"_s;
    row("Label3") << label << g1 << QRect(19, 104, 48, 13) << u"验证码："_s << true << false << "";
    row("Label4") << label << g1 << QRect(240, 104, 72, 13) << u"输入验证码："_s << true << false << "";
    row("Edit2") << edit << g1 << QRect(315, 101, 89, 21) << "" << false << false << "";
    row("Button2") << button << g1 << QRect(420, 95, 65, 33) << u"提取地址"_s << false << false << "";
    row("GroupBox2") << u"QGroupBox"_s << u"Form1"_s << QRect(8, 167, 505, 145) << u"地址"_s << true << false << "";
    row("Label5") << label << g2 << QRect(8, 24, 84, 13) << u"普通下载地址："_s << true << false << "";
    row("Edit3") << edit << g2 << QRect(96, 21, 305, 21) << "" << true << true << "";
    row("Button3") << button << g2 << QRect(408, 19, 89, 25) << copy << false << false << "";
    row("Label6") << label << g2 << QRect(8, 55, 84, 13) << u"迅雷下载地址："_s << true << false << "";
    row("Edit4") << edit << g2 << QRect(96, 52, 305, 21) << "" << true << true << "";
    row("Button4") << button << g2 << QRect(408, 50, 89, 25) << copy << false << false << "";
    row("Label7") << label << g2 << QRect(8, 85, 84, 13) << u"旋风下载地址："_s << true << false << "";
    row("Edit5") << edit << g2 << QRect(96, 82, 305, 21) << "" << true << true << "";
    row("Button5") << button << g2 << QRect(407, 80, 89, 25) << copy << false << false << "";
    row("Label8") << label << g2 << QRect(8, 116, 84, 13) << u"快车下载地址："_s << true << false << "";
    row("Edit6") << edit << g2 << QRect(97, 111, 305, 21) << "" << true << true << "";
    row("Button6") << button << g2 << QRect(408, 109, 89, 25) << copy << false << false << "";
}

void Form1Test::controls()
{
    QFETCH(QString, kind);
    QFETCH(QString, frame);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QFETCH(bool, readOnly);
    QFETCH(QString, hint);

    Rig rig;
    const auto* widget = rig.form.findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(widget);
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), kind);
    QCOMPARE(widget->parentWidget()->objectName(), frame);
    QCOMPARE(widget->geometry(), geometry);
    QCOMPARE(widget->property(kind == u"QGroupBox"_s ? "title" : "text").toString(), text);
    QCOMPARE(widget->isEnabled(), enabled);
    QCOMPARE(widget->property("readOnly").toBool(), readOnly);
    QCOMPARE(widget->toolTip(), hint);
    if (kind == u"QLabel"_s || kind == u"QGroupBox"_s)
        QCOMPARE(widget->focusPolicy(), Qt::NoFocus);
}

void Form1Test::window()
{
    Rig rig;
    TForm1& form = rig.form;
    QCOMPARE(form.objectName(), u"Form1"_s);
    QCOMPARE(form.windowTitle(), u"Quellbrook - Tarnquill 出品"_s);
    QCOMPARE(form.size(), QSize(522, 322));
    QCOMPARE(form.minimumSize(), QSize(522, 322));
    QCOMPARE(form.maximumSize(), QSize(522, 322));
    const QPoint offCentre = form.geometry().center() - form.screen()->availableGeometry().center();
    QVERIFY2(offCentre.manhattanLength() <= 1, qPrintable(u"off by %1, %2"_s.arg(offCentre.x()).arg(offCentre.y())));

    const Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));

    // Tahoma at 8 points where the system has it; the Chinese in its Simplified forms always, from
    // Noto Sans CJK SC where that is installed, whatever face the Latin letters come from.
    QCOMPARE(form.font().pointSize(), 8);
    const QStringList installed = QFontDatabase::families();
    if (installed.contains(u"Tahoma"_s, Qt::CaseInsensitive))
        QCOMPARE(FacesDrawing(form.windowTitle().left(10), rig.label2()->font()), QStringList{u"Tahoma"_s});
    const QString chinese = SimplifiedChineseFace();
    QVERIFY(!chinese.isEmpty());
    if (installed.contains(u"Noto Sans CJK SC"_s))
        QCOMPARE(chinese, u"Noto Sans CJK SC"_s);
    QVERIFY(QFontDatabase::writingSystems(chinese).contains(QFontDatabase::SimplifiedChinese));
    QCOMPARE(FacesDrawing(rig.label2()->text(), rig.label2()->font()), QStringList{chinese});
    QCOMPARE(FacesDrawing(rig.button(1)->text(), rig.button(1)->font()), QStringList{chinese});

    QCOMPARE(rig.label2()->palette().color(QPalette::WindowText), QColor(Qt::red));
    QCOMPARE(rig.label2()->alignment(), Qt::AlignCenter);
    QVERIFY(rig.image1()->hasScaledContents());
    QCOMPARE(rig.image1()->cursor().shape(), Qt::PointingHandCursor);
    const QImage banner(kBannerPath);
    QCOMPARE(banner.size(), QSize(145, 57));
    QVERIFY(banner.hasAlphaChannel());
    QCOMPARE(rig.shownImage(), Banner());
    const QImage icon = form.windowIcon().pixmap(48, 48).toImage();
    QCOMPARE(icon.size(), QSize(48, 48));
    QVERIFY(icon.hasAlphaChannel());

    for (int n = 1; n <= 6; ++n) {
        QVERIFY(!rig.button(n)->autoDefault());
        QVERIFY(!rig.button(n)->isDefault());
    }

    QStringList tabOrder;
    QWidget* next = rig.edit(1);
    do {
        if (next->focusPolicy() & Qt::TabFocus)
            tabOrder << next->objectName();
        next = next->nextInFocusChain();
    } while (next != rig.edit(1));
    QCOMPARE(tabOrder, (QStringList{u"Edit1"_s, u"Button1"_s, u"Edit2"_s, u"Button2"_s, u"Edit3"_s, u"Button3"_s,
                                    u"Edit4"_s, u"Button4"_s, u"Edit5"_s, u"Button5"_s, u"Edit6"_s, u"Button6"_s}));

    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(QApplication::focusWidget(), rig.edit(1));
}

void Form1Test::enterAndEscapeStartNothing()
{
    Rig rig;
    rig.edit(1)->setText(rig.shareUrl());
    for (QWidget* focused : {static_cast<QWidget*>(rig.edit(1)), static_cast<QWidget*>(rig.button(1))}) {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            QTest::keyClick(focused, key);
            QVERIFY2(rig.button(1)->isEnabled(), qPrintable(focused->objectName()));
        }
    }
    QTest::qWait(0);
    QVERIFY(rig.host.requests().empty());
}

void Form1Test::fullRun()
{
    Rig rig;
    rig.edit(2)->setText(u"1234"_s);
    rig.fillAddressBoxes();
    const QString typed = u"  "_s + rig.shareUrl() + u" "_s;

    QVERIFY(rig.analyse(typed));
    QCOMPARE(rig.reporter.boxes.size(), 0);
    QCOMPARE(rig.label2()->text(), kSampleStatus);
    const QImage verification = rig.shownImage();
    QVERIFY(!verification.isNull());
    QVERIFY(verification != Banner());
    QVERIFY(rig.workControlsEnabled(true));
    QCOMPARE(rig.edit(2)->text(), QString());
    QCOMPARE(rig.addressBoxes(), QStringList(4, QString()));
    QCOMPARE(rig.edit(1)->text(), typed);                  // only the session keeps the trimmed address
    QCOMPARE(QApplication::focusWidget(), rig.button(1));  // handed back after the action

    const std::string code = rig.fake.lastIssuedCode();
    QVERIFY(!code.empty());
    QVERIFY(rig.extract(QString::fromStdString(code)));
    QCOMPARE(rig.reporter.boxes.size(), 0);
    const std::string& plain = rig.share.plainAddress;
    const QStringList found{
        QString::fromStdString(plain),
        QString::fromStdString("thunder://" + Base64("AA" + plain + "ZZ")),
        QString::fromStdString("qqdl://" + Base64(plain)),
        QString::fromStdString("flashget://" + Base64("[FLASHGET]" + plain + "[FLASHGET]") + "&standin"),
    };
    QCOMPARE(rig.addressBoxes(), found);
    for (int box = 3; box <= 6; ++box)
        QCOMPARE(rig.edit(box)->cursorPosition(), 0);  // long links show their scheme
    QCOMPARE(rig.label2()->text(), kSampleStatus);
    QCOMPARE(rig.shownImage(), verification);
    QVERIFY(rig.workControlsEnabled(true));

    // A wrong code finds no links, and no box loses what it holds.
    QVERIFY(rig.extract(u"wrong"_s));
    QCOMPARE(rig.reporter.boxes.size(), 0);
    QCOMPARE(rig.addressBoxes(), found);
}

void Form1Test::unrecognisedFirstPage()
{
    Rig rig;
    QVERIFY(rig.analyse(rig.url("/file/777")));

    QCOMPARE(rig.label2()->text(), QString::fromUtf8(kAnalysisFailedText.data(), kAnalysisFailedText.size()));
    QCOMPARE(rig.reporter.boxes.size(), 0);
    QVERIFY(rig.workControlsEnabled(false));
    QCOMPARE(rig.shownImage(), Banner());
    QCOMPARE(rig.imageRequests(), 0);
}

void Form1Test::failingFetch()
{
    Rig rig;
    rig.host.on("/randcodeV2.php", [](const RecordedRequest&) { return Reply::Html("no picture here", "image/png"); });
    QVERIFY(rig.analyse(rig.shareUrl()));

    QCOMPARE(rig.reporter.boxes.size(), 1);
    const ShownBox& box = rig.reporter.boxes.front();
    QCOMPARE(box.caption, u"form1_test"_s);
    QVERIFY(!box.text.isEmpty());
    QCOMPARE(box.owner, &rig.form);
    // The status line was set before the image failed; nothing after it happened.
    QCOMPARE(rig.label2()->text(), kSampleStatus);
    QVERIFY(rig.workControlsEnabled(false));
    QCOMPARE(rig.shownImage(), Banner());
    QVERIFY(rig.form.isVisible());
}

void Form1Test::failingSecondAnalysis_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("boxTexts");

    QTest::newRow("HTTP error") << "/file/404" << kSampleStatus << QStringList{u"HTTP/1.1 404 Not Found."_s};
    QTest::newRow("unrecognised page") << "/file/777"
                                       << QString::fromUtf8(kAnalysisFailedText.data(), kAnalysisFailedText.size())
                                       << QStringList{};
}

void Form1Test::failingSecondAnalysis()
{
    QFETCH(QString, path);
    QFETCH(QString, status);
    QFETCH(QStringList, boxTexts);

    Rig rig;
    QVERIFY(rig.analyse(rig.shareUrl()));
    const QImage verification = rig.shownImage();
    rig.edit(2)->setText(u"4321"_s);
    rig.fillAddressBoxes();
    const QStringList filled = rig.addressBoxes();

    QVERIFY(rig.analyse(rig.url(path.toLatin1().constData())));
    QStringList shown;
    for (const ShownBox& box : rig.reporter.boxes)
        shown << box.text;
    QCOMPARE(shown, boxTexts);
    QCOMPARE(rig.label2()->text(), status);
    QVERIFY(rig.workControlsEnabled(true));
    QCOMPARE(rig.edit(2)->text(), u"4321"_s);
    QCOMPARE(rig.addressBoxes(), filled);
    QCOMPARE(rig.shownImage(), verification);
}

void Form1Test::pageWithoutNameAndSize()
{
    Rig rig;
    QVERIFY(rig.analyse(rig.url("/file/888")));
    QCOMPARE(rig.label2()->text(), kPrompt);
    QVERIFY(rig.shownImage() != Banner());
    QVERIFY(rig.workControlsEnabled(true));

    QVERIFY(rig.analyse(rig.shareUrl()));
    QVERIFY(rig.analyse(rig.url("/file/888")));
    QCOMPARE(rig.label2()->text(), kSampleStatus);
    QCOMPARE(rig.imageRequests(), 3);
    QCOMPARE(rig.reporter.boxes.size(), 0);
}

// Markup in a file name or a status line is the server's text, never a picture or a file to load.
void Form1Test::serverTextShownAsItIs()
{
    Rig rig;
    SampleShare share;
    share.fileId = "24681357";
    share.fileName = "<b>粗体</b><img src=':/quellbrook/banner.png'>.zip";
    rig.fake.addShare(share);
    const QString reason = u"<b>Gone</b><img src=\":/quellbrook/banner.png\">"_s;
    rig.host.on("/file/404", [reason](const RecordedRequest&) { return Reply::Status(404, reason.toStdString()); });

    QVERIFY(rig.analyse(QString::fromStdString(rig.fake.shareUrl(share.fileId))));
    const QString status = u"【文件名】:"_s + QString::fromStdString(share.fileName) + u"【文件大小】:12.5 MB "_s;
    QCOMPARE(rig.label2()->text(), status);
    QCOMPARE(rig.label2()->textFormat(), Qt::PlainText);
    // As rich text the label would have drawn the 57-pixel banner; as text it takes one line.
    QVERIFY2(rig.label2()->sizeHint().height() < 57, qPrintable(QString::number(rig.label2()->sizeHint().height())));

    QVERIFY(rig.analyse(rig.url("/file/404")));
    QCOMPARE(rig.reporter.boxes.size(), 1);
    QCOMPARE(rig.reporter.boxes[0].text, u"HTTP/1.1 404 "_s + reason + u'.');
    QCOMPARE(rig.label2()->text(), status);
}

// Past the 32767 characters a QLineEdit keeps by default, up to what an answer can carry.
void Form1Test::longAddressesKeptWhole()
{
    Rig rig;
    SampleShare share;
    share.fileId = "13572468";
    share.plainAddress = "http://127.0.0.1/dl/" + std::string(40000, 'a') + ".zip";
    rig.fake.addShare(share);

    QVERIFY(rig.analyse(QString::fromStdString(rig.fake.shareUrl(share.fileId))));
    QVERIFY(rig.extract(QString::fromStdString(rig.fake.lastIssuedCode())));
    const QString plain = QString::fromStdString(share.plainAddress);
    const QString xuanfeng = QString::fromStdString("qqdl://" + Base64(share.plainAddress));
    QCOMPARE(rig.edit(3)->text(), plain);
    QCOMPARE(rig.edit(5)->text(), xuanfeng);

    QTest::mouseClick(rig.button(3), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), plain);
    QTest::mouseClick(rig.button(5), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), xuanfeng);
    QCOMPARE(rig.opener.opened, (QStringList{plain, xuanfeng}));

    QGuiApplication::clipboard()->setText(plain);
    QTest::mouseDClick(rig.edit(1), Qt::LeftButton);
    QCOMPARE(rig.edit(1)->text(), plain);
}

void Form1Test::copyButtons_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("opened");

    QTest::newRow("plain") << 3 << u"http://127.0.0.1/dl/示例文件.zip"_s << true;
    QTest::newRow("thunder") << 4 << u"thunder://QUFodHRwOi8vZXhhbXBsZS5jb20vYS56aXBaWg=="_s << true;
    QTest::newRow("xuanfeng") << 5 << u"qqdl://aHR0cDovL2V4YW1wbGUuY29tL2EuemlwP3g9MQ=="_s << true;
    QTest::newRow("flashget") << 6 << u"flashget://W0ZMQVNIR0VUXWh0dHA6Ly9hL2JbRkxBU0hHRVRd&standin"_s << true;
    QTest::newRow("https") << 3 << u"https://example.test/a?b=c#d"_s << true;
    QTest::newRow("ftp in capitals") << 3 << u"FTP://files.example.test/pub/a.rar"_s << true;
    QTest::newRow("scheme in mixed case") << 4 << u"ThUnDeR://QUFh"_s << true;
    QTest::newRow("empty box") << 3 << QString() << false;
    QTest::newRow("file") << 3 << u"file:///etc/passwd"_s << false;
    QTest::newRow("smb share") << 4 << u"smb://server/share/setup.exe"_s << false;
    QTest::newRow("bare path") << 5 << u"/usr/bin/xterm"_s << false;
    QTest::newRow("windows path") << 6 << u"C:\\Windows\\notepad.exe"_s << false;
    QTest::newRow("script") << 3 << u"javascript:alert(1)"_s << false;
    QTest::newRow("look-alike scheme") << 3 << u"xhttp://example.test/"_s << false;
    QTest::newRow("scheme alone") << 3 << u"http://"_s << false;
    QTest::newRow("no authority") << 3 << u"http:example.test"_s << false;
    QTest::newRow("blank inside") << 3 << u"http://example.test/a --b"_s << false;
    QTest::newRow("quote inside") << 4 << u"thunder://QUFh\"x"_s << false;
    QTest::newRow("line separator inside") << 3 << u"http://example.test/a\u2028b"_s << false;
    QTest::newRow("direction override inside") << 3 << u"http://example.test/\u202Eexe.txt"_s << false;
    QTest::newRow("tag character inside") << 3 << u"http://example.test/a\U000E0041b"_s << false;
    QTest::newRow("musical format character inside") << 4 << u"thunder://QUFh\U0001D173"_s << false;
    QTest::newRow("lone surrogate inside") << 5 << u"qqdl://QUFh"_s + QChar(0xD834) + u"x"_s << false;
}

void Form1Test::copyButtons()
{
    QFETCH(int, button);
    QFETCH(QString, text);
    QFETCH(bool, opened);

    Rig rig;
    QVERIFY(rig.analyse(rig.shareUrl()));
    QGuiApplication::clipboard()->setText(u"something else"_s);
    rig.edit(button)->setText(text);
    QTest::mouseClick(rig.button(button), Qt::LeftButton);

    QCOMPARE(QGuiApplication::clipboard()->text(), text);
    QCOMPARE(rig.opener.opened, opened ? QStringList{text} : QStringList{});
    QCOMPARE(rig.reporter.boxes.size(), 0);
}

// A share on a public host whose links lead to the user's own machine (the sample's plain address
// is on 127.0.0.1): the browser or manager would send the request the tool itself refuses, so the
// buttons copy and say why they opened nothing. An address elsewhere still opens.
void Form1Test::copyButtonsOpenNothingOnTheUsersMachine()
{
    Rig rig(true);
    QVERIFY(rig.analyse(rig.shareUrl()));
    QVERIFY(rig.extract(QString::fromStdString(rig.fake.lastIssuedCode())));
    const QStringList found = rig.addressBoxes();
    QVERIFY(!found.contains(QString()));

    for (int button = 3; button <= 6; ++button) {
        rig.label2()->setText(QString());
        QTest::mouseClick(rig.button(button), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), found[button - 3]);
        QCOMPARE(rig.label2()->text(), u"已复制；未打开：地址指向本机或局域网"_s);
    }
    QCOMPARE(rig.opener.opened, QStringList{});

    rig.edit(3)->setText(u"http://files.example.test/a.zip"_s);
    QTest::mouseClick(rig.button(3), Qt::LeftButton);
    QCOMPARE(rig.opener.opened, QStringList{u"http://files.example.test/a.zip"_s});
    QCOMPARE(rig.reporter.boxes.size(), 0);
}

void Form1Test::paste_data()
{
    QTest::addColumn<QString>("clipboardHolds");
    QTest::addColumn<QString>("pasted");

    QTest::newRow("text") << "text" << u" http://127.0.0.1/file/12345678 "_s;
    QTest::newRow("a picture") << "picture" << QString();
    QTest::newRow("nothing") << "nothing" << QString();
}

void Form1Test::paste()
{
    QFETCH(QString, clipboardHolds);
    QFETCH(QString, pasted);

    Rig rig;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    if (clipboardHolds == u"text"_s)
        clipboard->setText(pasted);
    if (clipboardHolds == u"picture"_s)
        clipboard->setImage(Banner());
    rig.edit(1)->setText(u"typed before"_s);

    QTest::mouseDClick(rig.edit(1), Qt::LeftButton);
    QCOMPARE(rig.edit(1)->text(), pasted);
    QVERIFY(rig.button(1)->isEnabled());  // no analysis started
    QTest::qWait(0);
    QVERIFY(rig.host.requests().empty());
}

void Form1Test::bannerClick_data()
{
    QTest::addColumn<bool>("afterAnalysis");
    QTest::newRow("banner shown") << false;
    QTest::newRow("verification image shown") << true;
}

void Form1Test::bannerClick()
{
    QFETCH(bool, afterAnalysis);

    Rig rig;
    if (afterAnalysis)
        QVERIFY(rig.analyse(rig.shareUrl()));
    QTest::mouseClick(rig.image1(), Qt::LeftButton);
    QCOMPARE(rig.opener.opened, QStringList{QString::fromUtf8(build::kSiteAddress)});
}

void Form1Test::closingDuringStalledFetch()
{
    Rig rig;
    QVERIFY(rig.analyse(rig.shareUrl()));
    rig.host.on("/randcodeV2.php", [](const RecordedRequest&) { return Reply::NeverAnswer(); });
    const int before = rig.imageRequests();

    QTest::mouseClick(rig.button(1), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return rig.imageRequests() > before; }, kActionPatienceMs));
    // While the host keeps silent: neither action can start, the rest of the window stays usable.
    QVERIFY(!rig.button(1)->isEnabled());
    QVERIFY(!rig.button(2)->isEnabled());
    QVERIFY(rig.edit(2)->isEnabled() && rig.button(3)->isEnabled());
    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);

    QVERIFY(rig.form.close());
    QVERIFY(!rig.form.isVisible());
    QVERIFY(rig.finished());  // the 60 s stall limit is far off: only the cancel ends it this soon
    QVERIFY(!QGuiApplication::overrideCursor());
    QCOMPARE(rig.reporter.boxes.size(), 0);
    QVERIFY(rig.button(2)->isEnabled());
}

void Form1Test::cancelledActionShowsNoBox_data()
{
    QTest::addColumn<QString>("silentPath");
    QTest::newRow("analysis") << "/file/13572468";
    QTest::newRow("verification image") << "/randcodeV2.php";
    QTest::newRow("extraction") << "/guest_loginV2.php";
}

// A cancel that does not come from closing the window: the open window still shows no box for it.
void Form1Test::cancelledActionShowsNoBox()
{
    QFETCH(QString, silentPath);

    Rig rig;
    QVERIFY(rig.analyse(rig.shareUrl()));
    rig.host.on(silentPath.toStdString(), [](const RecordedRequest&) { return Reply::NeverAnswer(); });
    const std::size_t before = rig.host.requests().size();
    if (silentPath == u"/guest_loginV2.php"_s) {
        rig.edit(2)->setText(u"1234"_s);
        QTest::mouseClick(rig.button(2), Qt::LeftButton);
    } else {
        rig.edit(1)->setText(silentPath == u"/randcodeV2.php"_s ? rig.shareUrl() : rig.url("/file/13572468"));
        QTest::mouseClick(rig.button(1), Qt::LeftButton);
    }
    QVERIFY(QTest::qWaitFor(
        [&] {
            const auto requests = rig.host.requests();
            return requests.size() > before && requests.back().path == silentPath.toStdString();
        },
        kActionPatienceMs));
    QVERIFY(!rig.button(1)->isEnabled());

    rig.session.Cancel();
    QVERIFY(rig.finished());
    QCOMPARE(rig.reporter.boxes.size(), 0);
    QVERIFY(rig.form.isVisible());
    QVERIFY(!QGuiApplication::overrideCursor());
}

QTEST_MAIN(Form1Test)
#include "form1_test.moc"
