// The start-up benchmark's yardstick: the least a Qt Widgets program needs to show a window of the
// tool's size with the tool's Chinese texts in the tool's font, so the font's loading and shaping
// weigh on both sides of the comparison.
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QStringList>
#include <QWidget>

#include "ui/window_font.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setFont(quellbrook::WindowFont());
    window.setFixedSize(522, 322);
    window.setWindowTitle(QStringLiteral("Quellbrook - Tarnquill 出品"));
    const QStringList texts = {
        QStringLiteral("提取"),           QStringLiteral("城通网盘下载页面地址："),
        QStringLiteral("分析"),           QStringLiteral("请输入下载页面地址，再分析！"),
        QStringLiteral("验证码："),       QStringLiteral("输入验证码："),
        QStringLiteral("提取地址"),       QStringLiteral("地址"),
        QStringLiteral("普通下载地址："), QStringLiteral("迅雷下载地址："),
        QStringLiteral("旋风下载地址："), QStringLiteral("快车下载地址："),
        QStringLiteral("复制并下载"),     QStringLiteral("复制并下载"),
        QStringLiteral("复制并下载"),     QStringLiteral("复制并下载"),
    };
    auto* layout = new QGridLayout(&window);
    for (int i = 0; i < texts.size(); ++i)
        layout->addWidget(new QLabel(texts[i], &window), i / 2, i % 2);
    window.show();
    return QApplication::exec();
}
