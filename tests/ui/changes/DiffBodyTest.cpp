/*
 * Exercises the diff-line widget: the marker and colours for each kind, row heights under a
 * fixed-pitch font, wrapping, row hit testing, and double-click word selection on wrapped lines.
 * Each test sets lines, then resizes the widget to `heightForWidth` of the chosen width before
 * reading `rowRect`, so rows are measured at that width.
 */
#include "DiffBody.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QTest>

using namespace tv;
using Kind = DiffLine::Kind;

namespace {

// Each line gets a fresh uuid; only the kind and text vary between tests.
DiffLine line(Kind kind, const QString& text) { return DiffLine{QUuid::createUuid(), kind, text}; }

// The loop below reads the order as add green, del red, ctx black and gap gray; yellow is not
// checked here.
DiffBody::Colors colors() { return {Qt::green, Qt::red, Qt::black, Qt::gray, Qt::yellow}; }

TEST(DiffBody, MarkersAndColoursPerKind) {
    DiffBody body;
    body.setColors(colors());
    struct Row {
        Kind kind;
        QString marker;
        QColor text;
        double bandAlpha;
    };
    // Add and del use their own colour for text and a band of it at alpha 0.1. Context text is
    // black at 85% opacity (qRound(255*0.85) = 217) with no band. Gap text is gray with a 0.06
    // band.
    for (const Row& r :
         {Row{Kind::add, "+", Qt::green, 0.1}, Row{Kind::del, QString(QChar(0x2212)), Qt::red, 0.1},
          Row{Kind::ctx, "", QColor(0, 0, 0, qRound(255 * 0.85)), 0.0}, Row{Kind::gap, "", Qt::gray, 0.06}}) {
        EXPECT_EQ(DiffBody::marker(r.kind), r.marker);
        EXPECT_EQ(body.textColor(r.kind).rgb(), r.text.rgb());
        EXPECT_NEAR(body.textColor(r.kind).alphaF(), r.text.alphaF(), 0.01);
        EXPECT_NEAR(body.bandColor(r.kind).alphaF(), r.bandAlpha, 0.01);
        if (r.bandAlpha > 0) {
            // A band's RGB is compared only where the band is visible.
            EXPECT_EQ(body.bandColor(r.kind).rgb(), r.text.rgb());
        }
    }
    EXPECT_NE(DiffBody::marker(Kind::del), "-") << "the minus sign, not the hyphen";
}

TEST(DiffBody, HeightsEmptyLinesAndWrapping) {
    DiffBody body;
    body.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    EXPECT_EQ(body.heightForWidth(400), 0) << "an empty list draws nothing";

    body.setLines({line(Kind::add, "a"), line(Kind::add, ""), line(Kind::ctx, "b")});
    // Without this resize, `rowRect` would not reflect the 400-pixel width.
    body.resize(400, body.heightForWidth(400));
    const int one = body.rowRect(0).height();
    EXPECT_GT(one, 2);
    EXPECT_EQ(body.rowRect(1).height(), one) << "an empty line keeps its height";
    // Three one-line rows sum exactly, so rows have no spacing between them.
    EXPECT_EQ(body.heightForWidth(400), 3 * one);

    body.setLines({line(Kind::add, QString(300, QLatin1Char('x'))), line(Kind::del, "short")});
    body.resize(400, body.heightForWidth(400));
    EXPECT_GT(body.rowRect(0).height(), 2 * one) << "a long line wraps instead of widening the card";
    EXPECT_EQ(body.rowRect(1).height(), one);
    // Halving the width wraps the 300-character row onto more lines.
    EXPECT_GT(body.heightForWidth(200), body.heightForWidth(400));
    EXPECT_EQ(body.rowAt(body.rowRect(1).center().y()), 1);
    EXPECT_EQ(body.rowAt(-1), -1);

    // Wide characters go through the full layout and still wrap.
    body.setLines({line(Kind::ctx, QString(200, QChar(0x4e2d)))});
    body.resize(400, body.heightForWidth(400));
    EXPECT_GT(body.rowRect(0).height(), 2 * one);
}

// A wrapped row is read like a paragraph: a double-click on its later lines selects the word
// under the pointer there, and a copy gives that word.
TEST(DiffBody, WordsOnTheWrappedLinesOfARow) {
    DiffBody body;
    body.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The words run from "word00" to "word59", zero-padded so every word has the same length.
    QStringList words;
    for (int i = 0; i < 60; ++i)
        words << QStringLiteral("word%1").arg(i, 2, 10, QLatin1Char('0'));
    // The words are joined once by spaces and once by a full-width comma, so wrapping and word
    // selection are checked with both separators.
    for (const QString& text : {words.join(QLatin1Char(' ')), words.join(QStringLiteral("，"))}) {
        SCOPED_TRACE(text.left(20).toStdString());
        body.setLines({line(Kind::ctx, "short"), line(Kind::add, text)});
        body.resize(300, body.heightForWidth(300));
        const QRect one = body.rowRect(0);
        const QRect wrapped = body.rowRect(1);
        // Padding is stripped from both rows before dividing. For example, a wrapped row of
        // 2·kPadY + 4L over a plain row of 2·kPadY + L gives 4 lines.
        const int lines = (wrapped.height() - 2 * DiffBody::kPadY) / (one.height() - 2 * DiffBody::kPadY);
        ASSERT_GE(lines, 3);
        EXPECT_EQ(wrapped.height(), lines * (one.height() - 2 * DiffBody::kPadY) + 2 * DiffBody::kPadY);
        // Hit testing below relies on this paint having placed every line.
        body.grab(); // paints every line of it

        // The first word of the third line: a line starts with a whole word.
        const int textX = DiffBody::kPadX + DiffBody::kMarkerWidth + DiffBody::kSpacing;
        const int lineHeight = one.height() - 2 * DiffBody::kPadY;
        // The point is 2 pixels into the text column, halfway down the third line (index 2).
        const QPoint at(textX + 2, wrapped.top() + DiffBody::kPadY + 2 * lineHeight + lineHeight / 2);
        QTest::mouseDClick(&body, Qt::LeftButton, Qt::NoModifier, at);
        const QString word = body.selectedText();
        EXPECT_TRUE(words.contains(word)) << qPrintable(word);
        // The test expects the two lines above to hold more than two words at this width.
        EXPECT_GT(words.indexOf(word), 2) << "a word of a later line";
        // The same place on the line above holds an earlier word.
        QTest::mouseDClick(&body, Qt::LeftButton, Qt::NoModifier, at - QPoint(0, lineHeight));
        EXPECT_LT(words.indexOf(body.selectedText()), words.indexOf(word));
        EXPECT_GE(words.indexOf(body.selectedText()), 0) << qPrintable(body.selectedText());
    }
}

} // namespace
