#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "ui/desktop_opener.h"
#include "ui/failure_report.h"

namespace quellbrook::testing_support {

struct ShownBox {
    QPointer<QWidget> owner;
    QString caption;
    QString text;
};

// Keeps each error box instead of showing it, so no test waits on a modal dialog.
class RecordingReporter final : public ErrorReporter {
public:
    QList<ShownBox> boxes;

protected:
    void ShowBox(QWidget* owner, const QString& caption, const QString& text) override
    {
        boxes.append({owner, caption, text});
    }
};

// Keeps what would have reached the desktop; nothing is ever started.
class RecordingOpener final : public DesktopOpener {
public:
    QStringList opened;

    void Open(const QString& address) override { opened.append(address); }
};

}  // namespace quellbrook::testing_support
