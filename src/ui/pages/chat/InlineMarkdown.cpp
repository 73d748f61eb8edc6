#include "InlineMarkdown.h"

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

// The scanner works on the escaped text, so every character it copies is already safe markup.
class Scanner {
public:
    explicit Scanner(QStringView s) : m_s(s) {}

    QString render(qsizetype from, qsizetype to, bool links) const {
        QString out;
        qsizetype i = from;
        while (i < to) {
            const QChar c = m_s[i];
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
    qsizetype runLength(qsizetype i, qsizetype to) const {
        const QChar c = m_s[i];
        qsizetype j = i;
        while (j < to && m_s[j] == c)
            ++j;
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
        if (close < 0 || close + 1 >= to || m_s[close + 1] != u'(')
            return false;
        const qsizetype urlStart = close + 2;
        qsizetype end = urlStart;
        while (end < to && m_s[end] != u')' && !m_s[end].isSpace())
            ++end;
        if (end >= to || m_s[end] != u')' || end == urlStart)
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

QString renderMarkdown(const QString& text) {
    // Explicit breaks: the rich-text parser drops a line feed at the start or end of an element,
    // even where white space is kept.
    QString body = inlineMarkdownHtml(text);
    body.replace(QLatin1String("\r\n"), QLatin1String("<br />"));
    body.replace(QLatin1Char('\n'), QLatin1String("<br />"));
    return QLatin1String("<div style=\"white-space: pre-wrap;\">") + body + QLatin1String("</div>");
}

} // namespace tv::ui
