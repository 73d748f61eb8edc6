// Labels that keep their size answers, and rounded shapes and dividers painted in bands: each
// must give exactly what the plain way gives.

#include "Divider.h"
#include "InkLabel.h"
#include "RoundedFrame.h"
#include "TextStyles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <functional>

using namespace tv::ui;

namespace {

// What a QLabel made anew with the same settings answers.
void expectFreshSizes(const InkLabel& ink, const char* step) {
    QLabel plain;
    plain.setTextFormat(Qt::PlainText);
    plain.setFont(ink.font());
    // A label that has shown text measures as text even when emptied, as the InkLabel has.
    plain.setText(QStringLiteral("x"));
    plain.setText(ink.text());
    plain.setWordWrap(ink.wordWrap());
    plain.setAlignment(ink.alignment());
    plain.setMargin(ink.margin());
    plain.setIndent(ink.indent());
    plain.setContentsMargins(ink.contentsMargins());
    plain.setMinimumSize(ink.minimumSize());
    plain.setMaximumSize(ink.maximumSize());
    plain.setSizePolicy(ink.sizePolicy());
    EXPECT_EQ(ink.sizeHint(), plain.sizeHint()) << step;
    EXPECT_EQ(ink.minimumSizeHint(), plain.minimumSizeHint()) << step;
    for (int w : {0, 40, 90, 160, 320, 2000})
        EXPECT_EQ(ink.heightForWidth(w), plain.heightForWidth(w)) << step << " at width " << w;
}

} // namespace

TEST(InkLabel, KeptSizesFollowEveryChangeOfWhatTheyAreMadeOf) {
    InkLabel ink(TextStyle::caption, Tok::labelSecondary);
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"first text", [&] { ink.setText(QStringLiteral("描述你想要的应用，我们来搭建 and run it")); }},
        {"word wrap", [&] { ink.setWordWrap(true); }},
        {"longer text",
         [&] { ink.setText(ink.text() + QStringLiteral(" — then review it, fix what fails and run it again")); }},
        {"font", [&] { ink.setFont(font(TextStyle::title2)); }},
        {"bold", [&] { ink.setFont(font(TextStyle::title2, QFont::Bold)); }},
        {"margin", [&] { ink.setMargin(7); }},
        {"indent", [&] { ink.setIndent(12); }},
        {"contents margins", [&] { ink.setContentsMargins(3, 5, 11, 2); }},
        {"alignment", [&] { ink.setAlignment(Qt::AlignRight | Qt::AlignBottom); }},
        {"minimum width", [&] { ink.setMinimumWidth(120); }},
        {"maximum width", [&] { ink.setMaximumWidth(300); }},
        {"size policy", [&] { ink.setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum); }},
        {"no wrap", [&] { ink.setWordWrap(false); }},
        {"same text again", [&] { ink.setText(ink.text()); }},
        {"empty", [&] { ink.setText(QString()); }},
    };
    for (const auto& [name, change] : steps) {
        // Asked first, so that an answer kept from before the change would show after it.
        (void)ink.sizeHint();
        (void)ink.minimumSizeHint();
        (void)ink.heightForWidth(160);
        change();
        expectFreshSizes(ink, name);
    }
}

TEST(InkLabel, AWrappedLabelInALayoutGetsTheHeightItsWidthNeeds) {
    QWidget box;
    auto* column = new QVBoxLayout(&box);
    auto* ink = new InkLabel(QStringLiteral("一段很长的说明文字，会在窄的时候换行 a long line that wraps when narrow"),
                             TextStyle::body, Tok::labelPrimary);
    ink->setWordWrap(true);
    column->addWidget(ink);
    column->addStretch();
    QLabel plain(ink->text());
    plain.setFont(ink->font());
    plain.setWordWrap(true);
    for (int width : {600, 180, 600, 90, 180}) {
        box.resize(width, 400);
        column->activate();
        EXPECT_EQ(ink->height(), plain.heightForWidth(ink->width())) << "box width " << width;
    }
}

namespace {

// The shape as it was painted in one piece.
void paintRoundedWhole(QPainter& p, const QRectF& rect, qreal radius, const QColor& fill, const QColor& border) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal r = radius < 0 ? rect.height() / 2 : radius;
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(rect, r, r);
    const qreal ri = qMax<qreal>(0, r - 0.5);
    p.setPen(QPen(border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), ri, ri);
    p.restore();
}

QImage canvas(QSize size, qreal ratio) {
    QImage image((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(QColor(240, 240, 235));
    return image;
}

int threadsOfThisProcess() {
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

} // namespace

TEST(PaintInBands, RoundedShapesArePaintedPixelForPixelAsInOnePiece) {
    struct Case {
        const char* name;
        QRectF rect;
        qreal radius;
        QPointF offset; // where the widget sits in the window
        qreal ratio;    // device pixels per pixel
    };
    const Case cases[] = {
        {"a tall card", QRectF(0, 0, 220, 400), 12, {}, 1},
        {"a card just taller than a band", QRectF(0, 0, 90, 25), 10, {}, 1},
        {"a short chip", QRectF(0, 0, 80, 22), -1, {}, 1},
        {"a capsule taller than wide", QRectF(0, 0, 30, 300), -1, {}, 1},
        {"a card placed in the window", QRectF(0, 0, 300, 187), 18, {37, 411}, 1},
        {"a shape off the pixel grid", QRectF(3.5, 2.25, 140.5, 99.75), 9, {5, 5}, 1},
        {"on a doubled screen", QRectF(0, 0, 160, 240), 12, {10, 20}, 2},
        {"on a screen at 125 %", QRectF(0, 0, 160, 240), 12, {10, 20}, 1.25},
    };
    const QColor fill(0, 0, 0, 13), border(0, 0, 0, 40);
    for (const Case& c : cases) {
        const QSize size(int(c.rect.right() + c.offset.x()) + 8, int(c.rect.bottom() + c.offset.y()) + 8);
        QImage banded = canvas(size, c.ratio), whole = canvas(size, c.ratio);
        {
            QPainter p(&banded);
            p.translate(c.offset);
            paintRounded(p, c.rect, c.radius, fill, border);
        }
        {
            QPainter p(&whole);
            p.translate(c.offset);
            paintRoundedWhole(p, c.rect, c.radius, fill, border);
        }
        EXPECT_EQ(banded, whole) << c.name;
    }
}

TEST(PaintInBands, ATallDividerIsOneLineAndStartsNoThreads) {
    QWidget window;
    window.resize(40, 900);
    auto* line = new Divider(&window, Qt::Vertical);
    line->setGeometry(20, 0, 1, 900);
    // Qt's raster engine would start its pool of painting threads for a fill of this many rows.
    const int before = threadsOfThisProcess();
    const QImage shot = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_LE(threadsOfThisProcess(), before);
    const QRgb mid = shot.pixel(20, 450);
    for (int y = 0; y < 900; y += 7) {
        EXPECT_EQ(shot.pixel(20, y), mid) << "row " << y;
        EXPECT_NE(shot.pixel(19, y), mid) << "row " << y;
        EXPECT_NE(shot.pixel(21, y), mid) << "row " << y;
    }
}
