#include "ProjectFiles+Parts.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace tv::ProjectFiles {

using namespace Parts;

namespace {

const QString kOpen = QStringLiteral("<<<FILE:");
const QString kEnd = QStringLiteral("<<<END FILE>>>");
const QString kCloser = QStringLiteral(">>>");
const QString kMarker = QStringLiteral("<<<");

// White space as the block format's "\s" means it: tab, line feed, form feed, carriage return and
// the Unicode separators.
bool isSpace(QChar c) {
    const char16_t u = c.unicode();
    if (u == '\t' || u == '\n' || u == '\f' || u == '\r' || u == ' ')
        return true;
    if (u < 0x80)
        return false;
    const QChar::Category cat = c.category();
    return cat == QChar::Separator_Space || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph;
}

// A path stays on one line: none of these may occur in it.
bool isLineTerminator(QChar c) {
    const char16_t u = c.unicode();
    return u == '\n' || u == '\v' || u == '\f' || u == '\r' || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// All positions at which `needle` occurs, in order.
std::vector<qsizetype> occurrences(const QString& text, const QString& needle) {
    std::vector<qsizetype> out;
    for (qsizetype at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + 1))
        out.push_back(at);
    return out;
}

struct Opener {
    qsizetype start;    // of "<<<FILE:"
    qsizetype pathFrom; // the path text, untrimmed
    qsizetype pathTo;
    qsizetype contentStart; // after the opening line's line break
};

// Finds every opening line: "<<<FILE:", white space, a path of at least one character on one
// line, white space (which may cross line breaks), ">>>" and a line break. The path ends at the
// first ">>>" that is followed by a line break, as the shortest path does. Each position is
// examined once, so answers with many openers stay linear.
std::vector<Opener> findOpeners(const QString& text) {
    const qsizetype n = text.size();
    std::vector<qsizetype> closers; // ">>>" followed by "\n" or "\r\n"
    for (qsizetype at : occurrences(text, kCloser)) {
        const qsizetype after = at + 3;
        if ((after < n && text[after] == u'\n') || (after + 1 < n && text[after] == u'\r' && text[after + 1] == u'\n'))
            closers.push_back(at);
    }
    auto closerEnd = [&](qsizetype q) { return q + 3 + (text[q + 3] == u'\r' ? 2 : 1); };

    std::vector<Opener> out;
    qsizetype ltCursor = 0;           // first line terminator at or after the current path
    qsizetype wsFrom = -1, wsTo = -1; // last white-space run measured after a line end
    for (qsizetype start : occurrences(text, kOpen)) {
        const qsizetype s = start + kOpen.size();
        qsizetype w = s;
        qsizetype lastLt = -1;
        while (w < n && isSpace(text[w])) {
            if (isLineTerminator(text[w]))
                lastLt = w;
            ++w;
        }
        // The path may begin inside the leading white space, but not before a line break in it.
        const qsizetype pMin = lastLt >= 0 ? lastLt + 1 : s;
        if (ltCursor < w)
            ltCursor = w;
        while (ltCursor < n && !isLineTerminator(text[ltCursor]))
            ++ltCursor;
        const qsizetype lt = ltCursor; // n when the path's line is the last one

        auto it = std::lower_bound(closers.begin(), closers.end(), w);
        std::optional<qsizetype> found;
        for (; it != closers.end(); ++it) {
            const qsizetype q = *it;
            if (q < lt) {
                if (q > pMin) {
                    found = q;
                    break;
                }
                continue;
            }
            // Beyond the path's line: only white space may stand between the line end and ">>>".
            if (lt <= pMin)
                break;
            if (wsFrom != lt) {
                wsFrom = lt;
                wsTo = lt;
                while (wsTo < n && isSpace(text[wsTo]))
                    ++wsTo;
            }
            if (wsTo == q)
                found = q;
            break;
        }
        if (found)
            out.push_back({start, w, *found, closerEnd(*found)});
    }
    return out;
}

bool isColon(QChar c) { return c == u':' || c.unicode() == 0xFF1A; }

// At the very start of a line: an indented marker is an example, as Markdown shows code.
bool atLineStart(QStringView t, qsizetype at) { return at == 0 || t[at - 1] == u'\n' || t[at - 1] == u'\r'; }

// Where the content before a line that starts at `lineStart` ends: before the line's break.
qsizetype endBeforeLine(QStringView t, qsizetype lineStart) {
    if (lineStart >= 2 && t[lineStart - 1] == u'\n' && t[lineStart - 2] == u'\r')
        return lineStart - 2;
    return lineStart - 1;
}

qsizetype skipBlanks(QStringView t, qsizetype i) {
    while (i < t.size() && isBlank(t[i]))
        ++i;
    return i;
}

// `word` (lower-case ASCII) in any case at `i`: the position after it, or -1.
qsizetype matchWord(QStringView t, qsizetype i, QLatin1String word) {
    if (i + word.size() > t.size())
        return -1;
    for (qsizetype k = 0; k < word.size(); ++k) {
        const char16_t u = t[i + k].unicode();
        const char16_t lower = (u >= 'A' && u <= 'Z') ? char16_t(u + 32) : u;
        if (lower != char16_t(word[k].unicode()))
            return -1;
    }
    return i + word.size();
}

// The first element of a sorted list at or after `at`, or -1.
qsizetype firstFrom(const std::vector<qsizetype>& sorted, qsizetype at) {
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), at);
    return it == sorted.end() ? -1 : *it;
}

// The answer with the positions every reading looks up.
struct Answer {
    explicit Answer(const QString& s)
        : text(s), t(s), n(s.size()), markers(occurrences(s, kMarker)), closers(occurrences(s, kCloser)) {
        for (qsizetype i = 0; i < n; ++i)
            if (s[i] == u'\n' || s[i] == u'\r')
                lineEnds.push_back(i);
    }
    // The end of the line holding `at` (n on the last line).
    qsizetype lineEndFrom(qsizetype at) const {
        const qsizetype e = firstFrom(lineEnds, at);
        return e < 0 ? n : e;
    }
    // The start of the line holding `at`.
    qsizetype lineStartOf(qsizetype at) const {
        const auto it = std::lower_bound(lineEnds.begin(), lineEnds.end(), at);
        return it == lineEnds.begin() ? 0 : *(it - 1) + 1;
    }
    // The first ">>>" from `at` on the same line, or -1.
    qsizetype closerOnLine(qsizetype at) const {
        const qsizetype q = firstFrom(closers, at);
        return (q < 0 || q + kCloser.size() > lineEndFrom(at)) ? -1 : q;
    }

    const QString& text;
    const QStringView t;
    const qsizetype n;
    const std::vector<qsizetype> markers; // every "<<<"
    const std::vector<qsizetype> closers; // every ">>>"
    std::vector<qsizetype> lineEnds;      // every CR and LF
};

// The prefix that a Markdown container gives the lines inside it, from the text before a marker on
// its line: blanks (a list item's indent), quote markers (">") and list markers ("-", "*", "+",
// "1.", "1)" and a blank). The lines after the first carry it with every list marker turned into
// blanks of its width. Nothing when the text before is anything else ("see <<<FILE: …").
std::optional<QString> containerPrefix(QStringView before) {
    if (before.isEmpty())
        return std::nullopt;
    QString prefix;
    qsizetype i = 0;
    while (i < before.size()) {
        const QChar c = before[i];
        if (isBlank(c) || c == u'>') {
            prefix += c;
            ++i;
            continue;
        }
        qsizetype k = i;
        if (c == u'-' || c == u'*' || c == u'+') {
            ++k;
        } else {
            while (k < before.size() && k - i < 9 && before[k] >= u'0' && before[k] <= u'9')
                ++k;
            if (k == i || k >= before.size() || (before[k] != u'.' && before[k] != u')'))
                return std::nullopt;
            ++k;
        }
        if (k >= before.size() || !isBlank(before[k]))
            return std::nullopt;
        prefix += QString(k - i, u' ');
        i = k;
    }
    return prefix;
}

// Whether every line of a block carries a container's prefix: a blank line may stand bare, and
// a line of a quote may carry only its markers (">" for "> "). When a line of text does not, the
// block is not wholly inside the container (only its markers were indented).
bool carriesPrefix(QStringView content, const std::vector<Line>& lines, const QString& prefix) {
    const QStringView markers = QStringView(prefix).trimmed();
    for (const Line& l : lines) {
        const QStringView line = content.mid(l.start, l.end - l.start);
        if (!line.startsWith(prefix) && !line.trimmed().isEmpty() && (markers.isEmpty() || !line.startsWith(markers)))
            return false;
    }
    return true;
}

// Each line of a block inside a container loses the container's prefix: a line that carries only
// the quote's markers loses them and one blank after, and a blank line is left empty.
QString withoutPrefix(QStringView content, const std::vector<Line>& lines, const QString& prefix) {
    const QStringView markers = QStringView(prefix).trimmed();
    QString out;
    out.reserve(content.size());
    for (const Line& l : lines) {
        QStringView line = content.mid(l.start, l.end - l.start);
        if (line.startsWith(prefix)) {
            line = line.mid(prefix.size());
        } else if (!markers.isEmpty() && line.startsWith(markers)) {
            line = line.mid(markers.size());
            if (!line.isEmpty() && isBlank(line[0]))
                line = line.mid(1);
        } else if (line.trimmed().isEmpty()) {
            line = {};
        }
        out += line;
        out += content.mid(l.end, l.next - l.end);
    }
    return out;
}

// Prefixes of one container alike: the same quote markers, whatever the blanks.
QString prefixKey(QStringView prefix) {
    QString key;
    for (const QChar c : prefix)
        if (!isBlank(c))
            key += c;
    return key;
}

// An opening line as the blocks are read from it.
struct Block {
    qsizetype start;        // of its "<<<"
    qsizetype contentStart; // after its line break
    QString path;           // as meant
    bool startsLine;        // at the very start of its line
    // The container it stands in, for the lines after it: a list item's indent, a quote's "> ".
    std::optional<QString> prefix;
};

std::optional<QString> prefixBefore(const Answer& a, qsizetype at) {
    const qsizetype ls = a.lineStartOf(at);
    return containerPrefix(a.t.mid(ls, at - ls));
}

// The format's own opening lines, wherever they stand.
std::vector<Block> formatOpeners(const Answer& a) {
    std::vector<Block> out;
    for (const Opener& o : findOpeners(a.text))
        out.push_back({o.start, o.contentStart, meantPath(a.text.mid(o.pathFrom, o.pathTo - o.pathFrom)),
                       atLineStart(a.t, o.start), prefixBefore(a, o.start)});
    return out;
}

// An opening line as models write it instead, at the start of a line or of a container's line:
// any case, blanks inside the brackets, a full-width colon, a note after.
std::optional<Block> looseOpener(const Answer& a, qsizetype at) {
    const QStringView t = a.t;
    const bool startsLine = atLineStart(t, at);
    const std::optional<QString> prefix = startsLine ? std::nullopt : prefixBefore(a, at);
    if (!startsLine && !prefix)
        return std::nullopt;
    qsizetype k = matchWord(t, skipBlanks(t, at + 3), QLatin1String("file"));
    if (k < 0)
        return std::nullopt;
    k = skipBlanks(t, k);
    if (k >= a.n || !isColon(t[k]))
        return std::nullopt;
    const qsizetype q = a.closerOnLine(k + 1);
    if (q < 0)
        return std::nullopt;
    const QString path = meantPath(a.text.mid(k + 1, q - k - 1));
    const qsizetype le = a.lineEndFrom(q);
    if (path.isEmpty() || t.mid(q + 3, le - q - 3).contains(kMarker) || breakLength(t, le) == 0)
        return std::nullopt;
    return Block{at, le + breakLength(t, le), path, startsLine, prefix};
}

// Stretches of an answer that are text whatever markers they hold (examples of the format), in
// order: from "<<<" of an opening line to past the ">>>" of its closing line.
using Spans = std::vector<std::pair<qsizetype, qsizetype>>;

bool inSpans(const Spans& spans, qsizetype at) {
    const auto it =
        std::upper_bound(spans.begin(), spans.end(), at, [](qsizetype x, const auto& s) { return x < s.first; });
    return it != spans.begin() && at < (it - 1)->second;
}

// Every opening line, in order, but those in `asText`.
// Where both readings find one, the format's own stands.
std::vector<Block> openingLines(const Answer& a, const Spans& asText) {
    const std::vector<Block> format = formatOpeners(a);
    std::vector<Block> loose;
    for (qsizetype at : a.markers)
        if (std::optional<Block> b = looseOpener(a, at))
            loose.push_back(std::move(*b));
    std::vector<Block> merged;
    std::merge(format.begin(), format.end(), loose.begin(), loose.end(), std::back_inserter(merged),
               [](const Block& x, const Block& y) { return x.start < y.start; });
    std::vector<Block> out;
    for (Block& b : merged)
        if ((out.empty() || out.back().start != b.start) && !inSpans(asText, b.start))
            out.push_back(std::move(b));
    return out;
}

// A closing line.
struct End {
    qsizetype start;      // of "<<<"
    qsizetype after;      // past its ">>>"
    qsizetype contentEnd; // where the content before it ends
    qsizetype lineStart;  // of its line when only blanks or quote markers stand before it, else -1
    bool format;          // the format's own, right after a line break
};

// The start of the line holding `at` when only blanks and quote markers stand before `at` on it,
// else -1.
qsizetype lineStartBefore(QStringView t, qsizetype at) {
    qsizetype k = at;
    while (k > 0 && (isBlank(t[k - 1]) || t[k - 1] == u'>'))
        --k;
    return (k == 0 || t[k - 1] == u'\n' || t[k - 1] == u'\r') ? k : -1;
}

// A closing line as models write it instead: any case, blanks inside, the path named after a
// colon, indented or quoted, or at the end of the last content line.
std::optional<End> looseEnd(const Answer& a, qsizetype at) {
    const QStringView t = a.t;
    qsizetype k = matchWord(t, skipBlanks(t, at + 3), QLatin1String("end"));
    if (k < 0)
        return std::nullopt;
    const qsizetype gap = skipBlanks(t, k);
    if (gap == k || (k = matchWord(t, gap, QLatin1String("file"))) < 0)
        return std::nullopt;
    k = skipBlanks(t, k);
    qsizetype after = -1;
    if (t.mid(k).startsWith(kCloser)) {
        after = k + 3;
    } else if (k < a.n && isColon(t[k])) {
        const qsizetype q = a.closerOnLine(k + 1);
        if (q < 0)
            return std::nullopt;
        after = q + 3;
    } else {
        return std::nullopt;
    }
    const qsizetype ls = lineStartBefore(t, at);
    if (ls > 0)
        return End{at, after, endBeforeLine(t, ls), ls, false};
    if (ls < 0 && skipBlanks(t, after) == a.lineEndFrom(after))
        return End{at, after, at, -1, false};
    return std::nullopt;
}

// Every closing line, in order, but those in `asText`: the format's own after a line break, and
// the forms models write.
std::vector<End> closingLines(const Answer& a, const Spans& asText) {
    std::vector<End> out;
    for (qsizetype at : a.markers) {
        if (inSpans(asText, at))
            continue;
        if (at > 0 && a.text[at - 1] == u'\n' && a.t.mid(at).startsWith(kEnd))
            out.push_back({at, at + kEnd.size(), endBeforeLine(a.t, at), at, true});
        else if (std::optional<End> e = looseEnd(a, at))
            out.push_back(*e);
    }
    return out;
}

// Blocks whose content quotes whole blocks (a page that shows the format): their closing line is
// the one that pairs with the opening line once each quoted opening line has taken the closing
// line after it, as brackets pair. Only lines at the very start of a line pair; a block is given
// its paired closing line only when it holds another opening line.
std::vector<std::optional<size_t>> nestedEnds(const std::vector<Block>& openers, const std::vector<End>& ends) {
    std::vector<std::optional<size_t>> paired(openers.size());
    std::vector<bool> holds(openers.size());
    std::vector<size_t> open;
    size_t o = 0, e = 0;
    while (e < ends.size()) {
        if (o < openers.size() && openers[o].start < ends[e].start) {
            if (openers[o].startsLine) {
                if (!open.empty())
                    holds[open.back()] = true;
                open.push_back(o);
            }
            ++o;
            continue;
        }
        if (ends[e].lineStart == ends[e].start && !open.empty()) {
            if (holds[open.back()])
                paired[open.back()] = e;
            open.pop_back();
        }
        ++e;
    }
    return paired;
}

// The first opening line at or after `from` that begins another block (from the sorted `starts`).
// One that stands in a code fence of the content, closed before `until`, is the content's own
// example of the format.
qsizetype nextBlockStart(const Answer& a, const std::vector<qsizetype>& starts, qsizetype from, qsizetype until) {
    auto it = std::lower_bound(starts.begin(), starts.end(), from);
    if (it == starts.end())
        return a.n;
    if (*it >= until)
        return *it;
    std::optional<Fence> fence;
    qsizetype hidden = -1; // the first opening line inside the fence now open
    for (qsizetype ls = from; ls < until;) {
        const qsizetype le = a.lineEndFrom(ls);
        while (it != starts.end() && *it < ls)
            ++it;
        const QStringView line = a.t.mid(ls, le - ls);
        if (it != starts.end() && *it == ls) {
            if (!fence)
                return ls;
            if (hidden < 0)
                hidden = ls;
        } else if (fence) {
            if (closesFence(line, *fence)) {
                fence.reset();
                hidden = -1;
            }
        } else {
            fence = openingFence(line);
        }
        if (le >= a.n)
            break;
        ls = le + breakLength(a.t, le);
    }
    if (hidden >= 0)
        return hidden;
    it = std::lower_bound(starts.begin(), starts.end(), until);
    return it == starts.end() ? a.n : *it;
}

// Where a block ends: its content before the closing line, and past that line.
struct Extent {
    qsizetype contentEnd;
    qsizetype after;
    const End* end;
};

// The blocks of one answer, read left to right.
class BlockReader {
public:
    BlockReader(const Answer& a, const Spans& asText)
        : m_a(a), m_openers(openingLines(a, asText)), m_ends(closingLines(a, asText)),
          m_nested(nestedEnds(m_openers, m_ends)) {
        for (const End& e : m_ends) {
            m_endStarts.push_back(e.start);
            if (e.format)
                m_formatEnds.push_back(m_endStarts.size() - 1);
        }
        // Inside a block, only an opening line that starts a line and names a file of the
        // project begins another: a file that explains the format keeps its examples.
        for (const Block& o : m_openers)
            if (o.startsLine && isPlainRelative(o.path))
                m_nextStarts.push_back(o.start);
    }

    struct Read {
        FileBlocks blocks;
        Spans spans; // of each block
    };

    Read read() const {
        Read out;
        QString prose;
        qsizetype pos = 0;
        for (size_t i = 0; i < m_openers.size(); ++i) {
            const Block& o = m_openers[i];
            if (o.start < pos)
                continue;
            const std::optional<Extent> extent = extentOf(i, out.blocks.unclosed);
            if (!extent)
                continue;
            // A container's prefix before the opening line is the block's, not the prose's.
            prose += m_a.t.mid(pos, (o.prefix ? std::max(pos, m_a.lineStartOf(o.start)) : o.start) - pos);
            out.blocks.files.push_back({o.path, contentOf(o, *extent)});
            out.spans.push_back({o.start, extent->after});
            pos = extent->after;
        }
        prose += m_a.t.mid(pos);
        out.blocks.prose = prose.trimmed();
        return out;
    }

private:
    // The first closing line at or after `at`, of any form or of the format's own.
    const End* firstEnd(qsizetype at) const {
        const auto it = std::lower_bound(m_endStarts.begin(), m_endStarts.end(), at);
        return it == m_endStarts.end() ? nullptr : &m_ends[size_t(it - m_endStarts.begin())];
    }
    const End* firstFormatEnd(qsizetype at) const {
        const auto it = std::lower_bound(m_formatEnds.begin(), m_formatEnds.end(), at,
                                         [&](size_t e, qsizetype pos) { return m_ends[e].start < pos; });
        return it == m_formatEnds.end() ? nullptr : &m_ends[*it];
    }

    Extent extentAt(const End& e, qsizetype cs) const { return {std::max(e.contentEnd, cs), e.after, &e}; }

    std::optional<Extent> extentOf(size_t i, std::optional<QString>& unclosed) const {
        const Block& o = m_openers[i];
        const qsizetype cs = o.contentStart;
        const End* loose = firstEnd(cs);
        // An opening line followed directly by the closing line is prose, not the start of a
        // block that runs on to a later closing line.
        if (m_a.t.mid(cs).startsWith(kEnd) || (loose && loose->lineStart == cs))
            return std::nullopt;
        if (m_nested[i])
            return extentAt(m_ends[*m_nested[i]], cs);
        const End* format = firstFormatEnd(cs + 1);
        if (!format && !loose) {
            if (!unclosed)
                unclosed = o.path;
            return std::nullopt;
        }
        // A block never spans another opening line: without a closing line before the next
        // block, this is no block, and the next one is read on its own. The format's own closing
        // line is looked for first, so an answer in the format reads as the format says.
        const qsizetype limit = nextBlockStart(m_a, m_nextStarts, cs, format ? format->start : loose->start);
        if (o.prefix)
            if (const End* e = endInContainer(*o.prefix, cs, limit))
                return extentAt(*e, cs);
        if (format && limit >= extentAt(*format, cs).contentEnd)
            return extentAt(*format, cs);
        if (loose && limit >= extentAt(*loose, cs).contentEnd)
            return extentAt(*loose, cs);
        return std::nullopt;
    }

    // A block inside a list item or a quote ends at the first closing line of the same container,
    // looked for up to the first one that stands at the very start of a line (outside any).
    const End* endInContainer(const QString& prefix, qsizetype cs, qsizetype limit) const {
        const QString key = prefixKey(prefix);
        for (auto it = std::lower_bound(m_endStarts.begin(), m_endStarts.end(), cs); it != m_endStarts.end(); ++it) {
            const End& e = m_ends[size_t(it - m_endStarts.begin())];
            if (e.contentEnd > limit)
                break;
            if (e.lineStart >= 0 && prefixKey(m_a.t.mid(e.lineStart, e.start - e.lineStart)) == key)
                return &e;
            if (e.lineStart == e.start)
                break;
        }
        return nullptr;
    }

    QString contentOf(const Block& o, const Extent& extent) const {
        const QStringView raw = m_a.t.mid(o.contentStart, extent.contentEnd - o.contentStart);
        const std::optional<QString> prefix = o.prefix ? containerOf(raw, o, *extent.end) : std::nullopt;
        return unwrapFence(prefix ? withoutPrefix(raw, splitLines(raw), *prefix) : raw.toString(), o.path);
    }

    // The prefix that the lines of a block in a container carry. A list item's lines are indented
    // as far as its closing line is when they all are ("1." items indented by four), else as far
    // as the marker is wide.
    std::optional<QString> containerOf(QStringView raw, const Block& o, const End& e) const {
        const std::vector<Line> lines = splitLines(raw);
        if (e.lineStart >= 0 && e.lineStart < e.start) {
            const QString closing = m_a.t.mid(e.lineStart, e.start - e.lineStart).toString();
            if (prefixKey(closing) == prefixKey(*o.prefix) && carriesPrefix(raw, lines, closing))
                return closing;
        }
        if (carriesPrefix(raw, lines, *o.prefix))
            return o.prefix;
        return std::nullopt;
    }

    const Answer& m_a;
    const std::vector<Block> m_openers;
    const std::vector<End> m_ends;
    const std::vector<std::optional<size_t>> m_nested;
    std::vector<qsizetype> m_endStarts;
    std::vector<size_t> m_formatEnds; // indices into m_ends
    std::vector<qsizetype> m_nextStarts;
};

// The indices of the blocks that stand alone in a code fence of the prose, closed after them,
// when other blocks stand outside such fences: examples of the format shown beside the real
// blocks. A fence whose language names the block's file ("```html" around "index.html"), or that
// holds several blocks, holds the answer's own; so do fences when every block stands in one (a
// whole answer put in a fence, or each of its blocks).
std::vector<size_t> fencedExamples(const Answer& a, const Spans& spans, const QList<ParsedFile>& files) {
    struct ProseFence {
        QString language;
        bool closed = false;
        int blocks = 0;
    };
    const std::vector<Line> lines = splitLines(a.t);
    std::vector<int> fenceOf(spans.size(), -1); // the prose fence a block stands in
    std::vector<ProseFence> fences;
    std::optional<Fence> fence;
    size_t li = 0;
    // The whole lines of prose in [from, to) open and close the fences.
    auto prose = [&](qsizetype from, qsizetype to) {
        while (li < lines.size() && lines[li].start < from)
            ++li;
        for (; li < lines.size() && lines[li].end <= to && lines[li].start < to; ++li) {
            const QStringView line = a.t.mid(lines[li].start, lines[li].end - lines[li].start);
            if (fence) {
                if (closesFence(line, *fence)) {
                    fences.back().closed = true;
                    fence.reset();
                }
            } else if ((fence = openingFence(line))) {
                fences.push_back({fence->language});
            }
        }
    };
    qsizetype pos = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
        prose(pos, spans[i].first);
        if (fence) {
            fenceOf[i] = int(fences.size()) - 1;
            ++fences.back().blocks;
        }
        pos = spans[i].second;
    }
    prose(pos, a.n + 1);
    std::vector<size_t> examples;
    size_t fenced = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
        if (fenceOf[i] < 0 || !fences[size_t(fenceOf[i])].closed)
            continue;
        ++fenced;
        const ProseFence& f = fences[size_t(fenceOf[i])];
        if (f.blocks == 1 && !languageNamesFile(f.language, files[qsizetype(i)].path))
            examples.push_back(i);
    }
    if (fenced == spans.size())
        return {};
    return examples;
}

} // namespace

FileBlocks parseFileBlocks(const QString& answer) {
    const Answer a(answer);
    BlockReader::Read first = BlockReader(a, {}).read();
    const std::vector<size_t> examples = fencedExamples(a, first.spans, first.blocks.files);
    if (examples.empty())
        return std::move(first.blocks);
    Spans asText;
    for (size_t i : examples)
        asText.push_back(first.spans[i]);
    FileBlocks blocks = BlockReader(a, asText).read().blocks;
    // An example that names a file as a real block would, and that no block read names, may be a
    // file the model meant to write: it is told, never dropped unseen.
    for (size_t i : examples) {
        const QString& path = first.blocks.files[qsizetype(i)].path;
        const bool named =
            std::any_of(blocks.files.begin(), blocks.files.end(), [&](const ParsedFile& f) { return f.path == path; });
        if (isPlainRelative(path) && !isPlaceholderPath(path) && !named && !blocks.examples.contains(path))
            blocks.examples << path;
    }
    return blocks;
}

} // namespace tv::ProjectFiles
