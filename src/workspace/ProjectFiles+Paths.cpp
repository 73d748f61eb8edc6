#include "ProjectFiles+Parts.h"

#include <iterator>

namespace tv::ProjectFiles::Parts {

namespace {

// Invisible characters that change a name without showing: zero-width ones, direction marks and
// isolates, a byte order mark, a soft hyphen.
bool isFormatCharacter(QChar c) { return c.category() == QChar::Other_Format; }

QString withoutFormatCharacters(const QString& written) {
    QString out;
    out.reserve(written.size());
    for (const QChar c : written)
        if (!isFormatCharacter(c))
            out += c;
    return out;
}

// The characters a model puts around a path to set it off. Each pair is taken off once, so that
// "**`a.js`**" reads "a.js" and "``a.js``" keeps what a second pair of backticks leaves.
QString withoutDecoration(QString path) {
    static const std::pair<QString, QString> pairs[] = {
        {QStringLiteral("**"), QStringLiteral("**")},         {QStringLiteral("`"), QStringLiteral("`")},
        {QStringLiteral("*"), QStringLiteral("*")},           {QStringLiteral("\""), QStringLiteral("\"")},
        {QStringLiteral("'"), QStringLiteral("'")},           {QStringLiteral("\u201C"), QStringLiteral("\u201D")},
        {QStringLiteral("\u2018"), QStringLiteral("\u2019")}, {QStringLiteral("["), QStringLiteral("]")},
        {QStringLiteral("("), QStringLiteral(")")},           {QStringLiteral("\u3010"), QStringLiteral("\u3011")},
        {QStringLiteral("\u300C"), QStringLiteral("\u300D")}, {QStringLiteral("\u300E"), QStringLiteral("\u300F")},
        {QStringLiteral("\u300A"), QStringLiteral("\u300B")}, {QStringLiteral("\uFF08"), QStringLiteral("\uFF09")},
    };
    bool used[std::size(pairs)] = {};
    for (bool again = true; again;) {
        again = false;
        for (size_t i = 0; i < std::size(pairs); ++i) {
            const auto& [open, close] = pairs[i];
            if (!used[i] && path.size() > open.size() + close.size() && path.startsWith(open) && path.endsWith(close)) {
                const QString inner = path.mid(open.size(), path.size() - open.size() - close.size()).trimmed();
                // Brackets that pair inside it are the name's own: "(auth)/login/(form)".
                if (open != close && (inner.contains(open) || inner.contains(close)))
                    continue;
                path = inner;
                used[i] = again = true;
                break;
            }
        }
    }
    return path;
}

// Ends in a file-name extension ("index.html", "`app.js`"): a dot and up to ten ASCII letters or
// digits, at least one of them a letter.
bool endsWithExtension(QStringView s) {
    static const QString closers = QStringLiteral("`*\"'\u201D\u2019)]\u3011\u300D\u300F\u300B\uFF09");
    while (!s.isEmpty() && closers.contains(s.back()))
        s.chop(1);
    const qsizetype dot = s.lastIndexOf(u'.');
    if (dot <= 0 || dot + 1 == s.size() || s.size() - dot - 1 > 10)
        return false;
    bool letter = false;
    for (const QChar c : s.mid(dot + 1)) {
        if (c.unicode() >= 0x80 || !c.isLetterOrNumber())
            return false;
        letter = letter || c.isLetter();
    }
    return letter;
}

// "index.html - the main page": a file name, then words about it. Split where the part before
// ends in an extension and the part after does not (so "Report - final.md" stays whole).
QString withoutDescription(const QString& path) {
    static const QString separators[] = {
        QStringLiteral(" - "),          QStringLiteral(" \u2013 "), QStringLiteral(" \u2014 "), QStringLiteral(" -- "),
        QStringLiteral("\u2014\u2014"), QStringLiteral(" ("),       QStringLiteral("\uFF08"),   QStringLiteral(": "),
        QStringLiteral("\uFF1A"),       QStringLiteral(" # "),
    };
    // No file system takes a name this long; nothing to weigh.
    if (path.size() > 4096)
        return path;
    qsizetype cut = -1;
    for (const QString& sep : separators) {
        for (qsizetype at = path.indexOf(sep); at > 0; at = path.indexOf(sep, at + 1)) {
            if (cut >= 0 && at >= cut)
                break;
            const QStringView left = QStringView(path).left(at).trimmed();
            const QStringView right = QStringView(path).mid(at + sep.size()).trimmed();
            if (endsWithExtension(left) && !endsWithExtension(right)) {
                cut = at;
                break;
            }
        }
    }
    return cut < 0 ? path : path.left(cut).trimmed();
}

// Markdown escapes ("my\_app") lose their backslash; every other backslash separates folders, as a
// model writing for Windows means ("src\app.js", "src\\app.js").
QString withFolderSlashes(const QString& path) {
    static const QString escaped = QStringLiteral("_*[]()#~`!+{}");
    QString out;
    out.reserve(path.size());
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (path[i] != u'\\') {
            out += path[i];
            continue;
        }
        if (i + 1 < path.size() && escaped.contains(path[i + 1])) {
            out += path[++i];
            continue;
        }
        if (i + 1 < path.size() && path[i + 1] == u'\\')
            ++i;
        out += QLatin1Char('/');
    }
    return out;
}

// Characters no file name of a project holds: what is left of quoting or emphasis, placeholder
// brackets, control characters and invisible format characters.
bool hasPlainCharacters(const QString& path) {
    for (const QChar c : path) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || u == '`' || u == '*' || u == '"' || u == '<' || u == '>' || u == '|' || u == '?' ||
            u == 0x201C || u == 0x201D || isFormatCharacter(c))
            return false;
    }
    return true;
}

bool isAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// "http://…", "file:/…": a scheme of two or more characters, a colon and a slash.
bool hasScheme(QStringView path) {
    if (path.isEmpty() || !isAsciiLetter(path[0]))
        return false;
    qsizetype i = 1;
    while (i < path.size() &&
           (isAsciiLetter(path[i]) || path[i].isDigit() || path[i] == u'+' || path[i] == u'.' || path[i] == u'-'))
        ++i;
    return i >= 2 && i + 1 < path.size() && path[i] == u':' && (path[i + 1] == u'/' || path[i + 1] == u'\\');
}

} // namespace

// The path a block names, as meant.
QString meantPath(const QString& written) {
    QString path = withoutDecoration(withoutFormatCharacters(written).trimmed());
    const QString described = withoutDescription(path);
    if (described != path)
        path = withoutDecoration(described);
    return withFolderSlashes(path);
}

// What keeps a path from naming a file inside the project as it stands, if anything. Leaving the
// folder is told apart later, by the path's standard form.
std::optional<Refusal> plainPathProblem(const QString& path) {
    if (!hasPlainCharacters(path))
        return Refusal::name;
    if (path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == u':')
        return Refusal::drive;
    if (hasScheme(path))
        return Refusal::webAddress;
    // "css/" or "src/.": a folder, which would otherwise be written as a file of its name.
    qsizetype lead = 0;
    while (lead < path.size() && (path[lead] == u'/' || path[lead] == u'\\'))
        ++lead;
    const QStringView rel = QStringView(path).mid(lead);
    if (!rel.isEmpty() && (rel.endsWith(u'/') || rel == u"." || rel.endsWith(u"/.")))
        return Refusal::folder;
    return std::nullopt;
}

// A path that names a file inside the project as it stands.
bool isPlainRelative(const QString& path) {
    if (path.isEmpty() || plainPathProblem(path))
        return false;
    for (const QStringView seg : QStringView(path).split(u'/'))
        if (seg == u"..")
            return false;
    return true;
}

// A path that only stands for one, as examples of the format name their file: "path/to/…", a
// name with the extension "ext" ("file.ext", "name.extension"), a folder or name that begins with
// "your" ("your-file.js", "yourFile.py", "your_project/app.js"), a name whose letters spell
// "file", "filename" or "filepath" ("file.txt", "FILE_NAME", "{filename}.md"), or a folder of dots
// ("src/.../app.js"). Real names that look so are rare enough that an answer which shows one in an
// example meant no file by it.
bool isPlaceholderPath(const QString& path) {
    const QStringList segs = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segs.isEmpty())
        return false;
    for (qsizetype i = 0; i < segs.size(); ++i) {
        const QString& seg = segs[i];
        if (i + 1 < segs.size() && seg.compare(QLatin1String("path"), Qt::CaseInsensitive) == 0 &&
            segs[i + 1].compare(QLatin1String("to"), Qt::CaseInsensitive) == 0)
            return true;
        if ((seg.size() >= 3 && seg.count(u'.') == seg.size()) || seg.contains(QChar(0x2026)))
            return true;
        // "your" and then a break in the word: "your-file", "your_file", "yourFile", "YOUR_FILE".
        if (seg.startsWith(QLatin1String("your"), Qt::CaseInsensitive) &&
            (seg.size() == 4 || !(seg[4] >= u'a' && seg[4] <= u'z') ||
             seg.startsWith(QLatin1String("yourfile"), Qt::CaseInsensitive)))
            return true;
    }
    const QString& name = segs.last();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot > 0) {
        const QString ext = name.mid(dot + 1).toLower();
        if (ext == QLatin1String("ext") || ext == QLatin1String("extension"))
            return true;
    }
    QString letters;
    for (const QChar c : dot > 0 ? name.left(dot) : name)
        if (c.isLetterOrNumber())
            letters += c.toLower();
    return letters == QLatin1String("file") || letters == QLatin1String("filename") ||
           letters == QLatin1String("filepath");
}

} // namespace tv::ProjectFiles::Parts
