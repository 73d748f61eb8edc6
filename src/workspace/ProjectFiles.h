#pragma once

// The project folder as the agents see it: file blocks in model answers and the confined writes
// that apply them, and the scans behind signatures, checkpoints, prompt context and previews.
// Stateless; nothing here raises. Refused or failed writes are logged events and are left out
// of results; unreadable entries contribute nothing.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tv::ProjectFiles {

// One file to be written into the project.
struct ParsedFile {
    QString path;    // as the block names it, relative to the project folder
    QString content; // the complete new content
};

struct FileBlocks {
    QList<ParsedFile> files; // in the order of the blocks; duplicates kept
    QString prose;           // the answer without its blocks, trimmed
    // The path of a block that was opened and never closed (an answer cut off inside it); its
    // opening line and what follows stay in the prose.
    std::optional<QString> unclosed;
    // Blocks taken as examples of the format (they stay in the prose, as text) that name a file as
    // a real block would: a plain path, not a placeholder such as "path/to/file.ext", and named by
    // no block that was read. In the order of the answer, each once.
    QStringList examples;
};

// Splits a model answer into its file blocks ("<<<FILE: path>>>" … "<<<END FILE>>>") and prose.
// An answer in the format reads as the format says; the small ways models stray from it read as
// meant: markers in another case or with blanks inside, a closing line that is indented, names
// the path or ends the last content line, a path in quotes, backticks, brackets or emphasis, with
// Markdown escapes, invisible format characters or a description after it, "\" between folders,
// a block inside a list item or a quote, and a code fence wrapped around the whole content. An
// opening line inside a code fence of the prose (an example beside the real blocks) or inside the
// content of a block (a file that quotes the format) is text.
FileBlocks parseFileBlocks(const QString& answer);

// Why a file of an answer was not written.
enum class Refusal {
    folder,     // the path names a folder ("css/")
    drive,      // a drive letter ("C:/Users/…")
    webAddress, // a scheme ("http://…")
    name,       // characters no file name holds, or NUL
    outside,    // the path leaves the project folder
    dataFolder, // inside ".tessarvelon"
    gitFolder,  // inside ".git"
    symlink,    // through a symbolic link
    patch,      // a patch (a diff, SEARCH/REPLACE pairs) sent for an existing file, which is kept
    example,    // the block stood alone in a code fence of the prose, as an example of the format
    failed,     // the write itself failed
};

struct NotWritten {
    QString path; // as the block names it
    Refusal why;
};

struct WriteReport {
    QStringList written;          // as applyFiles returns them
    QList<NotWritten> notWritten; // in the order of the files
};

// Writes each file beneath `cwd` (an absolute path). Returns the relative paths written, one per
// successful write, in order. A path leaving the folder, naming ".tessarvelon" or ".git",
// holding NUL, characters no file name holds (backticks, "*", quotes, "<", ">", "|", "?", control
// and invisible format characters), naming a folder, a drive letter or a scheme, or passing
// through a symbolic link is refused ("files.write.skip"); so is content that is plainly a patch
// of an existing file rather than the file (reason "patch"). A failed write is logged as
// "files.write.error".
QStringList applyFiles(const QString& cwd, const QList<ParsedFile>& files);
// The same, with each file that was not written and why.
WriteReport applyFilesReport(const QString& cwd, const QList<ParsedFile>& files);
// The blocks of an answer written so, with each of its examples that named a file told after the
// files (reason "example"; nothing of it is written or logged).
WriteReport applyFileBlocks(const QString& cwd, const FileBlocks& blocks);

// Names never entered (folders) or recorded (files) by the project walks (kept in ProjectWalk.h).
const QStringList& skip();
// File-name extensions (lower case) that the prompt context reads as text.
const QStringList& textExt();

// Relative path -> "<mtime seconds>:<size bytes>".
using SignatureMap = QHash<QString, QString>;

struct TextFile {
    QString path;
    QString content;
};

// The signature of a file: the modification time in the shortest round-trip decimal form,
// always with a fraction, then ":" and the size in bytes.
QString signatureText(double mtimeSeconds, qint64 size);

// Walks record regular files only: links, FIFOs, sockets and devices are never recorded or
// followed. Callers start them at the project folder with base = the project path, depth 0.
void walk(const QString& folder, const QString& base, SignatureMap& map, int depth);
SignatureMap fileSignatures(const QString& path);
void walkPaths(const QString& folder, const QString& base, QStringList& paths, int depth);
void collectText(const QString& folder, const QString& base, QList<TextFile>& out, int depth);

// The text files' contents for a model that cannot read the folder, within `budget` characters.
QString projectContext(const QString& path, qsizetype budget = 48000);
// What changed since `before` was taken, for the reviewer.
QString changesSince(const SignatureMap& before, const QString& cwd);
// The exportable pages and images the preview can show: pages first, then in the order a file
// browser lists names (case-insensitive, numbers by value).
QStringList previewableFiles(const QString& path);

} // namespace tv::ProjectFiles
