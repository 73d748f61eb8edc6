#include "InlineMarkdown.h"

#include <QGuiApplication>
#include <QPalette>
#include <QTextCursor>

namespace tv::ui {

namespace {

QString escapeHtml(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&#39;"); break;
        default: out += c;
        }
    }
    return out;
}

QString unescapeHtml(QString text) {
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&#39;"), QLatin1String("'"));
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text;
}

bool isAsciiPunct(QChar c) {
    const char16_t u = c.unicode();
    return (u >= '!' && u <= '/') || (u >= ':' && u <= '@') || (u >= '[' && u <= '`') || (u >= '{' && u <= '~');
}

// Where a scan of a text can start again once the text has grown: a line start that nothing
// after the end of the text could have rendered differently.
struct Restart {
    qsizetype at = 0;  // in the escaped text
    qsizetype out = 0; // length of the output before it
};

// The scanner works on the escaped text, so every character it copies is already safe markup.
// It notes whether any of its decisions depended on the text ending where it ends (a marker
// still open, a run of markers or an escape at the very end): the rendering of text before such
// a decision may change when more text follows, the rendering before the first one never does.
class Scanner {
public:
    explicit Scanner(QStringView s) : m_s(s), m_end(s.size()) {}

    // With `restarts`, records the line starts before the first decision that depended on the
    // end (only for a scan up to the end).
    QString render(qsizetype from, qsizetype to, bool links, QList<Restart>* restarts = nullptr) const {
        QString out;
        qsizetype i = from;
        while (i < to) {
            const QChar c = m_s[i];
            if (restarts && !m_reachedEnd && i > from && m_s[i - 1] == u'\n')
                restarts->append({i, out.size()});
            if (c == u'\\' && i + 1 == to)
                reached(to);
            if (c == u'\\' && i + 1 < to && isAsciiPunct(m_s[i + 1])) {
                out += m_s[i + 1];
                i += 2;
                continue;
            }
            if (c == u'`') {
                const qsizetype run = runLength(i, to);
                const qsizetype close = findCodeClose(i + run, to, run);
                if (close < 0) {
                    out += m_s.mid(i, run);
                    i += run;
                    continue;
                }
                out += QLatin1String("<code>") + codeContent(i + run, close) + QLatin1String("</code>");
                i = close + run;
                continue;
            }
            if (links && c == u'[') {
                qsizetype next = 0;
                if (link(i, to, out, next)) {
                    i = next;
                    continue;
                }
            }
            if (links && c == u'&' && m_s.mid(i, to - i).startsWith(QLatin1String("&lt;"))) {
                qsizetype next = 0;
                if (autolink(i, to, out, next)) {
                    i = next;
                    continue;
                }
            }
            if (c == u'*' || c == u'_' || c == u'~') {
                qsizetype next = 0;
                if (delimited(i, to, links, out, next)) {
                    i = next;
                    continue;
                }
                const qsizetype run = runLength(i, to);
                out += m_s.mid(i, run);
                i += run;
                continue;
            }
            out += c;
            ++i;
        }
        return out;
    }

private:
    // A decision went up to the end of the text: more text could have changed it.
    void reached(qsizetype to) const {
        if (to == m_end)
            m_reachedEnd = true;
    }

    qsizetype runLength(qsizetype i, qsizetype to) const {
        const QChar c = m_s[i];
        qsizetype j = i;
        while (j < to && m_s[j] == c)
            ++j;
        if (j == to)
            reached(to);
        return j - i;
    }

    // The start of the next run of exactly `run` backticks, or -1.
    qsizetype findCodeClose(qsizetype from, qsizetype to, qsizetype run) const {
        qsizetype k = from;
        while (k < to) {
            if (m_s[k] == u'`') {
                const qsizetype r = runLength(k, to);
                if (r == run)
                    return k;
                k += r;
                continue;
            }
            ++k;
        }
        reached(to);
        return -1;
    }

    QString codeContent(qsizetype from, qsizetype to) const {
        QStringView content = m_s.mid(from, to - from);
        // One space on each side lets a code span start or end with a backtick.
        if (content.size() >= 2 && content.front() == u' ' && content.back() == u' ' &&
            content.trimmed().size() > 0)
            content = content.mid(1, content.size() - 2);
        return content.toString();
    }

    // Skips a backslash escape or a whole code span at k; returns the position after it, or k.
    qsizetype skipOpaque(qsizetype k, qsizetype to) const {
        if (m_s[k] == u'\\' && k + 1 == to)
            reached(to);
        if (m_s[k] == u'\\' && k + 1 < to && isAsciiPunct(m_s[k + 1]))
            return k + 2;
        if (m_s[k] == u'`') {
            const qsizetype run = runLength(k, to);
            const qsizetype close = findCodeClose(k + run, to, run);
            return close < 0 ? k + run : close + run;
        }
        return k;
    }

    static bool isWordChar(QChar c) { return c.isLetterOrNumber(); }

    bool delimited(qsizetype i, qsizetype to, bool links, QString& out, qsizetype& next) const {
        const QChar c = m_s[i];
        const qsizetype run = runLength(i, to);
        if (c == u'~' ? run != 2 : run > 3)
            return false;
        const qsizetype open = i + run;
        if (open >= to || m_s[open].isSpace())
            return false;
        if (c == u'_' && i > 0 && isWordChar(m_s[i - 1]))
            return false;
        qsizetype k = open;
        while (k < to) {
            const qsizetype skipped = skipOpaque(k, to);
            if (skipped != k) {
                k = skipped;
                continue;
            }
            if (m_s[k] != c) {
                ++k;
                continue;
            }
            const qsizetype r = runLength(k, to);
            const bool fits = r == run && k > open && !m_s[k - 1].isSpace() &&
                              (c != u'_' || k + r >= to || !isWordChar(m_s[k + r]));
            if (fits) {
                const QString inner = render(open, k, links);
                if (c == u'~')
                    out += QLatin1String("<s>") + inner + QLatin1String("</s>");
                else if (run == 1)
                    out += QLatin1String("<i>") + inner + QLatin1String("</i>");
                else if (run == 2)
                    out += QLatin1String("<b>") + inner + QLatin1String("</b>");
                else
                    out += QLatin1String("<b><i>") + inner + QLatin1String("</i></b>");
                next = k + r;
                return true;
            }
            k += r;
        }
        reached(to);
        return false;
    }

    static QString anchor(const QString& escapedUrl, const QString& label) {
        return QLatin1String("<a href=\"") + escapedUrl + QLatin1String("\">") + label + QLatin1String("</a>");
    }

    // [label](address) with an openable address.
    bool link(qsizetype i, qsizetype to, QString& out, qsizetype& next) const {
        qsizetype k = i + 1;
        qsizetype close = -1;
        while (k < to) {
            const qsizetype skipped = skipOpaque(k, to);
            if (skipped != k) {
                k = skipped;
                continue;
            }
            if (m_s[k] == u'[')
                return false;
            if (m_s[k] == u']') {
                close = k;
                break;
            }
            ++k;
        }
        if (close < 0 || close + 1 >= to) {
            reached(to);
            return false;
        }
        if (m_s[close + 1] != u'(')
            return false;
        const qsizetype urlStart = close + 2;
        qsizetype end = urlStart;
        while (end < to && m_s[end] != u')' && !m_s[end].isSpace())
            ++end;
        if (end >= to) {
            reached(to);
            return false;
        }
        if (m_s[end] != u')' || end == urlStart)
            return false;
        const QString escapedUrl = m_s.mid(urlStart, end - urlStart).toString();
        if (!isOpenableLink(QUrl(unescapeHtml(escapedUrl), QUrl::StrictMode)))
            return false;
        QString label = render(i + 1, close, false);
        if (label.isEmpty())
            label = escapedUrl;
        out += anchor(escapedUrl, label);
        next = end + 1;
        return true;
    }

    // <address> with an openable address; the brackets are not shown.
    bool autolink(qsizetype i, qsizetype to, QString& out, qsizetype& next) const {
        const qsizetype start = i + 4; // after "&lt;"
        const qsizetype close = m_s.mid(start, to - start).indexOf(QLatin1String("&gt;"));
        if (close < 0)
            reached(to);
        if (close <= 0)
            return false;
        const QString escapedUrl = m_s.mid(start, close).toString();
        for (const QChar ch : escapedUrl)
            if (ch.isSpace())
                return false;
        if (escapedUrl.contains(QLatin1String("&lt;")))
            return false;
        if (!isOpenableLink(QUrl(unescapeHtml(escapedUrl), QUrl::StrictMode)))
            return false;
        out += anchor(escapedUrl, escapedUrl);
        next = start + close + 4;
        return true;
    }

    QStringView m_s;
    qsizetype m_end;
    mutable bool m_reachedEnd = false;
};

} // namespace

bool isOpenableLink(const QUrl& url) {
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return false;
}

QString inlineMarkdownHtml(const QString& text) {
    const QString escaped = escapeHtml(text);
    return Scanner(escaped).render(0, escaped.size(), true);
}

namespace {

// Appends the paragraphs of rendered markup to `paragraphs`, each markup of its own. A line break
// ends a paragraph where that looks the same as the rich-text import's line break in one
// paragraph: that break is a character in the formats open at it, and it counts towards the
// height of its line. So a line ends its paragraph when it is empty (its paragraph then takes
// those formats) or holds text in the same formats; otherwise (a line of only inline code before
// a plain break) the break stays a line separator inside the paragraph.
// Returns the last of `marks` (offsets of line starts in the markup, ascending) that starts a
// paragraph, and how many `paragraphs` then held; {-1, 0} for none.
std::pair<qsizetype, qsizetype> appendParagraphs(QStringView html, QStringList& paragraphs, const QList<Restart>& marks = {}) {
    // The elements open at this point, outermost first.
    QList<QStringView> open;
    QString openTags;          // the opening tags, joined: the formats of the text here
    QStringList formatsOfText; // those the current line has text in
    bool textHere = false;     // text since the elements last changed
    bool paragraphEmpty = true;
    std::pair<qsizetype, qsizetype> marked{-1, 0};
    qsizetype nextMark = 0;
    QString line;
    auto elementsChanged = [&] {
        openTags.clear();
        for (QStringView tag : std::as_const(open))
            openTags += tag;
        textHere = false;
    };
    // A paragraph is left with the elements open at its break still open: they are the formats
    // of the break. The next one opens them again.
    auto endParagraph = [&] {
        paragraphs.append(line);
        line = openTags;
    };
    qsizetype i = 0;
    const qsizetype n = html.size();
    while (i < n) {
        while (nextMark < marks.size() && marks[nextMark].out < i)
            ++nextMark;
        if (nextMark < marks.size() && marks[nextMark].out == i && paragraphEmpty)
            marked = {nextMark, paragraphs.size()};
        const QChar c = html[i];
        if (c == u'<') {
            // Markup only: the text's own angle brackets are escaped.
            const qsizetype end = html.indexOf(u'>', i);
            const QStringView tag = html.mid(i, end + 1 - i);
            if (tag.startsWith(QLatin1String("</")))
                open.removeLast();
            else
                open.append(tag);
            elementsChanged();
            line += tag;
            i = end + 1;
            continue;
        }
        if (c == u'\n' || c == u'\r') {
            const bool crlf = c == u'\r' && i + 1 < n && html[i + 1] == u'\n';
            if (c == u'\r' && !crlf) {
                // The import starts a paragraph at a lone carriage return, in the formats open
                // there: the next paragraph says so with a carriage return of its own.
                endParagraph();
                line.prepend(u'\r');
                paragraphEmpty = true;
            } else if (paragraphEmpty || formatsOfText.contains(openTags)) {
                endParagraph();
                paragraphEmpty = true;
            } else {
                line += QChar::LineSeparator;
            }
            formatsOfText.clear();
            textHere = false;
            i += crlf ? 2 : 1;
            continue;
        }
        if (!textHere) {
            textHere = true;
            if (!formatsOfText.contains(openTags))
                formatsOfText.append(openTags);
        }
        paragraphEmpty = false;
        line += c;
        ++i;
    }
    endParagraph();
    return marked;
}

} // namespace

QStringList renderMarkdownParagraphs(const QString& text) {
    QStringList paragraphs;
    appendParagraphs(inlineMarkdownHtml(text), paragraphs);
    return paragraphs;
}

const QStringList& MarkdownParagraphs::update(const QString& text) {
    if (text.size() == m_text.size() && text == m_text)
        return m_paragraphs;
    qsizetype from = 0;
    if (m_restart > 0 && text.startsWith(m_text)) {
        m_escaped += escapeHtml(QStringView(text).mid(m_text.size()).toString());
        from = m_restart;
        m_paragraphs.resize(m_restartParagraphs);
    } else {
        m_escaped = escapeHtml(text);
        m_restart = 0;
        m_restartParagraphs = 0;
        m_paragraphs.clear();
    }
    m_text = text;
    QList<Restart> restarts;
    const QString html = Scanner(m_escaped).render(from, m_escaped.size(), true, &restarts);
    const auto [mark, complete] = appendParagraphs(html, m_paragraphs, restarts);
    if (mark >= 0) {
        m_restart = restarts[mark].at;
        m_restartParagraphs = complete;
    }
    return m_paragraphs;
}

void insertMarkdownParagraph(QTextCursor& cursor, QStringView paragraph) {
    int bold = 0, italic = 0, strike = 0, code = 0;
    QString href;
    QString run;
    bool wrote = false;
    // After a lone carriage return the paragraph takes the formats open at its start.
    const bool afterReturn = paragraph.startsWith(u'\r');
    bool started = false;
    auto format = [&] {
        QTextCharFormat f;
        if (bold)
            f.setFontWeight(QFont::Bold);
        if (italic)
            f.setFontItalic(true);
        if (strike)
            f.setFontStrikeOut(true);
        if (code)
            f.setFontFamilies(QStringList{QStringLiteral("monospace")});
        if (!href.isEmpty()) {
            f.setForeground(QGuiApplication::palette().link());
            f.setUnderlineStyle(QTextCharFormat::SingleUnderline);
            f.setAnchor(true);
            f.setAnchorHref(href);
        }
        return f;
    };
    auto flush = [&] {
        if (run.isEmpty())
            return;
        // The text between the tags is escaped text: whole entities, only those escapeHtml writes.
        cursor.insertText(unescapeHtml(run), format());
        run.clear();
        wrote = true;
    };
    auto start = [&] {
        if (afterReturn && !started)
            cursor.setBlockCharFormat(format());
        started = true;
    };
    qsizetype i = afterReturn ? 1 : 0;
    const qsizetype n = paragraph.size();
    while (i < n) {
        const QChar c = paragraph[i];
        // The elements opened again at the start come first.
        if (!started && !(c == u'<' && i + 1 < n && paragraph[i + 1] != u'/'))
            start();
        if (c == u'<') {
            const qsizetype end = paragraph.indexOf(u'>', i);
            const QStringView tag = paragraph.mid(i, end + 1 - i);
            flush();
            const bool closing = tag.startsWith(QLatin1String("</"));
            const int step = closing ? -1 : 1;
            const QStringView name = tag.mid(closing ? 2 : 1);
            if (name.startsWith(QLatin1String("b>")))
                bold += step;
            else if (name.startsWith(QLatin1String("i>")))
                italic += step;
            else if (name.startsWith(QLatin1String("s>")))
                strike += step;
            else if (name.startsWith(QLatin1String("code>")))
                code += step;
            else if (name.startsWith(QLatin1String("a>")))
                href.clear();
            else if (name.startsWith(QLatin1String("a href=\"")))
                href = unescapeHtml(name.mid(8, name.size() - 10).toString());
            i = end + 1;
            continue;
        }
        run += c;
        ++i;
    }
    start();
    flush();
    // An empty paragraph is as tall as its paragraph break, in the formats still open at the end.
    if (!wrote && !afterReturn)
        cursor.setBlockCharFormat(format());
}

QString renderMarkdown(const QString& text) {
    // Explicit breaks: the rich-text parser drops a line feed at the start or end of an element,
    // even where white space is kept.
    QString body = inlineMarkdownHtml(text);
    body.replace(QLatin1String("\r\n"), QLatin1String("<br />"));
    body.replace(QLatin1Char('\n'), QLatin1String("<br />"));
    return QLatin1String("<div style=\"white-space: pre-wrap;\">") + body + QLatin1String("</div>");
}

} // namespace tv::ui
