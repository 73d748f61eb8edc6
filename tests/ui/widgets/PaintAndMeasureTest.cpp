// Labels that keep their size answers, rounded shapes and dividers painted in bands and only where
// exposed, and elided labels that shape only what they can show: each must give exactly what the
// plain way gives.

#include "Divider.h"
#include "ElidedLabel.h"
#include "InkLabel.h"
#include "RoundedFrame.h"
#include "TextStyles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>

#include <functional>
#include <optional>

using namespace tv::ui;

namespace {

// What a QLabel made anew with the same settings answers.
void expectFreshSizes(const InkLabel& ink, const char* step) {
    // Builds a QLabel mirroring every setting the InkLabel exposes, so any difference in the size
    // answers can only come from what the InkLabel keeps between calls.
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
    // Widths run from 0 to far wider than any text, covering both many wrapped lines and a single
    // line.
    for (int w : {0, 40, 90, 160, 320, 2000})
        EXPECT_EQ(ink.heightForWidth(w), plain.heightForWidth(w)) << step << " at width " << w;
}

} // namespace

TEST(InkLabel, KeptSizesFollowEveryChangeOfWhatTheyAreMadeOf) {
    InkLabel ink(TextStyle::caption, Tok::labelSecondary);
    // Each step changes one input of the size answers. Order matters: margin and indent are tested
    // with wrap on and a bold title font, and "no wrap" then "empty" test turning things back off.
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
        // Compared after every step, so a kept answer that missed this one change fails under the
        // step's name.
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
    // Widths go narrow and back (600, 180, 600, 90, 180), so a kept height must follow both
    // growing and shrinking.
    for (int width : {600, 180, 600, 90, 180}) {
        box.resize(width, 400);
        // Applies the layout now instead of on a later event, so the label's geometry matches this
        // width.
        column->activate();
        // The height the layout gave must equal what a plain wrapped QLabel asks for at the width
        // it got.
        EXPECT_EQ(ink->height(), plain.heightForWidth(ink->width())) << "box width " << width;
    }
}

namespace {

// The shape as it was painted in one piece.
void paintRoundedWhole(QPainter& p, const QRectF& rect, qreal radius, const QColor& fill,
                       const std::optional<QColor>& border) {
    // Reference painting: the whole fill, then a 1-pixel border stroked half a pixel inside so the
    // line sits on pixel centres. A negative radius means half the height, giving a capsule.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal r = radius < 0 ? rect.height() / 2 : radius;
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(rect, r, r);
    if (border) {
        // The inset border follows a radius half a pixel smaller, for example 12 becomes 11.5, and
        // never below 0.
        const qreal ri = qMax<qreal>(0, r - 0.5);
        p.setPen(QPen(*border, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), ri, ri);
    }
    p.restore();
}

// Device pixels are the logical size times the ratio, for example 168×248 at 1.25 gives 210×310.
// An opaque background makes translucent fills blend into comparable colours.
QImage canvas(QSize size, qreal ratio) {
    QImage image((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(QColor(240, 240, 235));
    return image;
}

// Each entry under /proc/self/task is one thread of this process, so this count works only where
// that Linux folder exists.
int threadsOfThisProcess() {
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

} // namespace

// Each case paints the same shape twice, once with paintRounded and once with the one-piece
// reference, under the same translation and clip.
TEST(PaintInBands, RoundedShapesArePaintedPixelForPixelAsInOnePiece) {
    struct Case {
        const char* name;
        QRectF rect;
        qreal radius;
        QPointF offset; // where the widget sits in the window
        qreal ratio;    // device pixels per pixel
        QColor fill = QColor(0, 0, 0, 13);
        std::optional<QColor> border = QColor(0, 0, 0, 40);
        QRectF exposed = {}; // the part being painted (a paint event's rect); none: all of it
    };
    const QColor pane(255, 255, 255), dark(30, 30, 32);
    // Cases cover radii, fractional positions, device ratios 1, 1.25 and 2, opaque and translucent
    // fills, no border, and exposed rects across the middle, the end and one edge.
    const Case cases[] = {
        {"a tall card", QRectF(0, 0, 220, 400), 12, {}, 1},
        {"a card just taller than a band", QRectF(0, 0, 90, 25), 10, {}, 1},
        {"a short chip", QRectF(0, 0, 80, 22), -1, {}, 1},
        {"a capsule taller than wide", QRectF(0, 0, 30, 300), -1, {}, 1},
        {"a card placed in the window", QRectF(0, 0, 300, 187), 18, {37, 411}, 1},
        {"a shape off the pixel grid", QRectF(3.5, 2.25, 140.5, 99.75), 9, {5, 5}, 1},
        {"on a doubled screen", QRectF(0, 0, 160, 240), 12, {10, 20}, 2},
        {"on a screen at 125 %", QRectF(0, 0, 160, 240), 12, {10, 20}, 1.25},
        {"an opaque pane", QRectF(0, 0, 560, 700), 12, {200, 60}, 1, pane},
        {"an opaque pane in the dark", QRectF(0, 0, 560, 700), 12, {200, 60}, 1, dark, QColor(255, 255, 255, 26)},
        {"an opaque pane without a border", QRectF(0, 0, 300, 500), 10, {3, 4}, 1, pane, std::nullopt},
        {"an opaque pane, its middle exposed",
         QRectF(0, 0, 560, 700),
         12,
         {200, 60},
         1,
         pane,
         QColor(0, 0, 0, 40),
         QRectF(1, 120, 400, 300)},
        {"an opaque pane, exposed across its end",
         QRectF(0, 0, 560, 700),
         12,
         {200, 60},
         1,
         pane,
         QColor(0, 0, 0, 40),
         QRectF(0, 650, 560, 50)},
        {"an opaque pane, exposed at its edge",
         QRectF(0, 0, 560, 700),
         12,
         {0, 0},
         1,
         pane,
         QColor(0, 0, 0, 40),
         QRectF(540, 3, 20, 690)},
        {"an opaque pane on a doubled screen", QRectF(0, 0, 200, 300), 12, {10, 20}, 2, pane},
        {"a tall bubble, a screen of it exposed",
         QRectF(0, 0, 500, 50000),
         10,
         {14, 0},
         1,
         QColor(240, 240, 245),
         std::nullopt,
         QRectF(0, 20000, 500, 800)},
    };
    for (const Case& c : cases) {
        // With no exposed rect the whole shape is shown; otherwise the canvas only needs to reach
        // the exposed part's bottom.
        const QRectF shown = c.exposed.isNull() ? c.rect : c.exposed;
        // The canvas is just big enough plus 8 pixels of margin. The placed card needs 300 + 37 +
        // 8 = 345 wide and 187 + 411 + 8 = 606 tall; the tall bubble needs only 20800 + 8 = 20808
        // rows rather than 50008.
        const QSize size(int(c.rect.right() + c.offset.x()) + 8, int(shown.bottom() + c.offset.y()) + 8);
        QImage banded = canvas(size, c.ratio), whole = canvas(size, c.ratio);
        {
            QPainter p(&banded);
            p.translate(c.offset);
            // As a paint event: the painter clipped to what is exposed, and told of it.
            if (!c.exposed.isNull())
                p.setClipRect(c.exposed);
            paintRounded(p, c.rect, c.radius, c.fill, c.border, c.exposed);
        }
        {
            QPainter p(&whole);
            p.translate(c.offset);
            if (!c.exposed.isNull())
                p.setClipRect(c.exposed);
            paintRoundedWhole(p, c.rect, c.radius, c.fill, c.border);
        }
        // The images compare pixel by pixel, so one differing pixel at a band seam fails the case.
        EXPECT_EQ(banded, whole) << c.name;
    }
}

TEST(PaintInBands, ATallDividerIsOneLineAndStartsNoThreads) {
    QWidget window;
    window.resize(40, 900);
    auto* line = new Divider(&window, Qt::Vertical);
    // A one-pixel-wide vertical line at x = 20, 900 rows tall.
    line->setGeometry(20, 0, 1, 900);
    // Qt's raster engine would start its pool of painting threads for a fill of this many rows.
    const int before = threadsOfThisProcess();
    const QImage shot = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_LE(threadsOfThisProcess(), before);
    // The line's colour is taken from its middle row. Every seventh row must match it and both
    // neighbouring columns must differ, so the line is unbroken and exactly one pixel wide.
    const QRgb mid = shot.pixel(20, 450);
    for (int y = 0; y < 900; y += 7) {
        EXPECT_EQ(shot.pixel(20, y), mid) << "row " << y;
        EXPECT_NE(shot.pixel(19, y), mid) << "row " << y;
        EXPECT_NE(shot.pixel(21, y), mid) << "row " << y;
    }
}

namespace {

// The lines of an elided label as they were found by laying out the whole text.
QStringList wholeTextLines(QString text, const QFont& font, int width, int maxLines, Qt::TextElideMode mode,
                           bool* elided) {
    *elided = false;
    const QFontMetrics fm(font);
    // Line breaks in the text count as spaces, so "first line\nsecond line" lays out as one run.
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // One line: the font's own eliding with the case's mode, and cut means the result differs from
    // the text.
    if (maxLines == 1) {
        const QString shown = fm.elidedText(text, mode, width);
        *elided = shown != text;
        return {shown};
    }
    QStringList lines;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // On the last allowed line, everything from its start onward is elided at the right
        // whatever the mode, so a two-line label ends in the elided rest of the text.
        if (lines.size() == maxLines - 1) {
            const QString rest = text.mid(line.textStart());
            const QString shown = fm.elidedText(rest, Qt::ElideRight, width);
            *elided = shown != rest;
            lines << shown;
            break;
        }
        // Earlier lines are trimmed, so a run of blanks at a break does not show.
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

} // namespace

// An elided label shapes only the text it can show; what it shows, and whether it says it cut
// the text (its tooltip), is what laying out the whole text gives.
TEST(ElidedLabel, ShowsWhatLayingOutTheWholeTextShows) {
    struct Case {
        const char* name;
        QString text;
        int maxLines;
        int width;
        Qt::TextElideMode mode = Qt::ElideRight;
    };
    // The sentence repeated 200 times, far more than any label here can show.
    const QString words = QStringLiteral("note of the day says alpha and goes on for a while ").repeated(200);
    const Case cases[] = {
        {"a title that fits", QStringLiteral("Build a weather dashboard"), 1, 400},
        {"a long title", words, 1, 240},
        {"a long excerpt on two lines", words, 2, 300},
        {"an excerpt that fits its two lines", QStringLiteral("Plan ready, two short lines at most"), 2, 200},
        {"Chinese text", QStringLiteral("页面的按钮和样式都已经改好了，").repeated(80), 2, 260},
        {"emoji sequences", QStringLiteral("👨‍👩‍👧‍👦 ✅ 🎉 family ").repeated(120), 2, 280},
        {"a run of blanks before the words", QString(3000, QLatin1Char(' ')) + words, 2, 300},
        {"one long word", QString(5000, QLatin1Char('x')), 2, 300},
        {"lines broken in the text", QStringLiteral("first line\nsecond line\nthird line\n").repeated(50), 2, 260},
        {"a path cut in its middle",
         QStringLiteral("/home/user/projects/") + QString(400, QLatin1Char('a')) + QStringLiteral("/index.html"), 1,
         300, Qt::ElideMiddle},
    };
    for (const Case& c : cases) {
        ElidedLabel label(TextStyle::caption, Tok::labelSecondary, c.maxLines, nullptr, c.mode);
        const int lineHeight = QFontMetrics(label.font()).lineSpacing();
        // Exactly maxLines lines tall, so the label has room for no more lines than the reference
        // lays out.
        label.resize(c.width, lineHeight * c.maxLines);
        // Grabbed before any text is set, this is the background the expected image draws its
        // lines onto.
        const QImage blank = label.grab().toImage();
        label.setFullText(c.text);
        bool cut = false;
        const QStringList lines = wholeTextLines(c.text, label.font(), c.width, c.maxLines, c.mode, &cut);
        EXPECT_EQ(label.isElided(), cut) << c.name;
        // The tooltip holds the full text only when something was cut.
        EXPECT_EQ(label.toolTip(), cut ? c.text : QString()) << c.name;
        QImage want = blank;
        {
            QPainter p(&want);
            p.setFont(label.font());
            p.setPen(label.currentColor());
            int y = 0;
            for (const QString& line : lines) {
                // Each line is drawn left-aligned and vertically centred in its own slot of one
                // line spacing.
                p.drawText(QRect(0, y, c.width, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
                y += lineHeight;
            }
        }
        // The label's rendering must match pixel for pixel, so shaping only the visible part may
        // not change a single glyph.
        EXPECT_EQ(label.grab().toImage(), want) << c.name;
    }
}
