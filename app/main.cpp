#include <QApplication>
#include <QString>

#include "quellbrook/build_settings.h"
#include "ui/assets.h"
#include "ui/desktop_opener.h"
#include "ui/failure_report.h"
#include "ui/tform1.h"
#include "workflow/extraction_session.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tarnquill"));
    QApplication::setApplicationVersion(QStringLiteral(QUELLBROOK_FILE_VERSION));
    // Qt has one version slot; the product version rides on the application object and in the
    // installed .desktop file.
    app.setProperty("productVersion", QStringLiteral(QUELLBROOK_PRODUCT_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("quellbrook"));
    QApplication::setWindowIcon(quellbrook::ProgramIcon());

    quellbrook::ExtractionSession session(quellbrook::build::kFileHostServer);
    quellbrook::MessageBoxReporter reporter;
    quellbrook::SystemDesktopOpener opener;
    quellbrook::TForm1 Form1(session, reporter, opener);
    Form1.show();
    return QApplication::exec();
}
