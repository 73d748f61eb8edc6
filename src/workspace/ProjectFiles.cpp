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

bool isWordChar(char32_t cp) {
    if (cp == '_' || cp == 0x200C || cp == 0x200D)
        return true;
    switch (QChar::category(cp)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Punctuation_Connector:
        return true;
    default:
        return false;
    }
}

// All positions at which `needle` occurs, in order.
std::vector<qsizetype> occurrences(const QString& text, const QString& needle) {
    std::vector<qsizetype> out;
    for (qsizetype at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + 1))
        out.push_back(at);
    return out;
}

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

// "^```[\w-]*\r?\n" at the start, then, only when that was removed, "\r?\n```\s*$" at the end.
QString stripFences(const QString& content) {
    if (!content.startsWith(QLatin1String("```")))
        return content;
    qsizetype i = 3;
    const qsizetype n = content.size();
    while (i < n) {
        char32_t cp = content[i].unicode();
        qsizetype width = 1;
        if (content[i].isHighSurrogate() && i + 1 < n && content[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(content[i], content[i + 1]);
            width = 2;
        }
        if (cp != '-' && !isWordChar(cp))
            break;
        i += width;
    }
    if (i < n && content[i] == u'\r' && i + 1 < n && content[i + 1] == u'\n')
        i += 2;
    else if (i < n && content[i] == u'\n')
        i += 1;
    else
        return content;
    QString body = content.mid(i);

    qsizetype end = body.size();
    while (end > 0 && isSpace(body[end - 1]))
        --end;
    if (end >= 4 && QStringView(body).mid(end - 3, 3) == QLatin1String("```") && body[end - 4] == u'\n') {
        qsizetype cut = end - 4;
        if (cut > 0 && body[cut - 1] == u'\r')
            --cut;
        body.truncate(cut);
    }
    return body;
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
    FileBlocks result;
    const std::vector<Opener> openers = findOpeners(answer);
    const std::vector<qsizetype> ends = [&] {
        std::vector<qsizetype> out;
        for (qsizetype at : occurrences(answer, kEnd))
            if (at > 0 && answer[at - 1] == u'\n')
                out.push_back(at);
        return out;
    }();

    QString prose;
    qsizetype pos = 0;
    for (size_t i = 0; i < openers.size(); ++i) {
        const Opener& o = openers[i];
        if (o.start < pos)
            continue;
        const qsizetype cs = o.contentStart;
        // An opening line followed directly by the closing line is prose, not the start of a
        // block that runs on to a later closing line.
        if (QStringView(answer).mid(cs).startsWith(kEnd))
            continue;
        // The content ends at the first line break followed by the closing marker.
        auto endIt = std::lower_bound(ends.begin(), ends.end(), cs + 1);
        if (endIt == ends.end()) {
            if (!result.unclosed)
                result.unclosed = answer.mid(o.pathFrom, o.pathTo - o.pathFrom).trimmed();
            continue;
        }
        const qsizetype m = *endIt;
        const qsizetype c = (m - 2 >= cs && answer[m - 2] == u'\r') ? m - 2 : m - 1;
        // A block never spans another opening line: without a closing line before the next
        // block, this is no block, and the next one is read on its own.
        auto nextOpener = std::lower_bound(openers.begin() + static_cast<std::ptrdiff_t>(i) + 1, openers.end(), cs,
                                           [](const Opener& a, qsizetype at) { return a.start < at; });
        if (nextOpener != openers.end() && nextOpener->start < c)
            continue;

        prose += QStringView(answer).mid(pos, o.start - pos);
        const QString path = answer.mid(o.pathFrom, o.pathTo - o.pathFrom).trimmed();
        result.files.push_back({path, stripFences(answer.mid(cs, c - cs))});
        pos = m + kEnd.size();
    }
    prose += QStringView(answer).mid(pos);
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
