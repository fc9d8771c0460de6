// Draws a terminal screen captured by `tmux capture-pane -e -p` as a PNG, cell by cell, for the
// README: text in a monospaced font (CJK characters two cells wide), chafa's block symbols as
// exact rectangles, and the captured colours (SGR 0, 7, 27, 39, 49, 38/48 with ;5; or ;2;).
//     quellbrook-terminal-png CAPTURE.txt OUT.png
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStringList>

#include <cstdio>

namespace {

constexpr int kCellWidth = 9;
constexpr int kCellHeight = 18;
const QColor kDefaultForeground(230, 230, 230);
const QColor kDefaultBackground(24, 24, 24);

struct Style {
    QColor foreground = kDefaultForeground;
    QColor background = kDefaultBackground;
    bool inverse = false;
};

QColor Indexed(int n)
{
    static const QColor kBase[16] = {{0, 0, 0},       {205, 0, 0},   {0, 205, 0},   {205, 205, 0},
                                     {0, 0, 238},     {205, 0, 205}, {0, 205, 205}, {229, 229, 229},
                                     {127, 127, 127}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                     {92, 92, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    if (n < 16)
        return kBase[n];
    if (n < 232) {
        n -= 16;
        auto level = [](int v) { return v == 0 ? 0 : 55 + v * 40; };
        return QColor(level(n / 36), level(n / 6 % 6), level(n % 6));
    }
    const int grey = 8 + (n - 232) * 10;
    return QColor(grey, grey, grey);
}

void ApplySgr(const QString& parameters, Style& style)
{
    const QStringList parts = parameters.isEmpty() ? QStringList{"0"} : parameters.split(';');
    for (int i = 0; i < parts.size(); ++i) {
        const int code = parts[i].toInt();
        if (code == 0) {
            style = Style{};
        } else if (code == 7) {
            style.inverse = true;
        } else if (code == 27) {
            style.inverse = false;
        } else if (code == 39) {
            style.foreground = kDefaultForeground;
        } else if (code == 49) {
            style.background = kDefaultBackground;
        } else if ((code == 38 || code == 48) && i + 1 < parts.size()) {
            QColor colour;
            if (parts[i + 1] == "5" && i + 2 < parts.size()) {
                colour = Indexed(parts[i + 2].toInt());
                i += 2;
            } else if (parts[i + 1] == "2" && i + 4 < parts.size()) {
                colour = QColor(parts[i + 2].toInt(), parts[i + 3].toInt(), parts[i + 4].toInt());
                i += 4;
            }
            (code == 38 ? style.foreground : style.background) = colour;
        } else if (code >= 30 && code <= 37) {
            style.foreground = Indexed(code - 30);
        } else if (code >= 40 && code <= 47) {
            style.background = Indexed(code - 40);
        }
    }
}

bool IsWide(char32_t c)
{
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6);
}

// The part of the cell a block element covers, in eighths of the cell; false when not one.
bool BlockRects(char32_t c, QList<QRectF>& rects)
{
    const qreal w = kCellWidth, h = kCellHeight;
    if (c == 0x2580) {
        rects << QRectF(0, 0, w, h / 2);
    } else if (c >= 0x2581 && c <= 0x2588) {
        const qreal part = h * (c - 0x2580) / 8;
        rects << QRectF(0, h - part, w, part);
    } else if (c >= 0x2589 && c <= 0x258F) {
        rects << QRectF(0, 0, w * (0x2590 - c) / 8, h);
    } else if (c == 0x2590) {
        rects << QRectF(w / 2, 0, w / 2, h);
    } else if (c == 0x2594) {
        rects << QRectF(0, 0, w, h / 8);
    } else if (c == 0x2595) {
        rects << QRectF(w * 7 / 8, 0, w / 8, h);
    } else if (c >= 0x2596 && c <= 0x259F) {
        // Quadrants: upper left, upper right, lower left, lower right.
        static const int kQuadrants[10] = {0b0010, 0b0001, 0b1000, 0b1011, 0b1001,
                                           0b1110, 0b1101, 0b0100, 0b0110, 0b0111};
        const int bits = kQuadrants[c - 0x2596];
        if (bits & 0b1000)
            rects << QRectF(0, 0, w / 2, h / 2);
        if (bits & 0b0100)
            rects << QRectF(w / 2, 0, w / 2, h / 2);
        if (bits & 0b0010)
            rects << QRectF(0, h / 2, w / 2, h / 2);
        if (bits & 0b0001)
            rects << QRectF(w / 2, h / 2, w / 2, h / 2);
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CAPTURE.txt OUT.png\n", argv[0]);
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();

    int columns = 80;
    QImage image(columns * kCellWidth, static_cast<int>(lines.size()) * kCellHeight, QImage::Format_RGB32);
    image.fill(kDefaultBackground);
    QPainter painter(&image);
    QFont font("DejaVu Sans Mono");
    font.setPixelSize(14);
    painter.setFont(font);

    Style style;
    for (int row = 0; row < lines.size(); ++row) {
        const QList<uint> text = lines[row].toUcs4();
        int column = 0;
        for (int i = 0; i < text.size(); ++i) {
            const char32_t c = text[i];
            if (c == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
                QString parameters;
                int j = i + 2;
                while (j < text.size() && (text[j] == ';' || (text[j] >= '0' && text[j] <= '9')))
                    parameters += QChar(static_cast<char16_t>(text[j++]));
                if (j < text.size() && text[j] == 'm')
                    ApplySgr(parameters, style);
                i = j;
                continue;
            }
            const int width = IsWide(c) ? 2 : 1;
            const QColor foreground = style.inverse ? style.background : style.foreground;
            const QColor background = style.inverse ? style.foreground : style.background;
            const QRectF cell(column * kCellWidth, row * kCellHeight, width * kCellWidth, kCellHeight);
            painter.fillRect(cell, background);
            QList<QRectF> rects;
            if (BlockRects(c, rects)) {
                for (const QRectF& rect : rects)
                    painter.fillRect(rect.translated(cell.topLeft()), foreground);
            } else if (c != ' ') {
                painter.setPen(foreground);
                painter.drawText(cell, Qt::AlignCenter, QString::fromUcs4(&c, 1));
            }
            column += width;
        }
    }
    painter.end();
    if (!image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
