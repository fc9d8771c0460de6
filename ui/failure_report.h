#pragma once

#include <exception>

#include <QString>

class QWidget;

namespace quellbrook {

// The message with a full stop added, unless it is empty or already ends in "." or anything
// coded below it (a space, a comma, a hyphen...).
QString FailureText(const QString& message);

// The title the program goes by in its error boxes: the executable's file name up to its first
// ".", every character after the first in lower case.
QString ApplicationTitle(const QString& executablePath);

// What a raised failure says, as UTF-8 text from the workflow.
QString FailureMessage(const std::exception_ptr& failure);

// Whether the failure is an action stopped on request, which the user needs no box about.
bool IsCancellation(const std::exception_ptr& failure);

// The one way a failing action reaches the user. Tests override ShowBox to read the box instead
// of blocking on it.
class ErrorReporter {
public:
    virtual ~ErrorReporter() = default;

    void ReportFailure(QWidget* owner, const QString& message);

protected:
    virtual void ShowBox(QWidget* owner, const QString& caption, const QString& text) = 0;
};

// A modal box with the error icon and one OK button.
class MessageBoxReporter final : public ErrorReporter {
protected:
    void ShowBox(QWidget* owner, const QString& caption, const QString& text) override;
};

}  // namespace quellbrook
