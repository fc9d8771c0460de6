#pragma once

#include <exception>
#include <memory>

#include <QPointer>
#include <QWidget>

#include "ui/background_call.h"
#include "workflow/address_extraction.h"
#include "workflow/picture.h"
#include "workflow/share_page.h"

class QLineEdit;

namespace Ui {
class TForm1;
}

namespace quellbrook {

class DesktopOpener;
class ErrorReporter;
class ExtractionSession;

// The tool's one window. "分析" and "提取地址" drive the session on a worker thread, one call at a
// time, and apply what comes back here on the window's thread; the copy buttons, the paste and the
// banner touch only the clipboard and the desktop. The session, the reporter and the opener must
// outlive the window.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    TForm1(ExtractionSession& session, ErrorReporter& reporter, DesktopOpener& opener, QWidget* parent = nullptr);
    ~TForm1() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Edit1DblClick();
    void Image1Click();

    void AnalysisDone(Outcome<SharePageInfo> outcome);
    void VerificationImageDone(Outcome<Picture> outcome);
    void ExtractionDone(Outcome<DownloadAddresses> outcome);

    template <typename Work, typename Done>
    void RunInBackground(Work work, Done done);
    void BeginAction();
    void EndAction(const std::exception_ptr& failure = nullptr);
    void UpdateActionButtons();
    void CopyAndOpen(const QLineEdit& box);

    std::unique_ptr<Ui::TForm1> ui_;
    ExtractionSession& session_;
    ErrorReporter& reporter_;
    DesktopOpener& opener_;

    bool imageShown_ = false;  // the code box and the extract and copy buttons are in use from then on
    bool busy_ = false;
    bool closing_ = false;  // no further step of an action starts once the window is closed
    QPointer<QWidget> focusBeforeAction_;
    QPointer<QWidget> focusDuringAction_;

    // Last, so it is the first to go: the call in flight still uses the session.
    BackgroundCall worker_{this};
};

}  // namespace quellbrook
