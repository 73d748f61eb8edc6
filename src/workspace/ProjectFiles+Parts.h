#pragma once

// The parts of file blocks and project writes, shared by their files (internal to the library):
//   ProjectFiles.cpp           an answer read into blocks: opening and closing lines, containers,
//                              quoted and fenced examples of the format
//   ProjectFiles+Paths.cpp     the path a block names, as meant, and what keeps it from naming a file
//   ProjectFiles+Content.cpp   code fences, a fence around the whole content, patches sent instead
//   ProjectFiles+Write.cpp     confined writes into the project

#include "ProjectFiles.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace tv::ProjectFiles::Parts {

// Blanks inside a marker line.
inline bool isBlank(QChar c) { return c == u' ' || c == u'\t' || c.unicode() == 0x3000; }

// The length of the line break at `i`: CR LF, LF or a lone CR; 0 when none starts there.
inline qsizetype breakLength(QStringView t, qsizetype i) {
    if (i >= t.size())
        return 0;
    if (t[i] == u'\r')
        return i + 1 < t.size() && t[i + 1] == u'\n' ? 2 : 1;
    return t[i] == u'\n' ? 1 : 0;
}

// A fence line of a code block: up to three spaces, then three or more backticks or tildes.
struct Fence {
    QChar mark;
    qsizetype length;
    QString language; // the info string's first word in lower case ("js" of "js title=…"), or empty
};

std::optional<Fence> openingFence(QStringView line);
bool closesFence(QStringView line, const Fence& fence);

struct Line {
    qsizetype start, end, next; // the line without its break, and where the next one starts
};

std::vector<Line> splitLines(QStringView t);

// The path a block names, as meant: without the marks set around it, Markdown escapes, invisible
// format characters and a description after it, with "/" between folders.
QString meantPath(const QString& written);
// What keeps a path from naming a file inside the project as it stands, if anything (leaving the
// folder is told apart by the path's standard form, when it is written).
std::optional<Refusal> plainPathProblem(const QString& path);
// A path that names a file inside the project as it stands.
bool isPlainRelative(const QString& path);
// A path that only stands for one, as an example of the format names its file ("path/to/file.ext").
bool isPlaceholderPath(const QString& path);

// The content without a code fence that wraps it whole and fits the file.
QString unwrapFence(const QString& content, const QString& path);
// Whether a fence's language names the type of a file ("html" for "index.html").
bool languageNamesFile(const QString& language, const QString& path);
// Content that is plainly a change to a file rather than the file.
bool isPatchText(const QString& content, const QString& path);

} // namespace tv::ProjectFiles::Parts
