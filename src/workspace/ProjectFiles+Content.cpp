#include "ProjectFiles+Parts.h"

#include <QRegularExpression>

#include <algorithm>
#include <iterator>

namespace tv::ProjectFiles::Parts {

namespace {

// The line opening the fence left open after the lines [from, to), read as code blocks are read;
// -1 when none is left open.
qsizetype openFenceLine(QStringView t, const std::vector<Line>& lines, size_t from, size_t to) {
    std::optional<Fence> open;
    qsizetype at = -1;
    for (size_t i = from; i < to; ++i) {
        const QStringView line = t.mid(lines[i].start, lines[i].end - lines[i].start);
        if (open) {
            if (closesFence(line, *open))
                open.reset();
        } else if ((open = openingFence(line))) {
            at = qsizetype(i);
        }
    }
    return open ? at : -1;
}

// Markdown is the one kind of file whose content may itself open with a code block.
bool isMarkdownFile(const QString& path) {
    const QString name = path.section(QLatin1Char('/'), -1).toLower();
    return name.endsWith(u".md") || name.endsWith(u".markdown") || name.endsWith(u".mdx") || name.endsWith(u".mdown");
}

// A fence around the whole content is a wrapper only where its language fits the file: no
// language, or "markdown" around a Markdown file, not "bash", which is the README's own example.
// Any other file never opens with a fence line of its own, so any language fits it ("python"
// around "app.js", "pip" around "requirements.txt" are still wrappers, not the file's first line).
bool fenceFits(const QString& language, const QString& path) {
    static const QStringList markdown = {QStringLiteral("md"), QStringLiteral("markdown"), QStringLiteral("mdx"),
                                         QStringLiteral("gfm")};
    return language.isEmpty() || !isMarkdownFile(path) || markdown.contains(language);
}

bool isBlankLine(QStringView t, const Line& line) {
    for (qsizetype k = line.start; k < line.end; ++k)
        if (!t[k].isSpace())
            return false;
    return true;
}

// A fence on the first line that a line before the last already closes wraps the whole content
// when the last line closes it too, the fences inside it are balanced, and that reading is the
// likelier one: the other (the first closing line closes it, and the rest is the file's own
// blocks) leaves a fence open, or the wrapper names its language, or the other reading would end
// the file with an empty code block (a file that ends with a code block of its own).
bool wrapsWhole(QStringView t, const std::vector<Line>& lines, const Fence& fence, size_t first, size_t closing,
                size_t last) {
    const QStringView lastLine = t.mid(lines[last].start, lines[last].end - lines[last].start);
    if (!closesFence(lastLine, fence) || openFenceLine(t, lines, first + 1, last) >= 0)
        return false;
    if (openFenceLine(t, lines, closing + 1, last + 1) >= 0 || !fence.language.isEmpty())
        return true;
    const qsizetype opener = openFenceLine(t, lines, closing + 1, last);
    if (opener < 0)
        return false;
    for (size_t i = size_t(opener) + 1; i < last; ++i)
        if (!isBlankLine(t, lines[i]))
            return false;
    return true;
}

// The lines of a content without a fence around it and without blank lines at either end.
std::vector<QStringView> meaningfulLines(QStringView t) {
    std::vector<QStringView> out;
    for (const Line& l : splitLines(t))
        out.push_back(t.mid(l.start, l.end - l.start));
    auto blank = [](QStringView s) { return s.trimmed().isEmpty(); };
    while (!out.empty() && blank(out.back()))
        out.pop_back();
    size_t first = 0;
    while (first < out.size() && blank(out[first]))
        ++first;
    out.erase(out.begin(), out.begin() + qsizetype(first));
    if (out.size() >= 2) {
        if (const std::optional<Fence> fence = openingFence(out.front()); fence && closesFence(out.back(), *fence)) {
            out.pop_back();
            out.erase(out.begin());
        }
    }
    return out;
}

bool isHunkHeader(QStringView line) {
    static const QRegularExpression hunk(QStringLiteral("^@@ -\\d+(,\\d+)? \\+\\d+(,\\d+)? @@"));
    return hunk.match(line).hasMatch();
}

// A unified diff: it opens with a diff header or a hunk, holds a hunk, and every line is one of a
// diff's (headers, hunks, context, added and removed lines).
bool isUnifiedDiff(const std::vector<QStringView>& lines) {
    static const QLatin1String headers[] = {
        QLatin1String("diff "),
        QLatin1String("index "),
        QLatin1String("Index: "),
        QLatin1String("--- "),
        QLatin1String("+++ "),
        QLatin1String("new file mode"),
        QLatin1String("deleted file mode"),
        QLatin1String("old mode"),
        QLatin1String("new mode"),
        QLatin1String("similarity index"),
        QLatin1String("rename from"),
        QLatin1String("rename to"),
        QLatin1String("===="),
    };
    auto isHeader = [&](QStringView line) {
        return std::any_of(std::begin(headers), std::end(headers), [&](QLatin1String h) { return line.startsWith(h); });
    };
    if (lines.empty() || !(isHeader(lines.front()) || isHunkHeader(lines.front())))
        return false;
    bool hunk = false, change = false;
    for (const QStringView line : lines) {
        if (isHunkHeader(line)) {
            hunk = true;
            continue;
        }
        if (isHeader(line) || line.isEmpty() || line[0] == u'\\')
            continue;
        if (!hunk || (line[0] != u' ' && line[0] != u'+' && line[0] != u'-'))
            return false;
        change = change || line[0] != u' ';
    }
    return hunk && change;
}

// SEARCH/REPLACE pairs ("<<<<<<< SEARCH", "=======", ">>>>>>> REPLACE"), with nothing around them
// but blank lines, fences and the file's name.
bool isSearchReplace(const std::vector<QStringView>& lines, const QString& path) {
    static const QRegularExpression search(QStringLiteral("^<{5,}\\s*SEARCH\\b"));
    static const QRegularExpression divider(QStringLiteral("^={5,}\\s*$"));
    static const QRegularExpression replace(QStringLiteral("^>{5,}\\s*REPLACE\\b"));
    const QString name = path.section(QLatin1Char('/'), -1);
    enum { outside, inSearch, inReplace } state = outside;
    int pairs = 0;
    for (const QStringView line : lines) {
        switch (state) {
        case outside: {
            const QStringView bare = line.trimmed();
            if (search.match(line).hasMatch())
                state = inSearch;
            else if (!(bare.isEmpty() || bare == path || bare == name || openingFence(line) ||
                       closesFence(line, Fence{u'`', 3, {}}) || closesFence(line, Fence{u'~', 3, {}})))
                return false;
            break;
        }
        case inSearch:
            if (divider.match(line).hasMatch())
                state = inReplace;
            break;
        case inReplace:
            if (replace.match(line).hasMatch()) {
                state = outside;
                ++pairs;
            }
            break;
        }
    }
    return pairs > 0 && state == outside;
}

// The patch envelope of the Codex tool ("*** Begin Patch" … "*** End Patch").
bool isPatchEnvelope(const std::vector<QStringView>& lines) {
    return lines.size() >= 2 && lines.front().trimmed() == u"*** Begin Patch" &&
           lines.back().trimmed() == u"*** End Patch";
}

} // namespace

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
    QString language;
    for (const QChar c : line.mid(i + run).trimmed()) {
        if (!(c.isLetterOrNumber() || c == u'+' || c == u'#' || c == u'_' || c == u'-'))
            break;
        language += c.toLower();
    }
    return Fence{mark, run, language};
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

// A code fence around the whole content, which models add out of habit, is taken off; one that
// does not wrap it all (a README opening with an example of its own) is the content's own.
QString unwrapFence(const QString& content, const QString& path) {
    const QStringView t(content);
    const std::vector<Line> lines = splitLines(t);
    auto blank = [&](size_t i) { return isBlankLine(t, lines[i]); };
    auto text = [&](size_t i) { return t.mid(lines[i].start, lines[i].end - lines[i].start); };
    size_t first = 0;
    while (first < lines.size() && blank(first))
        ++first;
    if (first == lines.size())
        return content;
    const std::optional<Fence> fence = openingFence(text(first));
    if (!fence || !fenceFits(fence->language, path))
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
    if (closing < last && !wrapsWhole(t, lines, *fence, first, closing, last))
        return content;
    const qsizetype to = std::max(from, lines[last - 1].end);
    return content.mid(from, to - from);
}

// Whether a fence's language names the type of a file ("html" for "index.html", "js" or
// "javascript" for "app.jsx").
bool languageNamesFile(const QString& language, const QString& path) {
    static const QList<QStringList> families = {
        {"html", "htm", "xhtml"},
        {"css", "scss", "sass", "less"},
        {"js", "javascript", "jsx", "mjs", "cjs", "node"},
        {"ts", "typescript", "tsx", "mts", "cts"},
        {"py", "python", "python3", "py3"},
        {"json", "jsonc", "json5"},
        {"md", "markdown", "mdx"},
        {"sh", "bash", "shell", "zsh"},
        {"yml", "yaml"},
        {"rb", "ruby"},
        {"rs", "rust"},
        {"go", "golang"},
        {"kt", "kotlin"},
        {"cpp", "c++", "cc", "cxx", "hpp", "hh"},
        {"cs", "csharp"},
        {"xml", "svg"},
    };
    const QString name = path.section(QLatin1Char('/'), -1).toLower();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (language.isEmpty() || dot < 0)
        return false;
    const QString ext = name.mid(dot + 1);
    if (language == ext)
        return true;
    return std::any_of(families.begin(), families.end(),
                       [&](const QStringList& f) { return f.contains(language) && f.contains(ext); });
}

// Content that is plainly a change to a file rather than the file: a unified diff, SEARCH/REPLACE
// pairs or a patch envelope. A file that is itself a patch ("fix.diff") is what it says.
bool isPatchText(const QString& content, const QString& path) {
    const QString name = path.section(QLatin1Char('/'), -1).toLower();
    if (name.endsWith(u".diff") || name.endsWith(u".patch") || name.endsWith(u".rej"))
        return false;
    const std::vector<QStringView> lines = meaningfulLines(content);
    return isUnifiedDiff(lines) || isSearchReplace(lines, path) || isPatchEnvelope(lines);
}

} // namespace tv::ProjectFiles::Parts
