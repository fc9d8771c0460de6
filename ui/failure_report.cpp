#include "ui/failure_report.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

#include "ui/window_font.h"
#include "workflow/workflow_error.h"

namespace quellbrook {

QString FailureText(const QString& message)
{
    if (message.isEmpty() || message.back() <= QChar(u'.'))
        return message;
    return message + u'.';
}

QString ApplicationTitle(const QString& executablePath)
{
    QString name = QFileInfo(executablePath).fileName().section(u'.', 0, 0);
    if (name.isEmpty())
        return name;
    const qsizetype first = name.front().isHighSurrogate() && name.size() > 1 ? 2 : 1;
    return name.left(first) + name.mid(first).toLower();
}

QString FailureMessage(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return {};
    }
}

bool IsCancellation(const std::exception_ptr& failure)
{
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const WorkflowError& e) {
        return e.kind() == ErrorKind::Cancelled;
    } catch (...) {
        return false;
    }
}

void ErrorReporter::ReportFailure(QWidget* owner, const QString& message)
{
    QWidget* active = QApplication::activeWindow();
    ShowBox(active ? active : owner, ApplicationTitle(QCoreApplication::applicationFilePath()), FailureText(message));
}

void MessageBoxReporter::ShowBox(QWidget* owner, const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, owner);
    // The text may carry the server's status line; as rich text a tag in it would load files.
    box.setTextFormat(Qt::PlainText);
    // The system's font for boxes, whose Chinese would otherwise come from whichever face Qt
    // falls back on: under Wine a mathematical one, on a Linux with only the CJK fonts the Hong
    // Kong one.
    box.setFont(WithSimplifiedChinese(box.font()));
    box.exec();
}

}  // namespace quellbrook
