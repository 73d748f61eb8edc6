#pragma once

#include <QString>

namespace tv {

// The text without its trailing Unicode white space (line breaks, no-break and ideographic spaces too).
QString trimmedTrailing(const QString& text);

// Lengths and cuts of user-visible text count user-perceived characters (grapheme clusters).
qsizetype graphemeCount(const QString& text);
// The first `count` user-perceived characters; never cuts a character in the middle.
QString graphemePrefix(const QString& text, qsizetype count);
// The last `count` user-perceived characters.
QString graphemeSuffix(const QString& text, qsizetype count);

// Cuts a byte string at most `maxBytes` long without leaving an incomplete trailing UTF-8 sequence.
QByteArray utf8Prefix(const QByteArray& bytes, qsizetype maxBytes);

// Text from outside (a label, a file or project name, an error from elsewhere) set into one of
// our own sentences, between a first strong isolate and its pop: its direction and any
// bidirectional controls in it end where it ends, so the words around it read as written.
// A stray pop in the text is dropped and isolates it leaves open are closed, or they would
// end or swallow ours. Not for text shown on its own.
QString isolated(const QString& text);

} // namespace tv
