// Draws the README's picture of the window after an extraction: runs the real window against the
// fake file host in this process, fills in the read code, and saves what the window shows.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <cstdio>
#include <functional>

#include "standin/fake_file_host.h"
#include "standin/stand_in_host.h"
#include "ui/desktop_opener.h"
#include "ui/failure_report.h"
#include "ui/tform1.h"
#include "workflow/extraction_session.h"

namespace {

class PrintingReporter final : public quellbrook::ErrorReporter {
protected:
    void ShowBox(QWidget*, const QString& caption, const QString& text) override
    {
        std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
    }
};

class NoOpener final : public quellbrook::DesktopOpener {
public:
    void Open(const QString&) override {}
};

bool WaitFor(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 10'000)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QString output = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshot.png");

    quellbrook::standin::StandInHost host;
    quellbrook::standin::FakeFileHost fileHost(host, 2026u);
    // The plain address carries the host's own port, as the demo host hands it out.
    quellbrook::standin::SampleShare share;
    share.plainAddress = host.url("/dl/" + share.fileName);
    fileHost.addShare(share);

    quellbrook::ExtractionSession session(host.url());
    PrintingReporter reporter;
    NoOpener opener;
    quellbrook::TForm1 Form1(session, reporter, opener);
    Form1.show();

    auto* edit1 = Form1.findChild<QLineEdit*>(QStringLiteral("Edit1"));
    auto* edit2 = Form1.findChild<QLineEdit*>(QStringLiteral("Edit2"));
    auto* edit3 = Form1.findChild<QLineEdit*>(QStringLiteral("Edit3"));
    auto* button1 = Form1.findChild<QPushButton*>(QStringLiteral("Button1"));
    auto* button2 = Form1.findChild<QPushButton*>(QStringLiteral("Button2"));

    edit1->setText(QString::fromStdString(fileHost.shareUrl("12345678")));
    button1->click();
    if (!WaitFor([&] { return button2->isEnabled(); }))
        return 1;
    edit2->setText(QString::fromStdString(fileHost.lastIssuedCode()));
    button2->click();
    if (!WaitFor([&] { return !edit3->text().isEmpty() && button1->isEnabled(); }))
        return 1;

    if (!Form1.grab().save(output))
        return 1;
    std::printf("%s\n", qPrintable(output));
    return 0;
}
