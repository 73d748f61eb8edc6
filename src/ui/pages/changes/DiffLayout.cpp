#include "DiffLayout.h"

#include <QColor>
#include <QFontInfo>
#include <QPainter>
#include <QRect>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tv {

namespace {

// What a line may exceed its width by: rounding, never a glyph.
constexpr qreal kSlack = 0.01;

// A line the font's fixed advance measures exactly: printable ASCII, no tab.
bool isPlainAscii(const QString& text) {
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    return true;
}

// A character whose advance simply adds to its neighbours' (a tab's goes to the next stop): it
// never combines, joins or reorders.
bool isSimpleChar(char16_t u) {
    if ((u >= 0x20 && u <= 0x7e) || u == 0x09)
        return true;
    if (u >= 0xa0 && u < 0x0300)
        return u != 0xad; // the soft hyphen shows only where a line breaks
    if (u >= 0x0370 && u < 0x0530)
        return !(u >= 0x0483 && u <= 0x0489); // Greek and Cyrillic, without the combining marks
    if (u >= 0x2000 && u < 0x2c00)
        return !(u >= 0x200b && u <= 0x200f) && !(u >= 0x2028 && u <= 0x202e) && !(u >= 0x2060 && u <= 0x206f) &&
               !(u >= 0x20d0 && u <= 0x20ff);
    if (u >= 0x3000 && u < 0xa000)
        return !(u >= 0x302a && u <= 0x302f) && u != 0x3099 && u != 0x309a;
    return (u >= 0xac00 && u < 0xd7b0) || (u >= 0xff00 && u < 0xfff0);
}

// Spaces at the end of a line hang past its edge; a tab and the no-break spaces do not.
bool hangs(QChar c) { return c.isSpace() && c != QLatin1Char('\t') && c.decompositionTag() != QChar::NoBreak; }

// What a line shows: anything but spaces and tabs.
bool isInk(QChar c) { return !c.isSpace(); }

// Where a line may start, ascending and ending with the text's size: wherever the Unicode
// line-breaking rules allow a break, and after every run of spaces.
std::vector<int> breakOpportunities(const QString& text) {
    const auto n = static_cast<int>(text.size());
    std::vector<int> out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
    qsizetype next = finder.toNextBoundary();
    for (int at = 1; at <= n; ++at) {
        while (next != -1 && next < at)
            next = finder.toNextBoundary();
        if (at == n || next == at || (hangs(text[at - 1]) && !hangs(text[at])))
            out.push_back(at);
    }
    return out;
}

// Where a character ends (past position 0), ascending: a mark stays with its base, a pair of
// surrogates together. In a plain row every code unit is a character.
std::vector<int> characterEnds(const QString& text, bool plain) {
    std::vector<int> out;
    if (plain) {
        out.resize(static_cast<size_t>(text.size()));
        std::iota(out.begin(), out.end(), 1);
        return out;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary())
        out.push_back(static_cast<int>(at));
    return out;
}

// Where a tab at x brings the pen: the next stop of the grid, never x itself.
qreal nextStop(qreal x, qreal tab) { return tab > 0 ? (std::floor(x / tab) + 1) * tab : x; }

// The pen's x after text[from, to) set from x: the stretches between tabs measured by `run`.
template <typename Run>
qreal withTabs(const QString& text, int from, int to, qreal x, qreal tab, const Run& run) {
    for (int at = from; at < to; ++at) {
        if (text[at] != QLatin1Char('\t'))
            continue;
        if (at > from)
            x += run(from, at);
        x = nextStop(x, tab);
        from = at + 1;
    }
    return to > from ? x + run(from, to) : x;
}

// The one rule every row wraps by. advance(from, to, x) gives the pen's x after text[from, to)
// set from x on one line; split(from, to, x) the farthest character end in (from, to] whose
// part from `from` fits in the width from x, and at least the first.
template <typename Advance, typename Split>
std::vector<int> wrapText(const QString& text, qreal width, const Advance& advance, const Split& split) {
    const std::vector<int> breaks = breakOpportunities(text);
    const auto n = static_cast<int>(text.size());
    std::vector<int> starts{0};
    int word = 0;       // where the next word starts
    qreal x = 0;        // the pen on the current line, its spaces included
    bool inked = false; // whether the line holds more than spaces and tabs
    auto next = breaks.begin();
    while (word < n) {
        next = std::upper_bound(next, breaks.end(), word);
        const int end = *next;
        int body = end; // the word without the spaces after it
        while (body > word && hangs(text[body - 1]))
            --body;
        const qreal after = advance(word, body, x);
        if (body == word || after <= width + kSlack) {
            x = advance(body, end, after);
            inked = inked || std::any_of(text.begin() + word, text.begin() + body, isInk);
            word = end;
            continue;
        }
        if (inked) { // the word starts the next line
            starts.push_back(word);
            x = 0;
            inked = false;
            continue;
        }
        // Too wide for a line of its own: as much of it as fits goes on this one, after any
        // indentation, which never makes a line by itself.
        const int cut = split(word, body, x);
        if (cut >= body) { // one character wider than the line
            x = advance(body, end, after);
            inked = true;
            word = end;
            continue;
        }
        starts.push_back(cut);
        word = cut;
        x = 0;
    }
    return starts;
}

} // namespace

DiffLayout::DiffLayout() : m_metrics(m_font) { setFont(m_font); }

DiffLayout::~DiffLayout() = default;

void DiffLayout::setFont(const QFont& font) {
    m_font = font;
    m_metrics = QFontMetricsF(font);
    m_advance = m_metrics.horizontalAdvance(QLatin1Char('x'));
    m_fixedPitch = QFontInfo(font).fixedPitch();
    m_lineHeight = qCeil(m_metrics.height());
    m_ascent = m_metrics.ascent();
    m_charAdvance.clear();
    m_recentAdvance.fill({0, 0});
    for (Row& row : m_rows) {
        row.natural = -1;
        row.runs.clear();
    }
    reset();
}

void DiffLayout::setTexts(const QStringList& texts) {
    m_rows.clear();
    m_rows.resize(static_cast<size_t>(texts.size()));
    for (qsizetype i = 0; i < texts.size(); ++i) {
        Row& row = m_rows[static_cast<size_t>(i)];
        row.empty = texts[i].isEmpty();
        row.text = row.empty ? QStringLiteral(" ") : texts[i];
    }
    reset();
}

void DiffLayout::reset() {
    m_width = -1;
    m_height = 0;
    m_aside.clear();
}

int DiffLayout::textWidth(int width) { return std::max(1, width - kTextX - kPadX); }

bool DiffLayout::isShaped(int row) {
    return row >= 0 && row < rowCount() && !isSimple(m_rows[static_cast<size_t>(row)]);
}

bool DiffLayout::isSimple(Row& row) const {
    if (row.simple < 0)
        row.simple = std::all_of(row.text.begin(), row.text.end(), [](QChar c) { return isSimpleChar(c.unicode()); });
    return row.simple == 1;
}

qreal DiffLayout::advanceOf(QChar c) {
    const char16_t u = c.unicode();
    if (m_fixedPitch && u >= 0x20 && u <= 0x7e)
        return m_advance;
    // Each character measured once, whatever font it falls back to; the last few at hand.
    std::pair<char16_t, qreal>& recent = m_recentAdvance[u % m_recentAdvance.size()];
    if (recent.first == u)
        return recent.second;
    auto it = m_charAdvance.constFind(u);
    if (it == m_charAdvance.constEnd())
        it = m_charAdvance.insert(u, m_metrics.horizontalAdvance(c));
    recent = {u, *it};
    return *it;
}

qreal DiffLayout::plainWidth(const QString& text, int from, int to) {
    qreal sum = 0;
    for (int i = from; i < to; ++i)
        sum += advanceOf(text[i]);
    return sum;
}

qreal DiffLayout::advance(Row& row, int from, int to, qreal x) {
    const QString& text = row.text;
    if (isSimple(row))
        return withTabs(text, from, to, x, tabStop(), [&](int a, int b) { return plainWidth(text, a, b); });
    return withTabs(text, from, to, x, tabStop(),
                    [&](int a, int b) { return m_metrics.horizontalAdvance(text.mid(a, b - a)); });
}

qreal DiffLayout::naturalWidth(Row& row) {
    if (row.natural < 0) {
        const auto n = static_cast<int>(row.text.size());
        row.natural = m_fixedPitch && isPlainAscii(row.text) ? n * m_advance : advance(row, 0, n, 0);
    }
    return row.natural;
}

std::vector<int> DiffLayout::wrap(Row& row, int textWidth) {
    const QString& text = row.text;
    const bool simple = isSimple(row);
    // A plain row's stretches are measured from running sums of its characters' advances. A
    // shaped row's words are shaped one at a time, once whatever the width, and its spaces
    // measured like plain ones.
    std::vector<qreal> sums;
    if (simple) {
        sums.assign(static_cast<size_t>(text.size()) + 1, 0);
        for (qsizetype i = 0; i < text.size(); ++i)
            sums[size_t(i) + 1] = sums[size_t(i)] + (text[i] == QLatin1Char('\t') ? 0 : advanceOf(text[i]));
    }
    const auto run = [&](int from, int to) {
        if (simple)
            return sums[size_t(to)] - sums[size_t(from)];
        if (std::all_of(text.begin() + from, text.begin() + to, hangs))
            return plainWidth(text, from, to);
        const qint64 key = (qint64(from) << 32) | to;
        auto it = row.runs.constFind(key);
        if (it == row.runs.constEnd())
            it = row.runs.insert(key, m_metrics.horizontalAdvance(text.mid(from, to - from)));
        return *it;
    };
    const auto advance = [&](int from, int to, qreal x) { return withTabs(text, from, to, x, tabStop(), run); };
    std::vector<int> ends; // made when a word has to be split
    const auto split = [&](int from, int to, qreal x) {
        if (ends.empty())
            ends = characterEnds(text, simple);
        const auto first = std::upper_bound(ends.begin(), ends.end(), from);
        auto lo = first;
        auto hi = std::lower_bound(first, ends.end(), to);
        int best = -1;
        while (lo < hi) {
            const auto mid = lo + (hi - lo) / 2;
            if (advance(from, *mid, x) <= textWidth + kSlack) {
                best = *mid;
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        if (best > from)
            return best;
        return first != ends.end() ? *first : to;
    };
    return wrapText(text, textWidth, advance, split);
}

int DiffLayout::lineCount(Row& row, int textWidth) {
    if (naturalWidth(row) <= textWidth + kSlack)
        return 1;
    return static_cast<int>(wrap(row, textWidth).size());
}

void DiffLayout::measureAt(int width) {
    if (m_width == width)
        return;
    m_width = width;
    const int text = textWidth(width);
    int y = 0;
    for (Row& row : m_rows) {
        row.top = y;
        row.lines.clear();
        row.starts.clear();
        // Most rows fit and are never wrapped; the others keep what measuring them found.
        if (naturalWidth(row) <= text + kSlack)
            row.starts.push_back(0);
        else
            row.starts = wrap(row, text);
        if (!isSimple(row))
            row.lines.resize(row.starts.size());
        y += kPadY + static_cast<int>(row.starts.size()) * m_lineHeight + kPadY;
    }
    m_height = y;
}

DiffLayout::Row& DiffLayout::placed(int width, int row) {
    measureAt(width);
    return m_rows[static_cast<size_t>(row)];
}

const std::vector<int>& DiffLayout::lineStarts(int width, int row) { return placed(width, row).starts; }

int DiffLayout::height(int width) {
    measureAt(width);
    return m_height;
}

int DiffLayout::heightAside(int width) {
    if (m_width < 0 || m_width == width)
        return height(width);
    for (const auto& [w, h] : m_aside)
        if (w == width)
            return h;
    const int text = textWidth(width);
    int h = 0;
    for (Row& row : m_rows)
        h += kPadY + lineCount(row, text) * m_lineHeight + kPadY;
    m_aside.push_front({width, h});
    if (m_aside.size() > 4)
        m_aside.pop_back();
    return h;
}

int DiffLayout::rowTop(int width, int row) { return placed(width, row).top; }

int DiffLayout::rowHeight(int width, int row) {
    const Row& r = placed(width, row);
    return kPadY + static_cast<int>(r.starts.size()) * m_lineHeight + kPadY;
}

int DiffLayout::rowAt(int width, int y) {
    measureAt(width);
    if (m_rows.empty() || y < 0 || y >= m_height)
        return -1;
    const auto it = std::upper_bound(m_rows.begin(), m_rows.end(), y, [](int y, const Row& r) { return y < r.top; });
    return static_cast<int>(it - m_rows.begin()) - 1;
}

int DiffLayout::lineEnd(const Row& row, size_t line) const {
    return line + 1 < row.starts.size() ? row.starts[line + 1] : static_cast<int>(row.text.size());
}

QTextLayout& DiffLayout::lineLayout(Row& row, size_t line) {
    std::unique_ptr<QTextLayout>& slot = row.lines[line];
    if (!slot) {
        const int from = row.starts[line];
        slot = std::make_unique<QTextLayout>(row.text.mid(from, lineEnd(row, line) - from), m_font);
        slot->setCacheEnabled(true);
        QTextOption option(Qt::AlignLeft);
        option.setWrapMode(QTextOption::NoWrap);
        option.setTabStopDistance(tabStop());
        slot->setTextOption(option);
        // The line keeps the block's pitch and baseline, whatever font a glyph falls back to,
        // so that wide characters line up with the marker and with the plain rows.
        slot->beginLayout();
        QTextLine text = slot->createLine();
        text.setLineWidth(textWidth(m_width));
        text.setPosition(QPointF(0, m_ascent - text.ascent()));
        slot->endLayout();
    }
    return *slot;
}

int DiffLayout::cursorAt(int width, int row, QPointF pos) {
    Row& r = placed(width, row);
    const auto length = static_cast<int>(r.text.size());
    const int lines = static_cast<int>(r.starts.size());
    if (pos.y() < r.top)
        return 0;
    if (pos.y() >= r.top + kPadY + lines * m_lineHeight)
        return r.empty ? 0 : length;
    const auto line = static_cast<size_t>(
        std::clamp(static_cast<int>((pos.y() - r.top - kPadY) / std::max(1, m_lineHeight)), 0, lines - 1));
    const qreal x = pos.x() - kTextX;
    const int from = r.starts[line];
    const int to = lineEnd(r, line);
    if (!isSimple(r))
        return from + lineLayout(r, line).lineAt(0).xToCursor(x);
    qreal left = 0;
    for (int at = from; at < to; ++at) {
        const QChar c = r.text[at];
        const qreal right = c == QLatin1Char('\t') ? nextStop(left, tabStop()) : left + advanceOf(c);
        if (x < (left + right) / 2)
            return at;
        left = right;
    }
    return to;
}

QPointF DiffLayout::cursorPoint(int width, int row, int position) {
    Row& r = placed(width, row);
    position = std::clamp(position, 0, static_cast<int>(r.text.size()));
    const auto after = std::upper_bound(r.starts.begin(), r.starts.end(), position);
    const auto line = static_cast<size_t>(after - r.starts.begin()) - 1;
    const int from = r.starts[line];
    const qreal x =
        isSimple(r) ? advance(r, from, position, 0) : lineLayout(r, line).lineAt(0).cursorToX(position - from);
    return {kTextX + x, static_cast<qreal>(r.top + kPadY + static_cast<int>(line) * m_lineHeight)};
}

void DiffLayout::drawText(QPainter& p, int width, int row, const QRect& clip, int selStart, int selEnd,
                          const QColor& selection) {
    Row& r = placed(width, row);
    const bool simple = isSimple(r);
    for (size_t line = 0; line < r.starts.size(); ++line) {
        const int y = r.top + kPadY + static_cast<int>(line) * m_lineHeight;
        if (y > clip.bottom())
            break;
        if (y + m_lineHeight < clip.top())
            continue;
        const int from = r.starts[line];
        const int to = lineEnd(r, line);
        const int start = std::max(selStart, from);
        const int end = std::min(selEnd, to);
        if (!simple) {
            QList<QTextLayout::FormatRange> ranges;
            if (start < end) {
                QTextLayout::FormatRange range;
                range.start = start - from;
                range.length = end - start;
                range.format.setBackground(selection);
                ranges << range;
            }
            lineLayout(r, line).draw(&p, QPointF(kTextX, y), ranges);
            continue;
        }
        if (start < end) {
            const qreal x0 = advance(r, from, start, 0);
            const qreal x1 = advance(r, start, end, x0);
            p.fillRect(QRectF(kTextX + x0, y, x1 - x0, m_lineHeight), selection);
        }
        // A stretch between tabs at a time.
        qreal x = 0;
        for (int at = from, i = from; i <= to; ++i) {
            if (i < to && r.text[i] != QLatin1Char('\t'))
                continue;
            if (i > at) {
                p.drawText(QPointF(kTextX + x, y + m_ascent), r.text.mid(at, i - at));
                x += plainWidth(r.text, at, i);
            }
            x = nextStop(x, tabStop());
            at = i + 1;
        }
    }
}

} // namespace tv
