#include "ui/tform1.h"

#include <limits>
#include <string>
#include <utility>

#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QStyle>

#include "quellbrook/build_settings.h"
#include "ui/assets.h"
#include "ui/desktop_opener.h"
#include "ui/failure_report.h"
#include "ui/picture_image.h"
#include "ui/window_font.h"
#include "workflow/extraction_session.h"
#include "workflow/transfer_limits.h"

// Made by uic from TForm1.ui.
#include "ui_TForm1.h"

namespace quellbrook {
namespace {

bool IsLeftButton(const QEvent* event) { return static_cast<const QMouseEvent*>(event)->button() == Qt::LeftButton; }

// A long address shows from its start, where its scheme tells what it is.
void ShowAddress(QLineEdit& box, const std::string& address)
{
    box.setText(QString::fromStdString(address));
    box.setCursorPosition(0);
}

// QLineEdit cuts its text at 32767 characters unless told otherwise. An address is never longer
// than the answer that carried it, since no character decodes from less than one byte.
constexpr int kLongestBoxText = static_cast<int>(kBodyCap);
static_assert(kBodyCap <= static_cast<std::size_t>(std::numeric_limits<int>::max()));

}  // namespace

TForm1::TForm1(ExtractionSession& session, ErrorReporter& reporter, DesktopOpener& opener, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()), session_(session), reporter_(reporter), opener_(opener)
{
    LoadAssets();
    setFont(WindowFont());
    ui_->setupUi(this);
    // No maximise button: the layout is fixed in pixels.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
    }

    for (QLineEdit* box : {ui_->Edit1, ui_->Edit2, ui_->Edit3, ui_->Edit4, ui_->Edit5, ui_->Edit6})
        box->setMaxLength(kLongestBoxText);

    connect(ui_->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(ui_->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(ui_->Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(ui_->Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(ui_->Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    connect(ui_->Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
    ui_->Edit1->installEventFilter(this);
    ui_->Image1->installEventFilter(this);
    ui_->Edit1->setFocus();
}

TForm1::~TForm1()
{
    if (!busy_)
        return;
    // Destroyed mid-action without a close first: the worker is joined right after this.
    session_.Cancel();
    QGuiApplication::restoreOverrideCursor();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui_->Edit1 && event->type() == QEvent::MouseButtonDblClick && IsLeftButton(event)) {
        Edit1DblClick();
        return true;
    }
    // Mouse grab sends the release to the widget that saw the press, so a release inside the
    // banner is a click on it.
    if (watched == ui_->Image1 && event->type() == QEvent::MouseButtonRelease && IsLeftButton(event) &&
        ui_->Image1->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
        Image1Click();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    closing_ = true;
    // The transfer in flight ends at its next progress tick, so the program can exit at once.
    if (busy_)
        session_.Cancel();
    QWidget::closeEvent(event);
}

void TForm1::Button1Click()
{
    if (busy_)
        return;
    BeginAction();
    RunInBackground([this, typed = ui_->Edit1->text().toStdString()] { return session_.Analyse(typed); },
                    [this](Outcome<SharePageInfo> outcome) { AnalysisDone(std::move(outcome)); });
}

void TForm1::AnalysisDone(Outcome<SharePageInfo> outcome)
{
    if (closing_ || outcome.failure)
        return EndAction(outcome.failure);
    const SharePageInfo& info = *outcome.value;
    if (info.statusText)
        ui_->Label2->setText(QString::fromStdString(*info.statusText));
    if (!info.recognised)
        return EndAction();
    RunInBackground([this] { return session_.FetchVerificationImage(); },
                    [this](Outcome<Picture> next) { VerificationImageDone(std::move(next)); });
}

void TForm1::VerificationImageDone(Outcome<Picture> outcome)
{
    if (closing_ || outcome.failure)
        return EndAction(outcome.failure);
    ui_->Image1->setPixmap(QPixmap::fromImage(ToImage(*outcome.value)));

    ui_->Edit2->setEnabled(true);
    imageShown_ = true;  // Button2 follows once the action ends
    ui_->Button3->setEnabled(true);
    ui_->Button4->setEnabled(true);
    ui_->Button5->setEnabled(true);
    ui_->Button6->setEnabled(true);

    ui_->Edit2->clear();
    ui_->Edit3->clear();
    ui_->Edit4->clear();
    ui_->Edit5->clear();
    ui_->Edit6->clear();
    EndAction();
}

void TForm1::Button2Click()
{
    if (busy_)
        return;
    BeginAction();
    RunInBackground([this, typed = ui_->Edit2->text().toStdString()] { return session_.ExtractAddresses(typed); },
                    [this](Outcome<DownloadAddresses> outcome) { ExtractionDone(std::move(outcome)); });
}

void TForm1::ExtractionDone(Outcome<DownloadAddresses> outcome)
{
    if (closing_ || outcome.failure)
        return EndAction(outcome.failure);
    const DownloadAddresses& found = *outcome.value;
    if (found.xuanfeng)
        ShowAddress(*ui_->Edit5, *found.xuanfeng);
    if (found.plain)
        ShowAddress(*ui_->Edit3, *found.plain);
    if (found.thunder)
        ShowAddress(*ui_->Edit4, *found.thunder);
    if (found.flashget)
        ShowAddress(*ui_->Edit6, *found.flashget);
    EndAction();
}

void TForm1::Button3Click() { CopyAndOpen(*ui_->Edit3); }

void TForm1::Button4Click() { CopyAndOpen(*ui_->Edit4); }

void TForm1::Button5Click() { CopyAndOpen(*ui_->Edit5); }

void TForm1::Button6Click() { CopyAndOpen(*ui_->Edit6); }

void TForm1::CopyAndOpen(const QLineEdit& box)
{
    QGuiApplication::clipboard()->setText(box.text());
    // The text comes from the file host: only web and download-manager addresses go further.
    const QString address = box.text();
    if (!IsOpenableAddress(address))
        return;
    // The browser or download manager would send the request the tool itself refuses.
    if (!session_.handOffRule().AllowsOpening(address.toStdString())) {
        ui_->Label2->setText(QStringLiteral("已复制；未打开：地址指向本机或局域网"));
        return;
    }
    opener_.Open(address);
}

void TForm1::Edit1DblClick() { ui_->Edit1->setText(QGuiApplication::clipboard()->text()); }

void TForm1::Image1Click() { opener_.Open(QString::fromUtf8(build::kSiteAddress)); }

template <typename Work, typename Done>
void TForm1::RunInBackground(Work work, Done done)
{
    try {
        worker_.Start(std::move(work), std::move(done));
    } catch (...) {
        EndAction(std::current_exception());
    }
}

void TForm1::BeginAction()
{
    busy_ = true;
    focusBeforeAction_ = focusWidget();
    UpdateActionButtons();
    // Disabling a focused button moves the focus on; remember where, to hand it back afterwards.
    focusDuringAction_ = focusWidget();
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
}

void TForm1::EndAction(const std::exception_ptr& failure)
{
    QGuiApplication::restoreOverrideCursor();
    busy_ = false;
    UpdateActionButtons();
    if (focusBeforeAction_ && focusBeforeAction_ != focusDuringAction_ && focusWidget() == focusDuringAction_ &&
        focusBeforeAction_->isEnabled()) {
        focusBeforeAction_->setFocus();
    }
    if (failure && !IsCancellation(failure))
        reporter_.ReportFailure(this, FailureMessage(failure));
}

void TForm1::UpdateActionButtons()
{
    ui_->Button1->setEnabled(!busy_);
    ui_->Button2->setEnabled(imageShown_ && !busy_);
}

}  // namespace quellbrook
