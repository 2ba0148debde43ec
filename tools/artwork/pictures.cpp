#include "pictures.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

const QColor kLight(0xF5, 0xF5, 0xF5);   // whitesmoke, the captions' colour
const QColor kDark(0x1A, 0x1A, 0x1A);    // glyphs on the light display panels
const QColor kAccent(0xF6, 0x9E, 0x2D);  // the orange of the dark look

QImage Blank(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A transparent picture painted by draw(painter) with antialiasing on.
template <typename Draw>
QImage Smoothly(int width, int height, Draw draw)
{
    QImage image = Blank(width, height);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    draw(painter);
    return image;
}

// What the painter draws next is only outlined with pen / only filled with color.
void Outline(QPainter& painter, const QPen& pen)
{
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
}

void Fill(QPainter& painter, const QColor& color)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
}

int Clamp8(double v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); }

// Fills text scaled to fit box (keeping its proportions, centred), independent of the
// font's own metrics at small sizes.
void FillTextFitted(QPainter& painter, const QString& text, bool bold, const QRectF& box, const QColor& color)
{
    QFont font(QStringLiteral("Roboto"));
    font.setPixelSize(100);
    font.setBold(bold);
    QPainterPath path;
    path.addText(0, 0, font, text);
    const QRectF bounds = path.boundingRect();
    const double scale = std::min(box.width() / bounds.width(), box.height() / bounds.height());
    QTransform t;
    t.translate(box.center().x(), box.center().y());
    t.scale(scale, scale);
    t.translate(-bounds.center().x(), -bounds.center().y());
    painter.fillPath(t.map(path), color);
}

// A sine wave from x0 to x1 around y, used as the maker's mark.
QPainterPath Wave(double x0, double x1, double y, double amplitude, double periods)
{
    QPainterPath path;
    const int steps = 96;
    for (int i = 0; i <= steps; ++i) {
        const double f = static_cast<double>(i) / steps;
        const QPointF p(x0 + f * (x1 - x0), y - amplitude * std::sin(f * periods * 2.0 * M_PI));
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    return path;
}

// ---- window background ----

// Brushed steel: a dark-to-mid grey falling light, long horizontal streaks that differ
// from row to row, a fine grain and one broad soft sheen. Fixed seed: the same picture
// every run.
QImage DrawSteel(int width, int height)
{
    std::mt19937 rng(0x5EE1u);
    std::normal_distribution<double> gauss(0.0, 1.0);

    std::vector<double> rowShift(height);
    for (double& v : rowShift)
        v = gauss(rng) * 2.2;

    // Streaks: white noise blurred twice along the row with a long box.
    const int radius = 14;
    std::vector<double> raw(width + 4 * radius), once(width + 2 * radius), streak(width);
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (double& v : raw)
            v = gauss(rng);
        auto boxBlur = [radius](const std::vector<double>& in, std::vector<double>& out) {
            double sum = 0.0;
            for (int i = 0; i < 2 * radius + 1; ++i)
                sum += in[i];
            for (size_t i = 0; i < out.size(); ++i) {
                out[i] = sum / (2 * radius + 1);
                if (i + 2 * radius + 1 < in.size())
                    sum += in[i + 2 * radius + 1] - in[i];
            }
        };
        boxBlur(raw, once);
        boxBlur(once, streak);

        const double fall = static_cast<double>(y) / (height - 1);
        const double base = 0x4E + fall * 0x16;
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const double along = (x - 0.62 * width) + (y - 0.5 * height) * 0.9;
            const double sheen = 9.0 * std::exp(-along * along / (2.0 * 70.0 * 70.0));
            const double v = base + rowShift[y] + streak[x] * 22.0 + gauss(rng) * 1.1 + sheen;
            line[x] = qRgb(Clamp8(v - 1.0), Clamp8(v), Clamp8(v + 3.0));
        }
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// ---- piano keyboard ----

int WhiteFace(int y, int height)
{
    // Shadow under the case at the top, a faint fall of light, the front edge at the bottom.
    static const int top[] = {0xA4, 0xC0, 0xD6};
    if (y < 3)
        return top[y];
    const int edge = height - 5;
    if (y < edge - 1)
        return 0xE4 + (0xFA - 0xE4) * (y - 3) / std::max(1, edge - 4);
    if (y == edge - 1)
        return 0xC0;
    return 0xE6 - (y - edge) * 8;  // the front lip
}

QImage DrawPiano(int width, int height)
{
    using namespace piano;
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0x1C, 0x1C, 0x1C));

    for (int n = 0; n < kWhiteKeys; ++n) {
        const int x0 = n * kWhitePitch;
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            line[x0] = qRgb(0x86, 0x86, 0x86);
            const int face = WhiteFace(y, height);
            for (int dx = 1; dx < kWhitePitch && x0 + dx < width; ++dx) {
                int v = face;
                if (dx == 1)
                    v = std::min(0xFF, v + 4);
                else if (dx == kWhitePitch - 1)
                    v -= 0x12;
                else if (dx == kWhitePitch - 2)
                    v -= 0x06;
                line[x0 + dx] = qRgb(v, v, v);
            }
        }
    }
    // The separator that closes the last key.
    const int closing = kWhiteKeys * kWhitePitch;
    if (closing < width)
        for (int y = 0; y < height; ++y)
            image.setPixel(closing, y, qRgb(0x86, 0x86, 0x86));

    QPainter painter(&image);
    for (int octave = 0; octave * 7 < kWhiteKeys; ++octave) {
        for (int after : kBlackAfter) {
            const int boundary = (octave * 7 + after) * kWhitePitch;
            if (boundary >= closing)
                continue;
            const int x0 = boundary - kBlackWidth / 2;
            // Shadow cast to the right and below onto the white keys.
            painter.fillRect(QRect(x0 + kBlackWidth, 1, 2, kBlackHeight + 1), QColor(0, 0, 0, 40));
            painter.fillRect(QRect(x0 + 1, kBlackHeight, kBlackWidth + 1, 2), QColor(0, 0, 0, 45));
            // Body: lit from the left; the front face is the lighter bevel at the bottom.
            static const int across[kBlackWidth] = {0x44, 0x34, 0x28, 0x20, 0x1C, 0x19, 0x17, 0x15, 0x12, 0x0F, 0x08};
            const int bevel = kBlackHeight - 6;
            for (int y = 0; y < kBlackHeight; ++y) {
                for (int dx = 0; dx < kBlackWidth; ++dx) {
                    int v = across[dx];
                    if (y >= bevel)
                        v = std::max(v, 0x4C - (y - bevel) * 5) - (dx == 0 || dx == kBlackWidth - 1 ? 0x10 : 0);
                    else if (y == bevel - 1)
                        v = 0x06;
                    else
                        v += (bevel - y) / 12;
                    image.setPixel(x0 + dx, y, qRgb(v, v, v));
                }
            }
        }
    }
    return image;
}

// ---- icons on the display panel (dark) ----

QImage DrawKeyboardIcon(int width, int height)
{
    QImage image = Blank(width, height);
    QPainter painter(&image);
    painter.fillRect(0, 0, width, height, kDark);
    painter.fillRect(1, 1, width - 2, height - 2, QColor(0xFA, 0xFA, 0xFA));
    // Four white keys (C to F) and the two black keys between C, D and E.
    for (int x : {5, 9, 13})
        painter.fillRect(x, 1, 1, height - 2, kDark);
    for (int x : {5, 9})
        painter.fillRect(x - 1, 1, 3, 7, kDark);
    return image;
}

QImage DrawChangeSize(int width, int height)
{
    return Smoothly(width, height, [&](QPainter& painter) {
        Outline(painter, QPen(kDark, 1.5));
        painter.drawRoundedRect(QRectF(1.75, 1.75, width - 3.5, height - 3.5), 1.5, 1.5);
        painter.setPen(QPen(kDark, 1.2));
        painter.setBrush(QColor(0x1A, 0x1A, 0x1A, 90));
        painter.drawRect(QRectF(4.5, 10.5, 6, 5));
        // Arrow from the small rectangle out to the large one's corner.
        painter.setPen(QPen(kDark, 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(9.5, 10.5), QPointF(14.5, 5.5));
        Fill(painter, kDark);
        painter.drawPolygon(QPolygonF({QPointF(16.5, 3.5), QPointF(10.5, 4.0), QPointF(16.0, 9.5)}));
    });
}

QImage DrawTempo(int width, int height)
{
    return Smoothly(width, height, [&](QPainter& painter) {
        // Metronome: a tapered case on a foot, the pendulum swung to the right.
        painter.setPen(QPen(kDark, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(QColor(0x1A, 0x1A, 0x1A, 60));
        painter.drawPolygon(
            QPolygonF({QPointF(2.5, 19.5), QPointF(13.5, 19.5), QPointF(10.2, 2.0), QPointF(5.8, 2.0)}));
        Fill(painter, kDark);
        painter.drawRect(QRectF(1.0, 19.0, width - 2.0, 2.5));
        painter.setPen(QPen(kDark, 1.4, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(8.0, 16.5), QPointF(12.8, 4.0));
        painter.setPen(Qt::NoPen);
        painter.drawRect(QRectF(10.0, 7.8, 3.2, 2.6));
        painter.drawEllipse(QPointF(8.0, 16.5), 1.3, 1.3);
    });
}

QImage DrawTranspose(int width, int height)
{
    return Smoothly(width, height, [](QPainter& painter) {
        // A flat at the top left and a sharp at the bottom right.
        Outline(painter, QPen(kDark, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawLine(QPointF(2.5, 1.5), QPointF(2.5, 12.5));
        QPainterPath bowl;
        bowl.moveTo(2.5, 12.5);
        bowl.cubicTo(5.5, 11.0, 7.2, 9.0, 6.2, 7.8);
        bowl.cubicTo(5.2, 6.8, 3.4, 7.8, 2.5, 8.8);
        painter.drawPath(bowl);

        painter.setPen(QPen(kDark, 1.2, Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(QPointF(9.6, 8.5), QPointF(9.6, 21.0));
        painter.drawLine(QPointF(12.6, 7.5), QPointF(12.6, 20.0));
        painter.setPen(QPen(kDark, 2.0, Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(QPointF(7.5, 12.8), QPointF(14.8, 11.0));
        painter.drawLine(QPointF(7.5, 17.3), QPointF(14.8, 15.5));
    });
}

// ---- glyphs on the buttons (light) ----

// Light shapes filled without an outline.
template <typename Shape>
QImage Glyph(int width, int height, Shape shape)
{
    return Smoothly(width, height, [&](QPainter& painter) {
        Fill(painter, kLight);
        shape(painter);
    });
}

// The transport glyphs are drawn in the middle 14 x 12 of their 27 x 28 picture: the
// buttons they are centred on are only 19 px high. Their triangles stand on an upright
// base at baseX, 12 px high, and point across the middle row to tipX.
void Pointer(QPainter& p, double baseX, double tipX)
{
    p.drawPolygon(QPolygonF({QPointF(baseX, 8), QPointF(baseX, 20), QPointF(tipX, 14)}));
}

QImage DrawPlay(int w, int h)
{
    return Glyph(w, h, [](QPainter& p) { Pointer(p, 9.5, 19.5); });
}

QImage DrawPause(int w, int h)
{
    return Glyph(w, h, [](QPainter& p) {
        p.drawRect(QRectF(8, 8, 4, 12));
        p.drawRect(QRectF(15, 8, 4, 12));
    });
}

QImage DrawStop(int w, int h)
{
    return Glyph(w, h, [](QPainter& p) { p.drawRect(QRectF(9, 9, 10, 10)); });
}

QImage DrawRewind(int w, int h)
{
    return Glyph(w, h, [](QPainter& p) {
        Pointer(p, 13.5, 6);
        Pointer(p, 21, 13.5);
    });
}

QImage DrawForward(int w, int h)
{
    return Glyph(w, h, [](QPainter& p) {
        Pointer(p, 6, 13.5);
        Pointer(p, 13.5, 21);
    });
}

QImage DrawOpen(int w, int h)
{
    return Glyph(w, h, [](QPainter& p) {
        p.drawPolygon(QPolygonF({QPointF(7, 16), QPointF(20, 16), QPointF(13.5, 8.5)}));
        p.drawRect(QRectF(7, 17.8, 13, 2.4));
    });
}

QImage DrawMenu(int w, int h)
{
    return Glyph(w, h, [](QPainter& p) {
        for (double y : {4.9, 8.9, 12.9})
            p.drawRoundedRect(QRectF(5, y, 16, 2.2), 1.0, 1.0);
    });
}

// The check box tick and the drop-down arrow of the dark look.
QImage DrawCheckMark(int width, int height)
{
    return Smoothly(width, height, [](QPainter& painter) {
        painter.setPen(QPen(kLight, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(QPolygonF({QPointF(1.5, 5.2), QPointF(4.0, 7.8), QPointF(8.6, 2.2)}));
    });
}

QImage DrawComboArrow(int width, int height)
{
    return Glyph(width, height, [&](QPainter& p) {
        p.drawPolygon(QPolygonF({QPointF(0.5, 0.5), QPointF(width - 0.5, 0.5), QPointF(width / 2.0, height - 0.5)}));
    });
}

// ---- logos (light on transparent) ----

// The maker's logo: the orange wave mark over the name.
QImage DrawLogo(int width, int height)
{
    return Smoothly(width, height, [&](QPainter& painter) {
        const double u = height / 65.0;  // drawn for 128 x 65, scaled for the small one
        const double markY = 15.0 * u;
        const double stroke = std::max(1.6, 3.4 * u);
        Outline(painter, QPen(QColor(0xF5, 0xF5, 0xF5, 110), stroke * 0.55, Qt::SolidLine, Qt::RoundCap));
        painter.drawPath(Wave(width * 0.16, width * 0.84, markY, 7.0 * u, 1.5).translated(0, 1.5 * u));
        painter.setPen(QPen(kAccent, stroke, Qt::SolidLine, Qt::RoundCap));
        painter.drawPath(Wave(width * 0.12, width * 0.88, markY, 10.0 * u, 1.5));
        // The name keeps clear of the sides: the support window shows the large logo
        // centred in a box 15 px narrower than the picture.
        const double side = width * 0.07;
        FillTextFitted(painter, QStringLiteral("Vorlane"), true,
                       QRectF(side, 31.0 * u, width - 2.0 * side, height - 33.0 * u), kLight);
    });
}

QImage DrawProductSmall(int width, int height)
{
    return Smoothly(width, height, [&](QPainter& painter) {
        Outline(painter, QPen(kLight, 1.0));
        painter.drawRoundedRect(QRectF(0.5, 0.5, width - 1.0, height - 1.0), 4, 4);
        FillTextFitted(painter, QStringLiteral("VSD"), true, QRectF(4, 4.5, 24, 10), kLight);
        painter.setPen(QPen(kAccent, 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.drawPath(Wave(31, 41, height / 2.0, 3.2, 1.0));
    });
}

// A neutral desktop glyph: a monitor on a stand.
QImage DrawDesktopMark(int width, int height)
{
    return Smoothly(width, height, [&](QPainter& painter) {
        const double cx = width / 2.0;
        painter.setPen(QPen(kLight, 1.3, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter.setBrush(QColor(0xF5, 0xF5, 0xF5, 50));
        painter.drawRoundedRect(QRectF(cx - 8.5, 1.5, 17, 11), 1.2, 1.2);
        Fill(painter, kLight);
        painter.drawPolygon(
            QPolygonF({QPointF(cx - 2, 13), QPointF(cx + 2, 13), QPointF(cx + 3, 16.2), QPointF(cx - 3, 16.2)}));
        painter.drawRoundedRect(QRectF(cx - 6, 16, 12, 1.8), 0.8, 0.8);
    });
}

}  // namespace

const std::vector<Picture>& AllPictures()
{
    static const std::vector<Picture> pictures = {
        {QStringLiteral("steel.png"), 497, 274, DrawSteel},
        {QStringLiteral("piano.png"), 802, 78, DrawPiano},
        {QStringLiteral("keyboard_icon.png"), 18, 13, DrawKeyboardIcon},
        {QStringLiteral("change_size.png"), 20, 20, DrawChangeSize},
        {QStringLiteral("tempo.png"), 16, 22, DrawTempo},
        {QStringLiteral("transpose.png"), 16, 22, DrawTranspose},
        {QStringLiteral("play.png"), 27, 28, DrawPlay},
        {QStringLiteral("pause.png"), 27, 28, DrawPause},
        {QStringLiteral("stop.png"), 27, 28, DrawStop},
        {QStringLiteral("rewind.png"), 27, 28, DrawRewind},
        {QStringLiteral("forward.png"), 27, 28, DrawForward},
        {QStringLiteral("open.png"), 27, 28, DrawOpen},
        {QStringLiteral("menu.png"), 26, 20, DrawMenu},
        {QStringLiteral("logo_small.png"), 46, 24, DrawLogo},
        {QStringLiteral("logo_large.png"), 128, 65, DrawLogo},
        {QStringLiteral("product_small.png"), 45, 19, DrawProductSmall},
        {QStringLiteral("os_logo.png"), 45, 19, DrawDesktopMark},
        {QStringLiteral("check_mark.png"), 10, 10, DrawCheckMark},
        {QStringLiteral("combo_arrow.png"), 9, 6, DrawComboArrow},
    };
    return pictures;
}
