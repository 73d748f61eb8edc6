#include "DiffLayout.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QtMath>

#include <vector>

using namespace tv;

namespace {

QFont fixedFont() { return QFontDatabase::systemFont(QFontDatabase::FixedFont); }

// The advance of one character of the fixed-pitch font.
qreal cell(QChar c = QLatin1Char('x')) { return QFontMetricsF(fixedFont()).horizontalAdvance(c); }

// A body wide enough for `cells` characters of that advance and half of one more.
int widthFor(qreal cells, qreal advance = cell()) {
    return DiffLayout::kTextX + DiffLayout::kPadX + static_cast<int>(cells * advance + advance / 2);
}

// The same text with an accent combined onto its last character: a row the font shapes, whose
// characters still measure as before.
QString withMark(const QString& text) { return text + QChar(0x0301); }

struct Layout {
    DiffLayout layout;
    explicit Layout(const QStringList& texts) {
        layout.setFont(fixedFont());
        layout.setTexts(texts);
    }
};

// Both ways of measuring wrap by one rule: whole words while they fit, a word ending where a
// line may break; a word wider than the line broken anywhere.
TEST(DiffLayout, BothKindsOfRowWrapByOneRule) {
    const QString token(30, QLatin1Char('a'));
    struct Case {
        const char* what;
        QString text;
        int cells;
        std::vector<int> starts;
    };
    const std::vector<Case> cases = {
        {"a long unbroken token breaks anywhere", token, 10, {0, 10, 20}},
        {"the token first moves to a line of its own", "x = " + token.left(26), 10, {0, 4, 14, 24}},
        {"indentation alone never makes a line", "    " + token.left(26), 10, {0, 10, 20}},
        {"nor does a tab", "\t" + token.left(26), 10, {0, 7, 17}},
        {"a line may break after a hyphen", "foo-bar-baz-qux", 10, {0, 8}},
        {"or after a slash", "src/app/main/view.js", 10, {0, 8, 13}},
        {"spaces at the end of a line hang past it", "abc   def", 5, {0, 6}},
        {"a word that fits is never broken", "one two three four", 9, {0, 8, 14}},
        {"Cyrillic words like any others", QString::fromUtf8("один два три четыре"), 9, {0, 9, 13}},
    };
    for (const Case& c : cases) {
        for (const QString& text : {c.text, withMark(c.text)}) {
            SCOPED_TRACE(std::string(c.what) + (text == c.text ? "" : " (shaped)"));
            Layout l({text});
            EXPECT_EQ(l.layout.isShaped(0), text != c.text);
            EXPECT_EQ(l.layout.lineStarts(widthFor(c.cells), 0), c.starts);
        }
    }
}

TEST(DiffLayout, WideCharactersBreakBetweenThemButNotBeforeClosingMarks) {
    const qreal wide = cell(QChar(0x4e2d));
    ASSERT_EQ(cell(QChar(0xff0c)), wide) << "the fixture counts the full-width comma as one wide cell";
    const QString ideographs = QString::fromUtf8("中文中文中文中文");
    const QString comma = QString::fromUtf8("中文中，中文");
    for (const bool shaped : {false, true}) {
        SCOPED_TRACE(shaped ? "shaped" : "plain");
        Layout l({shaped ? withMark(ideographs) : ideographs, shaped ? withMark(comma) : comma});
        EXPECT_EQ(l.layout.isShaped(0), shaped);
        const int width = widthFor(3, wide);
        EXPECT_EQ(l.layout.lineStarts(width, 0), (std::vector<int>{0, 3, 6}));
        EXPECT_EQ(l.layout.lineStarts(width, 1), (std::vector<int>{0, 2, 5})) << "the comma stays with 中";
    }
}

TEST(DiffLayout, HeightIsTheSumOfTheRowsLines) {
    const QString token(30, QLatin1Char('a'));
    const QString ideographs = QString::fromUtf8("中文中文中文中文中文中文中文");
    const QStringList texts = {"", "short", token, withMark("x = " + token), ideographs, "tail"};
    Layout l(texts);
    const int width = widthFor(10);
    const int lineHeight = l.layout.lineHeight();
    ASSERT_GT(lineHeight, 0);

    int sum = 0;
    for (int row = 0; row < l.layout.rowCount(); ++row) {
        SCOPED_TRACE(row);
        const int lines = static_cast<int>(l.layout.lineStarts(width, row).size());
        EXPECT_EQ(l.layout.rowTop(width, row), sum);
        EXPECT_EQ(l.layout.rowHeight(width, row), DiffLayout::kPadY + lines * lineHeight + DiffLayout::kPadY);
        EXPECT_EQ(l.layout.rowAt(width, sum), row);
        sum += l.layout.rowHeight(width, row);
        EXPECT_EQ(l.layout.rowAt(width, sum - 1), row);
    }
    EXPECT_EQ(l.layout.lineStarts(width, 0).size(), 1u) << "an empty row keeps one line";
    EXPECT_EQ(l.layout.lineStarts(width, 2).size(), 3u);
    EXPECT_EQ(l.layout.height(width), sum);
    EXPECT_EQ(l.layout.rowAt(width, sum), -1);
    EXPECT_EQ(l.layout.rowAt(width, -1), -1);

    // Another width's height, measured aside, is what a layout at that width finds, and the
    // rows at the first width are as they were.
    const int narrow = widthFor(6);
    Layout other(texts);
    EXPECT_EQ(l.layout.heightAside(narrow), other.layout.height(narrow));
    EXPECT_GT(other.layout.height(narrow), sum);
    EXPECT_EQ(l.layout.lineStarts(width, 2), (std::vector<int>{0, 10, 20}));
    EXPECT_EQ(l.layout.height(width), sum);

    DiffLayout none;
    none.setFont(fixedFont());
    EXPECT_EQ(none.height(400), 0) << "no rows, no height";
    EXPECT_EQ(none.rowAt(400, 0), -1);
}

// Where a caret is placed is where the pointer finds that position again, on every line of a
// wrapped row, in both kinds of row.
TEST(DiffLayout, HitTestingFindsThePositionsItPlaces) {
    QStringList texts;
    for (int i = 0; i < 12; ++i)
        texts << QStringLiteral("word%1").arg(i);
    const QString words = texts.join(QLatin1Char(' '));
    const QString cjk = QString::fromUtf8("中文，and 中文。中文中文中文 mixed 中文");
    const QString tabbed = "\tx\tyy\t" + words;
    const QStringList rows = {words, withMark(words), tabbed, withMark(tabbed), cjk, withMark(cjk)};
    Layout l(rows);
    const int width = widthFor(20);
    const qreal half = l.layout.lineHeight() / 2.0;
    for (int row = 0; row < l.layout.rowCount(); ++row) {
        SCOPED_TRACE(row);
        ASSERT_GT(l.layout.lineStarts(width, row).size(), 1u) << "the fixture wraps";
        const QString& text = rows[row];
        for (int at = 0; at <= text.size(); ++at) {
            if (at < text.size() && text[at].category() == QChar::Mark_NonSpacing)
                continue; // between a letter and its accent
            const QPointF caret = l.layout.cursorPoint(width, row, at);
            EXPECT_EQ(l.layout.cursorAt(width, row, caret + QPointF(1, half)), at) << "at " << at;
        }
    }
}

// What is painted lies where the positions are placed: a character's ink and a selection's band
// fall between the carets before and after it.
TEST(DiffLayout, PaintingFollowsThePlacedPositions) {
    const QString dots = QString(60, QLatin1Char('.')) + QLatin1Char('a'); // the accent goes on a letter
    const QString tabbed = QStringLiteral("\t") + dots;
    for (const QString& text : {dots, withMark(dots), tabbed, withMark(tabbed)}) {
        SCOPED_TRACE(text.toStdString());
        Layout l({text});
        const int width = widthFor(20);
        const std::vector<int> starts = l.layout.lineStarts(width, 0);
        ASSERT_GE(starts.size(), 3u);
        const int at = starts[1] + 5; // on the second line
        const QPointF before = l.layout.cursorPoint(width, 0, at);
        const QPointF after = l.layout.cursorPoint(width, 0, at + 1);
        ASSERT_EQ(before.y(), after.y());

        const int height = l.layout.height(width);
        // Wider than the body, to show anything painted past the text's column.
        auto paint = [&](const QString& shown, int selStart, int selEnd, const QColor& pen) {
            QImage image(width + 200, height, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter p(&image);
            p.setFont(fixedFont());
            p.setPen(pen);
            DiffLayout painted;
            painted.setFont(fixedFont());
            painted.setTexts({shown});
            painted.drawText(p, width, 0, image.rect(), selStart, selEnd, Qt::red);
            return image;
        };
        // One character told apart from the dots around it.
        QString marked = text;
        marked[at] = QLatin1Char('#');
        const QImage plain = paint(text, 0, 0, Qt::black);
        const QImage changed = paint(marked, 0, 0, Qt::black);
        QRect ink;
        QRect all;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < plain.width(); ++x) {
                if (plain.pixel(x, y) != changed.pixel(x, y))
                    ink |= QRect(x, y, 1, 1);
                if (plain.pixel(x, y) != QColor(Qt::white).rgb())
                    all |= QRect(x, y, 1, 1);
            }
        EXPECT_LE(all.right(), DiffLayout::kTextX + DiffLayout::textWidth(width)) << "nothing past the column";
        ASSERT_FALSE(ink.isNull());
        EXPECT_GE(ink.left(), qFloor(before.x()) - 1);
        EXPECT_LE(ink.right(), qCeil(after.x()) + 1);
        EXPECT_GE(ink.top(), qFloor(before.y()));
        EXPECT_LT(ink.bottom(), before.y() + l.layout.lineHeight());

        // A selection of that character: its band, with the text painted in the background colour.
        const QImage selected = paint(text, at, at + 1, Qt::white);
        QRect band;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < selected.width(); ++x)
                if (selected.pixel(x, y) == QColor(Qt::red).rgb())
                    band |= QRect(x, y, 1, 1);
        ASSERT_FALSE(band.isNull());
        EXPECT_NEAR(band.left(), before.x(), 1);
        EXPECT_NEAR(band.right() + 1, after.x(), 1);
        EXPECT_GE(band.top(), qFloor(before.y()));
        EXPECT_LE(band.bottom(), before.y() + l.layout.lineHeight());
    }
}

TEST(DiffLayout, TabsStopOnTheGridOfFourCharacters) {
    const qreal a = cell();
    Layout l({"ab\tcd\t\te", "abcd\te", withMark("\tfoo bar")});
    const int width = widthFor(40);
    EXPECT_NEAR(l.layout.cursorPoint(width, 0, 3).x() - DiffLayout::kTextX, 4 * a, 0.5) << "c at the first stop";
    EXPECT_NEAR(l.layout.cursorPoint(width, 0, 7).x() - DiffLayout::kTextX, 12 * a, 0.5) << "two tabs, two stops";
    EXPECT_NEAR(l.layout.cursorPoint(width, 1, 5).x() - DiffLayout::kTextX, 8 * a, 0.5)
        << "a tab on a stop goes on to the next";
    EXPECT_NEAR(l.layout.cursorPoint(width, 2, 1).x() - DiffLayout::kTextX, 4 * a, 0.5);
    // Just wide enough for the row with its tabs: one line.
    EXPECT_EQ(l.layout.lineStarts(widthFor(13), 0).size(), 1u);
    EXPECT_EQ(l.layout.lineStarts(widthFor(11), 0).size(), 2u);
}

TEST(DiffLayout, PositionsAboveAndBelowARow) {
    Layout l({"", "abc", ""});
    const int width = widthFor(20);
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        const int top = l.layout.rowTop(width, row);
        const int bottom = top + l.layout.rowHeight(width, row);
        EXPECT_EQ(l.layout.cursorAt(width, row, QPointF(DiffLayout::kTextX + 100, top - 1)), 0) << "above: the start";
        EXPECT_EQ(l.layout.cursorAt(width, row, QPointF(DiffLayout::kTextX, bottom)), row == 1 ? 3 : 0)
            << "below: the end, which an empty row does not have";
        EXPECT_EQ(l.layout.cursorAt(width, row, QPointF(0, top + 2)), 0) << "left of the text";
    }
    EXPECT_EQ(l.layout.rowHeight(width, 0), l.layout.rowHeight(width, 1)) << "an empty row keeps its height";
}

} // namespace
