#include "ProjectFiles.h"

#include "Log.h"
#include "SafeFs.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace tv::ProjectFiles {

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

// An opening line as the blocks are read from it.
struct Block {
    qsizetype start;        // of its "<<<"
    qsizetype contentStart; // after its line break
    QString path;           // as meant
    bool startsLine;        // at the very start of its line
};

struct Opener {
    qsizetype start;        // of "<<<FILE:"
    qsizetype pathFrom;     // the path text, untrimmed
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
    qsizetype ltCursor = 0;                  // first line terminator at or after the current path
    qsizetype wsFrom = -1, wsTo = -1;        // last white-space run measured after a line end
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

// Blanks inside a marker line.
bool isBlank(QChar c) { return c == u' ' || c == u'\t' || c.unicode() == 0x3000; }

bool isColon(QChar c) { return c == u':' || c.unicode() == 0xFF1A; }

// The length of the line break at `i`: CR LF, LF or a lone CR; 0 when none starts there.
qsizetype breakLength(QStringView t, qsizetype i) {
    if (i >= t.size())
        return 0;
    if (t[i] == u'\r')
        return i + 1 < t.size() && t[i + 1] == u'\n' ? 2 : 1;
    return t[i] == u'\n' ? 1 : 0;
}

// The start of the line holding `at` when only blanks stand before `at` on it, else -1.
qsizetype lineStartBefore(QStringView t, qsizetype at) {
    qsizetype k = at;
    while (k > 0 && isBlank(t[k - 1]))
        --k;
    return (k == 0 || t[k - 1] == u'\n' || t[k - 1] == u'\r') ? k : -1;
}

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

// The characters a model puts around a path to set it off: one pair is taken off.
QString meantPath(const QString& written) {
    static const std::pair<QString, QString> pairs[] = {
        {QStringLiteral("**"), QStringLiteral("**")}, {QStringLiteral("`"), QStringLiteral("`")},
        {QStringLiteral("*"), QStringLiteral("*")},   {QStringLiteral("\""), QStringLiteral("\"")},
        {QStringLiteral("'"), QStringLiteral("'")},   {QStringLiteral("\u201C"), QStringLiteral("\u201D")},
        {QStringLiteral("\u2018"), QStringLiteral("\u2019")},
    };
    QString path = written.trimmed();
    for (const auto& [open, close] : pairs) {
        if (path.size() > open.size() + close.size() && path.startsWith(open) && path.endsWith(close)) {
            path = path.mid(open.size(), path.size() - open.size() - close.size()).trimmed();
            break;
        }
    }
    // Folders are separated by "/" in a project; a model writing for Windows means the same.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

// Characters no file name of a project holds: what is left of quoting or emphasis, placeholder
// brackets, and control characters.
bool hasPlainCharacters(const QString& path) {
    for (const QChar c : path) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || u == '`' || u == '*' || u == '"' || u == '<' || u == '>' || u == '|' ||
            u == '?' || u == 0x201C || u == 0x201D)
            return false;
    }
    return true;
}

// A path that names a file inside the project as it stands.
bool isPlainRelative(const QString& path) {
    if (path.isEmpty() || !hasPlainCharacters(path))
        return false;
    for (const QStringView seg : QStringView(path).split(u'/'))
        if (seg == u"..")
            return false;
    return true;
}

// A fence line of a code block: up to three spaces, then three or more backticks or tildes.
struct Fence {
    QChar mark;
    qsizetype length;
};

std::optional<Fence> openingFence(QStringView line) {
    qsizetype i = 0;
    while (i < line.size() && i < 3 && line[i] == u' ')
        ++i;
    if (i >= line.size() || (line[i] != u'`' && line[i] != u'~'))
        return std::nullopt;
    const QChar mark = line[i];
    qsizetype run = 0;
    while (i + run < line.size() && line[i + run] == mark)
        ++run;
    if (run < 3)
        return std::nullopt;
    // After backticks, the info string holds none: "```x```" is inline code, not a fence.
    if (mark == u'`' && line.mid(i + run).contains(u'`'))
        return std::nullopt;
    return Fence{mark, run};
}

bool closesFence(QStringView line, const Fence& fence) {
    qsizetype i = 0;
    while (i < line.size() && i < 3 && line[i] == u' ')
        ++i;
    qsizetype run = 0;
    while (i + run < line.size() && line[i + run] == fence.mark)
        ++run;
    if (run < fence.length)
        return false;
    for (qsizetype k = i + run; k < line.size(); ++k)
        if (!isBlank(line[k]))
            return false;
    return true;
}

struct Line {
    qsizetype start, end, next; // the line without its break, and where the next one starts
};

std::vector<Line> splitLines(QStringView t) {
    std::vector<Line> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const qsizetype b = breakLength(t, i);
        if (b == 0)
            continue;
        lines.push_back({start, i, i + b});
        i += b - 1;
        start = i + 1;
    }
    lines.push_back({start, t.size(), t.size()});
    return lines;
}

// The fence left open after the lines [from, to), read as code blocks are read.
std::optional<Fence> openAfter(QStringView t, const std::vector<Line>& lines, size_t from, size_t to) {
    std::optional<Fence> open;
    for (size_t i = from; i < to; ++i) {
        const QStringView line = t.mid(lines[i].start, lines[i].end - lines[i].start);
        if (open) {
            if (closesFence(line, *open))
                open.reset();
        } else {
            open = openingFence(line);
        }
    }
    return open;
}

// A code fence around the whole content, which models add out of habit, is taken off; one that
// does not wrap it all (a README opening with an example of its own) is the content's own.
QString unwrapFence(const QString& content) {
    const QStringView t(content);
    const std::vector<Line> lines = splitLines(t);
    auto blank = [&](size_t i) {
        for (qsizetype k = lines[i].start; k < lines[i].end; ++k)
            if (!t[k].isSpace())
                return false;
        return true;
    };
    auto text = [&](size_t i) { return t.mid(lines[i].start, lines[i].end - lines[i].start); };
    size_t first = 0;
    while (first < lines.size() && blank(first))
        ++first;
    if (first == lines.size())
        return content;
    const std::optional<Fence> fence = openingFence(text(first));
    if (!fence)
        return content;
    size_t last = lines.size() - 1;
    while (last > first && blank(last))
        --last;
    size_t closing = first + 1;
    while (closing <= last && !closesFence(text(closing), *fence))
        ++closing;
    const qsizetype from = lines[first].next;
    if (closing > last) {
        // Never closed: the fence runs to the end, as an answer cut short after it leaves it.
        return from > lines[first].end ? content.mid(from) : content;
    }
    // Closed before the end, it wraps the content only when that is the one reading that leaves
    // the fences inside balanced: a Markdown file wrapped in a fence of the same length.
    if (closing < last &&
        !(closesFence(text(last), *fence) && openAfter(t, lines, closing + 1, last + 1) && !openAfter(t, lines, first + 1, last)))
        return content;
    const qsizetype to = std::max(from, lines[last - 1].end);
    return content.mid(from, to - from);
}

// The path as folder segments: empty and "." segments dropped, ".." removing the one before.
QStringList standardSegments(const QString& path) {
    QStringList out;
    for (const QString& seg : path.split(QLatin1Char('/'))) {
        if (seg.isEmpty() || seg == QLatin1String("."))
            continue;
        if (seg == QLatin1String("..")) {
            if (!out.isEmpty())
                out.removeLast();
            continue;
        }
        out << seg;
    }
    return out;
}

void logSkip(const QString& path, const char* reason) {
    Log::event(QStringLiteral("files.write.skip"), {{QStringLiteral("path"), path}, {QStringLiteral("reason"), QString::fromLatin1(reason)}});
}

} // namespace

FileBlocks parseFileBlocks(const QString& answer) {
    const QStringView t(answer);
    const qsizetype n = answer.size();
    const std::vector<qsizetype> markers = occurrences(answer, kMarker);
    const std::vector<qsizetype> closers = occurrences(answer, kCloser);
    const std::vector<qsizetype> lineEnds = [&] {
        std::vector<qsizetype> out;
        for (qsizetype i = 0; i < n; ++i)
            if (answer[i] == u'\n' || answer[i] == u'\r')
                out.push_back(i);
        return out;
    }();
    auto lineEndFrom = [&](qsizetype at) {
        const qsizetype e = firstFrom(lineEnds, at);
        return e < 0 ? n : e;
    };
    // The first ">>>" from `at` on the same line, or -1.
    auto closerOnLine = [&](qsizetype at) {
        const qsizetype q = firstFrom(closers, at);
        return (q < 0 || q + kCloser.size() > lineEndFrom(at)) ? -1 : q;
    };

    // Every opening line: the format's own, anywhere, and the forms models write instead, at the
    // very start of a line: any case, blanks inside the brackets, a full-width colon, a note after.
    std::vector<Block> openers;
    for (const Opener& o : findOpeners(answer))
        openers.push_back({o.start, o.contentStart, meantPath(answer.mid(o.pathFrom, o.pathTo - o.pathFrom)),
                           atLineStart(t, o.start)});
    {
        std::vector<Block> loose;
        for (qsizetype at : markers) {
            if (!atLineStart(t, at))
                continue;
            qsizetype k = matchWord(t, skipBlanks(t, at + 3), QLatin1String("file"));
            if (k < 0)
                continue;
            k = skipBlanks(t, k);
            if (k >= n || !isColon(t[k]))
                continue;
            const qsizetype q = closerOnLine(k + 1);
            if (q < 0)
                continue;
            const QString path = meantPath(answer.mid(k + 1, q - k - 1));
            const qsizetype le = lineEndFrom(q);
            if (path.isEmpty() || t.mid(q + 3, le - q - 3).contains(kMarker) || breakLength(t, le) == 0)
                continue;
            loose.push_back({at, le + breakLength(t, le), path, true});
        }
        std::vector<Block> merged;
        std::merge(openers.begin(), openers.end(), loose.begin(), loose.end(), std::back_inserter(merged),
                   [](const Block& a, const Block& b) { return a.start < b.start; });
        openers.clear();
        // Where both readings find an opening line, the format's own (listed first) stands.
        for (Block& b : merged)
            if (openers.empty() || openers.back().start != b.start)
                openers.push_back(std::move(b));
    }
    // Inside a block, only an opening line that starts a line and names a file of the project
    // begins another: a file that explains the format keeps its examples.
    std::vector<qsizetype> nextBlockStarts;
    for (const Block& o : openers)
        if (o.startsLine && isPlainRelative(o.path))
            nextBlockStarts.push_back(o.start);

    // Closing lines: the format's own after a line break, and the forms models write instead:
    // any case, blanks inside, the path named after a colon, indented, or at the end of the last
    // content line.
    const std::vector<qsizetype> strictEnds = [&] {
        std::vector<qsizetype> out;
        for (qsizetype at : occurrences(answer, kEnd))
            if (at > 0 && answer[at - 1] == u'\n')
                out.push_back(at);
        return out;
    }();
    struct End {
        qsizetype start;      // of "<<<"
        qsizetype after;      // past its ">>>"
        qsizetype contentEnd; // where the content before it ends
        qsizetype lineStart;  // of its line when it stands alone there, else -1
    };
    std::vector<End> looseEnds;
    std::vector<qsizetype> looseEndStarts;
    for (qsizetype at : markers) {
        qsizetype k = matchWord(t, skipBlanks(t, at + 3), QLatin1String("end"));
        if (k < 0)
            continue;
        const qsizetype gap = skipBlanks(t, k);
        if (gap == k || (k = matchWord(t, gap, QLatin1String("file"))) < 0)
            continue;
        k = skipBlanks(t, k);
        qsizetype after = -1;
        if (t.mid(k).startsWith(kCloser)) {
            after = k + 3;
        } else if (k < n && isColon(t[k])) {
            const qsizetype q = closerOnLine(k + 1);
            if (q < 0)
                continue;
            after = q + 3;
        } else {
            continue;
        }
        const qsizetype ls = lineStartBefore(t, at);
        if (ls > 0) {
            looseEnds.push_back({at, after, endBeforeLine(t, ls), ls});
        } else if (ls < 0 && skipBlanks(t, after) == lineEndFrom(after)) {
            looseEnds.push_back({at, after, at, -1});
        } else {
            continue;
        }
        looseEndStarts.push_back(at);
    }

    FileBlocks result;
    QString prose;
    qsizetype pos = 0;
    for (const Block& o : openers) {
        if (o.start < pos)
            continue;
        const qsizetype cs = o.contentStart;
        const qsizetype strictEnd = firstFrom(strictEnds, cs + 1);
        const auto looseIt = std::lower_bound(looseEndStarts.begin(), looseEndStarts.end(), cs);
        const End* loose = looseIt == looseEndStarts.end() ? nullptr : &looseEnds[looseIt - looseEndStarts.begin()];
        // An opening line followed directly by the closing line is prose, not the start of a
        // block that runs on to a later closing line.
        if (t.mid(cs).startsWith(kEnd) || (loose && loose->lineStart == cs))
            continue;
        if (strictEnd < 0 && !loose) {
            if (!result.unclosed)
                result.unclosed = o.path;
            continue;
        }
        // A block never spans another opening line: without a closing line before the next
        // block, this is no block, and the next one is read on its own. The format's own closing
        // line is looked for first, so an answer in the format reads as the format says.
        const qsizetype next = firstFrom(nextBlockStarts, cs);
        const qsizetype limit = next < 0 ? n : next;
        qsizetype contentEnd = -1, after = -1;
        if (strictEnd >= 0) {
            const qsizetype c = (strictEnd - 2 >= cs && answer[strictEnd - 2] == u'\r') ? strictEnd - 2 : strictEnd - 1;
            if (limit >= c) {
                contentEnd = c;
                after = strictEnd + kEnd.size();
            }
        }
        if (contentEnd < 0 && loose && limit >= loose->contentEnd) {
            contentEnd = loose->contentEnd;
            after = loose->after;
        }
        if (contentEnd < 0)
            continue;

        prose += t.mid(pos, o.start - pos);
        result.files.push_back({o.path, unwrapFence(answer.mid(cs, contentEnd - cs))});
        pos = after;
    }
    prose += t.mid(pos);
    result.prose = prose.trimmed();
    return result;
}

QStringList applyFiles(const QString& cwd, const QList<ParsedFile>& files) {
    QStringList written;
    const QStringList rootSegs = standardSegments(cwd);
    const QString root = QLatin1Char('/') + rootSegs.join(QLatin1Char('/'));
    for (const ParsedFile& file : files) {
        // C APIs would cut the path at the NUL and write a different file than the one reported.
        if (file.path.contains(QChar(0))) {
            logSkip(file.path, "contains nul");
            continue;
        }
        // What is left of quoting or emphasis around a name: writing it would make up a file
        // nobody asked for.
        if (!hasPlainCharacters(file.path)) {
            logSkip(file.path, "not a plain path");
            continue;
        }
        qsizetype lead = 0;
        while (lead < file.path.size() && (file.path[lead] == u'/' || file.path[lead] == u'\\'))
            ++lead;
        const QString rel = file.path.mid(lead);
        const QStringList target = standardSegments(root + QLatin1Char('/') + rel);
        if (target.size() < rootSegs.size() || target.mid(0, rootSegs.size()) != rootSegs) {
            logSkip(file.path, "escapes root");
            continue;
        }
        const QStringList inner = target.mid(rootSegs.size());
        // The project's own data (checkpoints, memory notes) and git's folder (hooks run on the
        // user's next commit) are never written from an answer.
        if (inner.contains(QStringLiteral(".tessarvelon"))) {
            logSkip(file.path, "data folder");
            continue;
        }
        if (inner.contains(QStringLiteral(".git"))) {
            logSkip(file.path, "git folder");
            continue;
        }
        const SafeFs::Result r = SafeFs::writeBeneath(root, inner, file.content.toUtf8());
        if (r.status == SafeFs::Status::symlink) {
            logSkip(file.path, "symlink");
            continue;
        }
        if (!r.ok()) {
            Log::event(QStringLiteral("files.write.error"), {{QStringLiteral("path"), rel}, {QStringLiteral("err"), r.error}});
            continue;
        }
        written << rel;
    }
    return written;
}

} // namespace tv::ProjectFiles
