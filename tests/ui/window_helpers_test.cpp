// The pure pieces behind the window: failure texts, the error box's caption, pictures to images.
#include <optional>
#include <stdexcept>

#include <QApplication>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "tests/ui/drawn_faces.h"
#include "tests/ui/recording_seams.h"
#include "ui/assets.h"
#include "ui/failure_report.h"
#include "ui/picture_image.h"
#include "ui/platform/simplified_chinese_face.h"
#include "ui/window_font.h"
#include "workflow/workflow_error.h"

using namespace quellbrook;
using namespace Qt::StringLiterals;
using quellbrook::testing_support::FacesDrawing;
using quellbrook::testing_support::RecordingReporter;

class WindowHelpersTest : public QObject {
    Q_OBJECT

private slots:
    void failureText_data();
    void failureText();
    void applicationTitle_data();
    void applicationTitle();
    void reportFailureComposesTheBox();
    void messageBoxShowsTheTextAsItIs();
    void failureMessageOfRaisedFailures();
    void onlyACancelledWorkflowErrorIsACancellation();
    void pictureBecomesIndependentImage();
    void inconsistentPictureGivesNullImage();
    void systemsSimplifiedChineseFaceWritesIt();
    void windowDrawsItsChineseInSimplifiedForms();
};

void WindowHelpersTest::failureText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("latin letter") << "Connection refused"
                                  << "Connection refused.";
    QTest::newRow("ends in full stop") << "Done."
                                       << "Done.";
    QTest::newRow("ends in space") << "HTTP/1.1 404 Not Found "
                                   << "HTTP/1.1 404 Not Found ";
    QTest::newRow("ends in hyphen, below the stop") << "cut-"
                                                    << "cut-";
    QTest::newRow("ends in slash, just above the stop") << "http://a/"
                                                        << "http://a/.";
    QTest::newRow("chinese character") << u"验证码错误"_s << u"验证码错误."_s;
    QTest::newRow("ideographic full stop") << u"失败。"_s << u"失败。."_s;
    QTest::newRow("outside the basic plane") << u"图片𝟘"_s << u"图片𝟘."_s;
}

void WindowHelpersTest::failureText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(FailureText(message), shown);
}

void WindowHelpersTest::applicationTitle_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");

    QTest::newRow("installed") << "/usr/bin/quellbrook"
                               << "quellbrook";
    QTest::newRow("first character kept") << "/opt/QuellBrook"
                                          << "Quellbrook";
    QTest::newRow("cut at first dot") << "/tmp/Quellbrook.Debug.bin"
                                      << "Quellbrook";
    QTest::newRow("dots in the folder do not count") << "/home/a.b/TOOL"
                                                     << "Tool";
    QTest::newRow("non-latin") << u"/x/ÄPFEL.exe"_s << u"Äpfel"_s;
    QTest::newRow("starts with a dot") << "/x/.hidden"
                                       << "";
}

void WindowHelpersTest::applicationTitle()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(ApplicationTitle(path), title);
}

void WindowHelpersTest::reportFailureComposesTheBox()
{
    RecordingReporter reporter;
    QWidget owner;
    reporter.ReportFailure(&owner, u"无法连接"_s);

    QCOMPARE(reporter.boxes.size(), 1);
    QCOMPARE(reporter.boxes[0].owner, &owner);  // no window is active
    QCOMPARE(reporter.boxes[0].caption, u"window_helpers_test"_s);
    QCOMPARE(reporter.boxes[0].text, u"无法连接."_s);
}

// The real box, read while it is open and then closed with its OK button.
void WindowHelpersTest::messageBoxShowsTheTextAsItIs()
{
    LoadAssets();
    const QString statusLine = u"HTTP/1.1 404 <b>Gone</b><img src=\":/quellbrook/banner.png\">"_s;
    struct Seen {
        QString text;
        Qt::TextFormat format = Qt::AutoText;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString labelText;
        Qt::TextFormat labelFormat = Qt::AutoText;
        int labelHeight = 0;
        // The same words in a label of the same font, read as plain text and as rich text.
        int plainLabelHeight = 0;
        int richLabelHeight = 0;
        int buttons = 0;
        // The faces the label draws Chinese from.
        QStringList chineseFaces;
    };
    std::optional<Seen> seen;
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible())
                continue;
            const auto* label = box->findChild<QLabel*>(u"qt_msgbox_label"_s);
            // At the width the box gave its label, as the box lays it out.
            const auto heightOf = [label](const QLabel& shown) {
                const int height = shown.heightForWidth(label->width());
                return height >= 0 ? height : shown.sizeHint().height();
            };
            const auto heightAs = [label, &heightOf](Qt::TextFormat format) {
                QLabel reference;
                reference.setFont(label->font());
                reference.setWordWrap(label->wordWrap());
                reference.setTextFormat(format);
                reference.setText(label->text());
                return heightOf(reference);
            };
            seen = Seen{box->text(),
                        box->textFormat(),
                        box->icon(),
                        label ? label->text() : QString(),
                        label ? label->textFormat() : Qt::AutoText,
                        label ? heightOf(*label) : 0,
                        label ? heightAs(Qt::PlainText) : 0,
                        label ? heightAs(Qt::RichText) : 0,
                        static_cast<int>(box->buttons().size()),
                        label ? FacesDrawing(u"验证码错误"_s, label->font()) : QStringList()};
            box->button(QMessageBox::Ok)->click();
            return;
        }
    });
    poll.start();

    MessageBoxReporter reporter;
    QWidget owner;
    reporter.ReportFailure(&owner, statusLine);
    poll.stop();

    QVERIFY(seen);
    QCOMPARE(seen->text, statusLine + u'.');
    QCOMPARE(seen->format, Qt::PlainText);
    QCOMPARE(seen->icon, QMessageBox::Critical);
    QCOMPARE(seen->buttons, 1);
    QCOMPARE(seen->labelText, statusLine + u'.');
    QCOMPARE(seen->labelFormat, Qt::PlainText);
    // As rich text the label would have drawn the 57-pixel banner in place of the tags; it is laid
    // out as the plain words are, in whatever font the system gives it.
    QVERIFY(seen->plainLabelHeight != seen->richLabelHeight);
    QCOMPARE(seen->labelHeight, seen->plainLabelHeight);
    // A failure's Chinese in the window's Simplified Chinese face, as in the window itself.
    QCOMPARE(seen->chineseFaces, QStringList{SimplifiedChineseFace()});
}

void WindowHelpersTest::failureMessageOfRaisedFailures()
{
    QCOMPARE(FailureMessage(std::make_exception_ptr(WorkflowError(ErrorKind::BadImage, "图片解码失败"))),
             u"图片解码失败"_s);
    QCOMPARE(FailureMessage(std::make_exception_ptr(std::runtime_error("disk full"))), u"disk full"_s);
    QCOMPARE(FailureMessage(std::make_exception_ptr(42)), QString());
}

void WindowHelpersTest::onlyACancelledWorkflowErrorIsACancellation()
{
    QVERIFY(IsCancellation(std::make_exception_ptr(WorkflowError(ErrorKind::Cancelled, "The request was cancelled"))));
    for (ErrorKind kind : {ErrorKind::ConnectTimeout, ErrorKind::Stalled, ErrorKind::Network, ErrorKind::Internal})
        QVERIFY(!IsCancellation(std::make_exception_ptr(WorkflowError(kind, "cancelled"))));
    QVERIFY(!IsCancellation(std::make_exception_ptr(std::runtime_error("cancelled"))));
    QVERIFY(!IsCancellation(std::make_exception_ptr(42)));
    QVERIFY(!IsCancellation(nullptr));
}

void WindowHelpersTest::pictureBecomesIndependentImage()
{
    Picture picture{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
    const QImage image = ToImage(picture);
    picture.rgba.assign(picture.rgba.size(), 0);

    QCOMPARE(image.size(), QSize(2, 1));
    QCOMPARE(image.format(), QImage::Format_RGBA8888);
    QCOMPARE(image.pixelColor(0, 0), QColor(255, 0, 0, 255));
    QCOMPARE(image.pixelColor(1, 0), QColor(0, 0, 255, 128));
}

void WindowHelpersTest::inconsistentPictureGivesNullImage()
{
    QVERIFY(ToImage(Picture{}).isNull());
    QVERIFY(ToImage(Picture{3, 3, std::vector<std::uint8_t>(35)}).isNull());
}

void WindowHelpersTest::systemsSimplifiedChineseFaceWritesIt()
{
    // Asked for the language, not the locale's: the test runs under C, where a plain request for
    // sans would give a Latin face.
    const QString face = SystemSimplifiedChineseFace();
    QVERIFY(QFontDatabase::writingSystems(face).contains(QFontDatabase::SimplifiedChinese));
#ifndef Q_OS_WIN
    // fonts-noto-cjk tells fontconfig to prefer its SC face for zh-cn, over its HK, TC, JP and KR.
    // Windows' font mapper knows no such preference: under Wine, given the same Noto collection,
    // it answers GB2312 with the JP face, which is why the window asks for the SC face by name.
    if (QFontDatabase::families().contains(u"Noto Sans CJK SC"_s))
        QCOMPARE(face, u"Noto Sans CJK SC"_s);
#endif
}

// The window's own choice, on every platform: form1_test shows it in the whole window, but the
// stand-in host it needs is not built for Windows, so here the font is taken as the window sets it.
void WindowHelpersTest::windowDrawsItsChineseInSimplifiedForms()
{
    const QString chinese = SimplifiedChineseFace();
    QVERIFY(!chinese.isEmpty());
    QVERIFY(QFontDatabase::writingSystems(chinese).contains(QFontDatabase::SimplifiedChinese));
    if (QFontDatabase::families().contains(u"Noto Sans CJK SC"_s))
        QCOMPARE(chinese, u"Noto Sans CJK SC"_s);
    // The window's buttons and labels, in the font it gives itself.
    QCOMPARE(FacesDrawing(u"分析提取地址复制并下载"_s, WindowFont()), QStringList{chinese});
}

QTEST_MAIN(WindowHelpersTest)
#include "window_helpers_test.moc"
