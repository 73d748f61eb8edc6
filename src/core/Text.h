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

} // namespace tv
