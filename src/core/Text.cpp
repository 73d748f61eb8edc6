/*
 * Helpers for user-visible text, with no shared state. Trailing white space is judged by whole
 * code points. Counts and cuts of text go by the grapheme boundaries QTextBoundaryFinder reports.
 * Byte strings are cut by UTF-8 lead bytes. Outside text is wrapped in a first strong isolate
 * whose nesting is kept balanced.
 */
#include "Text.h"

#include <QTextBoundaryFinder>

namespace tv {

QString trimmedTrailing(const QString& text) {
    qsizetype end = text.size();
    while (end > 0) {
        const QChar c = text.at(end - 1);
        // A surrogate pair is tested as its whole code point and removed as two units. A lone low
        // surrogate falls through to the single-unit test below.
        if (c.isLowSurrogate() && end > 1 && text.at(end - 2).isHighSurrogate()) {
            const char32_t cp = QChar::surrogateToUcs4(text.at(end - 2), c);
            if (!QChar::isSpace(cp))
                break;
            end -= 2;
            continue;
        }
        if (!c.isSpace())
            break;
        --end;
    }
    return text.left(end);
}

qsizetype graphemeCount(const QString& text) {
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // The finder starts at 0, and each later boundary ends one cluster. For "e" + U+0301 + "x" the
    // boundaries are 2 and 3, so the count is 2.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString graphemePrefix(const QString& text, qsizetype count) {
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    qsizetype pos = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        // The text has fewer clusters than asked for, so all of it is returned.
        if (next == -1)
            return text;
        pos = next;
        ++seen;
    }
    return text.left(pos);
}

QString graphemeSuffix(const QString& text, qsizetype count) {
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    qsizetype seen = 0;
    qsizetype pos = text.size();
    while (seen < count) {
        const qsizetype prev = finder.toPreviousBoundary();
        if (prev == -1)
            return text;
        pos = prev;
        ++seen;
        // Position 0 is the first boundary, so the whole text is taken and the loop stops before
        // asking past it.
        if (prev == 0)
            break;
    }
    return text.mid(pos);
}

QByteArray utf8Prefix(const QByteArray& bytes, qsizetype maxBytes) {
    if (bytes.size() <= maxBytes)
        return bytes;
    qsizetype end = maxBytes;
    // Step back over continuation bytes to the start of the last sequence, and drop it if incomplete.
    qsizetype start = end;
    // At most three continuation bytes are stepped over, the most a four-byte sequence has after
    // its lead. Take "a€" (61 E2 82 AC) with maxBytes 2: start stays 2, the lead E2 needs 3 bytes
    // but only 1 fits, so end becomes 1 and the result is "a".
    while (start > 0 && (static_cast<unsigned char>(bytes.at(start - 1)) & 0xC0) == 0x80 && end - start < 3)
        --start;
    if (start > 0) {
        const unsigned char lead = static_cast<unsigned char>(bytes.at(start - 1));
        int need = 1;
        if ((lead & 0xE0) == 0xC0)
            need = 2;
        else if ((lead & 0xF0) == 0xE0)
            need = 3;
        else if ((lead & 0xF8) == 0xF0)
            need = 4;
        // Leads below 0xC0 (ASCII or a stray continuation byte) are kept as they stand.
        if (lead >= 0xC0 && end - (start - 1) < need)
            end = start - 1;
    }
    return bytes.left(end);
}

QString isolated(const QString& text) {
    constexpr char16_t lri = 0x2066, rli = 0x2067, fsi = 0x2068, pdi = 0x2069;
    QString out;
    out.reserve(text.size() + 2);
    out += QChar(fsi);
    // `open` counts isolates the text opened and has not closed yet. `reopen` defers a new first
    // strong isolate until after a run of paragraph breaks.
    int open = 0;
    bool reopen = false;
    for (const QChar c : text) {
        // A paragraph break ends every isolate, ours too: what follows it is isolated anew.
        if (c.direction() == QChar::DirB) {
            out += c;
            open = 0;
            reopen = true;
            continue;
        }
        if (reopen) {
            out += QChar(fsi);
            reopen = false;
        }
        const char16_t u = c.unicode();
        if (u == lri || u == rli || u == fsi) {
            ++open;
        } else if (u == pdi) {
            // A pop with nothing of the text's own to close would close ours.
            if (open == 0)
                continue;
            --open;
        }
        out += c;
    }
    if (reopen)
        out += QChar(fsi);
    // This closes the text's own open isolates first, then ours.
    out += QString(open + 1, QChar(pdi));
    return out;
}

} // namespace tv
