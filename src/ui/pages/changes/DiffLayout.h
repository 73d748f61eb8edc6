#pragma once

// How the rows of a diff body are measured, wrapped, hit and drawn, apart from any widget. Each
// row is a marker column, then its text wrapped to the width that is left; rows stack from y = 0
// in the body's coordinates.
//
// Every row wraps by one rule: a line takes as many whole words as fit, a word ending wherever
// the Unicode line-breaking rules allow a break or after spaces (so wide characters break
// between them); a word wider than the line is broken between its characters, after any
// indentation, which never makes a line by itself; spaces at the end of a line hang past the
// edge; tabs stop every four characters. Two ways of measuring feed that rule. A row of
// characters that neither combine nor reorder (code, Latin, Greek, Cyrillic and CJK text) is
// measured from its characters' advances and drawn as plain runs; any other row is measured by
// the font's shaping and drawn from one text layout per visual line, made when first needed.
// So a card of 600 lines costs little to measure and to show.
//
// What is measured is kept for the width asked last; other widths' heights are worked out aside
// (the last few are kept), since a layout asks about several while it settles.

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QPointF>
#include <QStringList>

#include <array>
#include <deque>
#include <memory>
#include <vector>

class QColor;
class QPainter;
class QRect;
class QTextLayout;

namespace tv {

class DiffLayout {
public:
    // The box around a row's text, in pixels: padding on each side, the marker column and the
    // space after it.
    static constexpr int kPadX = 8;
    static constexpr int kPadY = 1;
    static constexpr int kMarkerWidth = 12;
    static constexpr int kSpacing = 6;
    static constexpr int kTextX = kPadX + kMarkerWidth + kSpacing;

    DiffLayout();
    ~DiffLayout();
    DiffLayout(const DiffLayout&) = delete;
    DiffLayout& operator=(const DiffLayout&) = delete;

    void setFont(const QFont& font);
    const QFont& font() const { return m_font; }
    // One row per text; an empty text shows as one space, so that it keeps its height.
    void setTexts(const QStringList& texts);
    int rowCount() const { return static_cast<int>(m_rows.size()); }

    // Whether a row is measured by the font's shaping rather than from its characters' advances.
    bool isShaped(int row);

    int lineHeight() const { return m_lineHeight; }
    // The width left to the text in a body that wide (at least 1).
    static int textWidth(int width);

    // Where the visual lines of a row start in a body that wide; the first is 0.
    const std::vector<int>& lineStarts(int width, int row);

    // The height of all rows in a body that wide; the rows stay measured for that width.
    int height(int width);
    // The same for another width, leaving the rows measured as they are (unless none is yet).
    int heightAside(int width);
    int rowTop(int width, int row);
    int rowHeight(int width, int row);
    // The row under y, or -1 outside every row.
    int rowAt(int width, int y);

    // The text position nearest to pos: 0 above the row, its end below it.
    int cursorAt(int width, int row, QPointF pos);
    // The top-left corner of the caret before that text position.
    QPointF cursorPoint(int width, int row, int position);

    // Paints the lines of a row's text that meet the clip, [selStart, selEnd) on the selection
    // colour. The pen is the text's colour.
    void drawText(QPainter& p, int width, int row, const QRect& clip, int selStart, int selEnd,
                  const QColor& selection);

private:
    struct Row {
        QString text;       // as shown
        bool empty = false; // shown as one space
        qreal natural = -1; // unwrapped width; < 0 until measured
        signed char simple = -1;
        QHash<qint64, qreal> runs; // a shaped row's stretches measured so far: from << 32 | to → width
        // At the measured width: the row's top, where its lines start, and a shaped row's
        // layout of each line, made when first needed.
        int top = 0;
        std::vector<int> starts;
        std::vector<std::unique_ptr<QTextLayout>> lines;
    };

    void reset();
    void measureAt(int width);
    Row& placed(int width, int row);
    bool isSimple(Row& row) const;
    qreal naturalWidth(Row& row);
    std::vector<int> wrap(Row& row, int textWidth);
    int lineCount(Row& row, int textWidth);
    int lineEnd(const Row& row, size_t line) const;
    QTextLayout& lineLayout(Row& row, size_t line);

    qreal advanceOf(QChar c);
    // The advances of text[from, to), no tab among them, added up.
    qreal plainWidth(const QString& text, int from, int to);
    // The pen's x after [from, to) of a row set from x on one line.
    qreal advance(Row& row, int from, int to, qreal x);
    // Tabs stop every four characters of the fixed-pitch font.
    qreal tabStop() const { return 4 * m_advance; }

    QFont m_font;
    QFontMetricsF m_metrics;
    qreal m_advance = 0; // of one character of the fixed-pitch font
    bool m_fixedPitch = true;
    int m_lineHeight = 0;
    qreal m_ascent = 0;

    std::vector<Row> m_rows;
    int m_width = -1; // the body width the rows are measured for
    int m_height = 0;
    std::deque<std::pair<int, int>> m_aside; // other widths → height

    QHash<char16_t, qreal> m_charAdvance;
    std::array<std::pair<char16_t, qreal>, 256> m_recentAdvance{}; // char 0 is never asked
};

} // namespace tv
