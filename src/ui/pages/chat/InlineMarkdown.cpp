#include "InlineMarkdown.h"

#include <QGuiApplication>
#include <QPalette>
#include <QTextCursor>

namespace tv::ui {

namespace {

// Appends `text` escaped for markup; with `breaks`, each line break (a carriage return and line
// feed, or a line feed) as an explicit break element.
void appendEscaped(QString& out, QStringView text, bool breaks) {
    for (qsizetype k = 0; k < text.size(); ++k) {
        const QChar c = text[k];
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&#39;"); break;
        case '\r':
            if (breaks && k + 1 < text.size() && text[k + 1] == u'\n') {
                out += QLatin1String("<br />");
                ++k;
            } else {
                out += c;
            }
            break;
        case '\n': out += breaks ? QLatin1String("<br />") : QLatin1String("\n"); break;
        default: out += c;
        }
    }
}

void appendOpeningTag(QString& out, MdElement element, const QString& href) {
    switch (element) {
    case MdElement::bold: out += QLatin1String("<b>"); break;
    case MdElement::italic: out += QLatin1String("<i>"); break;
    case MdElement::strike: out += QLatin1String("<s>"); break;
    case MdElement::code: out += QLatin1String("<code>"); break;
    case MdElement::link:
        out += QLatin1String("<a href=\"");
        appendEscaped(out, href, false);
        out += QLatin1String("\">");
        break;
    }
}

void appendClosingTag(QString& out, MdElement element) {
    switch (element) {
    case MdElement::bold: out += QLatin1String("</b>"); break;
    case MdElement::italic: out += QLatin1String("</i>"); break;
    case MdElement::strike: out += QLatin1String("</s>"); break;
    case MdElement::code: out += QLatin1String("</code>"); break;
    case MdElement::link: out += QLatin1String("</a>"); break;
    }
}

// The markup of runs: each element opened where its first run begins and closed after its last.
// Two runs always have a tag between them, so line breaks taken run by run are those of the
// whole markup.
QString markup(const QList<MdRun>& runs, bool breaks) {
    QString out;
    QList<MdElement> open;
    for (const MdRun& run : runs) {
        const qsizetype kept = run.elements.size() - run.opened;
        while (open.size() > kept)
            appendClosingTag(out, open.takeLast());
        for (qsizetype k = kept; k < run.elements.size(); ++k) {
            appendOpeningTag(out, run.elements[k], run.format.href);
            open.append(run.elements[k]);
        }
        appendEscaped(out, run.text, breaks);
    }
    while (!open.isEmpty())
        appendClosingTag(out, open.takeLast());
    return out;
}

bool isAsciiPunct(QChar c) {
    const char16_t u = c.unicode();
    return (u >= '!' && u <= '/') || (u >= ':' && u <= '@') || (u >= '[' && u <= '`') || (u >= '{' && u <= '~');
}

// Where a scan of a text can start again once the text has grown: a line start that nothing
// after the end of the text could have rendered differently.
struct Restart {
    qsizetype at = 0;    // in the text
    qsizetype shown = 0; // characters of runs before it
};

// The scanner notes whether any of its decisions depended on the text ending where it ends (a
// marker still open, a run of markers or an escape at the very end): the rendering of text before
// such a decision may change when more text follows, the rendering before the first one never does.
class Scanner {
public:
    explicit Scanner(QStringView s) : m_s(s), m_end(s.size()) {}

    // Adds the runs of s[from, to) to runs(). With `restarts`, records the line starts before the
    // first decision that depended on the end (only for a scan up to the end).
    void scan(qsizetype from, qsizetype to, bool links, QList<Restart>* restarts = nullptr) {
        qsizetype i = from;
        while (i < to) {
            const QChar c = m_s[i];
            if (restarts && !m_reachedEnd && i > from && m_s[i - 1] == u'\n')
                restarts->append({i, m_shown});
            if (c == u'\\' && i + 1 == to)
                reached(to);
            if (c == u'\\' && i + 1 < to && isAsciiPunct(m_s[i + 1])) {
                text(m_s.mid(i + 1, 1));
                i += 2;
                continue;
            }
            if (c == u'`' || c == u'~') {
                qsizetype next = 0;
                if (fencedCode(i, to, next)) {
                    i = next;
                    continue;
                }
            }
            if (c == u'`') {
                const qsizetype run = runLength(i, to);
                const qsizetype close = findCodeClose(i + run, to, run);
                if (close < 0) {
                    text(m_s.mid(i, run));
                    i += run;
                    continue;
                }
                open(MdElement::code);
                text(codeContent(i + run, close));
                closeElement();
                i = close + run;
                continue;
            }
            if (links && c == u'[') {
                qsizetype next = 0;
                if (link(i, to, next)) {
                    i = next;
                    continue;
                }
            }
            if (links && c == u'<') {
                qsizetype next = 0;
                if (autolink(i, to, next)) {
                    i = next;
                    continue;
                }
            }
            if (c == u'*' || c == u'_' || c == u'~') {
                qsizetype next = 0;
                if (delimited(i, to, links, next)) {
                    i = next;
                    continue;
                }
                const qsizetype run = runLength(i, to);
                text(m_s.mid(i, run));
                i += run;
                continue;
            }
            text(m_s.mid(i, 1));
            ++i;
        }
    }

    const QList<MdRun>& runs() const { return m_runs; }

private:
    // A decision went up to the end of the text: more text could have changed it.
    void reached(qsizetype to) {
        if (to == m_end)
            m_reachedEnd = true;
    }

    void text(QStringView t) {
        if (t.isEmpty())
            return;
        if (m_newRun || m_runs.isEmpty()) {
            MdRun run;
            run.format = m_format;
            run.elements = m_open;
            run.opened = m_opened;
            m_runs.append(run);
            m_newRun = false;
            m_opened = 0;
        }
        m_runs.last().text += t;
        m_shown += t.size();
    }

    void open(MdElement element, QStringView href = {}) {
        m_open.append(element);
        ++m_opened;
        m_newRun = true;
        refreshFormat(element == MdElement::link ? href.toString() : m_format.href);
    }

    void closeElement() {
        const MdElement element = m_open.takeLast();
        // Those opened since the last text are the innermost.
        if (m_opened > 0)
            --m_opened;
        m_newRun = true;
        refreshFormat(element == MdElement::link ? QString() : m_format.href);
    }

    void refreshFormat(const QString& href) {
        MdFormat f;
        f.bold = m_open.contains(MdElement::bold);
        f.italic = m_open.contains(MdElement::italic);
        f.strike = m_open.contains(MdElement::strike);
        f.code = m_open.contains(MdElement::code);
        f.href = href;
        m_format = std::move(f);
    }

    qsizetype runLength(qsizetype i, qsizetype to) {
        const QChar c = m_s[i];
        qsizetype j = i;
        while (j < to && m_s[j] == c)
            ++j;
        if (j == to)
            reached(to);
        return j - i;
    }

    // The start of the next run of exactly `run` backticks, or -1.
    qsizetype findCodeClose(qsizetype from, qsizetype to, qsizetype run) {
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

    QStringView codeContent(qsizetype from, qsizetype to) const {
        QStringView content = m_s.mid(from, to - from);
        // One space on each side lets a code span start or end with a backtick.
        if (content.size() >= 2 && content.front() == u' ' && content.back() == u' ' && content.trimmed().size() > 0)
            content = content.mid(1, content.size() - 2);
        return content;
    }

    // Skips a backslash escape or a whole code span at k; returns the position after it, or k.
    qsizetype skipOpaque(qsizetype k, qsizetype to) {
        if (const Fence f = fence(k, to); f.run > 0)
            return f.end;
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

    // A fenced code block: a line of three or more backticks or tildes (after at most three
    // spaces; after backticks, no backtick on the rest of the line) opens it, and a line of at
    // least as many of the same, with nothing but blanks after them, closes it. One never closed
    // runs to the end of the text: an answer cut off inside its code still shows code.
    struct Fence {
        qsizetype run = 0;   // of the opening marker; 0 when no fence starts here
        qsizetype close = 0; // where the closing marker starts, or the end
        qsizetype end = 0;   // after the closing marker
    };

    static bool isBreak(QChar c) { return c == u'\n' || c == u'\r'; }

    bool startsLine(qsizetype i) const {
        qsizetype k = i;
        while (k > 0 && i - k < 3 && m_s[k - 1] == u' ')
            --k;
        return k == 0 || isBreak(m_s[k - 1]);
    }

    qsizetype lineEnd(qsizetype i, qsizetype to) {
        while (i < to && !isBreak(m_s[i]))
            ++i;
        if (i == to)
            reached(to);
        return i;
    }

    Fence fence(qsizetype i, qsizetype to) {
        const QChar mark = m_s[i];
        if ((mark != u'`' && mark != u'~') || !startsLine(i))
            return {};
        qsizetype run = 0;
        while (i + run < to && m_s[i + run] == mark)
            ++run;
        if (run < 3)
            return {};
        const qsizetype eol = lineEnd(i + run, to);
        if (mark == u'`' && m_s.mid(i + run, eol - i - run).contains(u'`'))
            return {};
        qsizetype line = eol;
        while (line < to) {
            line += (m_s[line] == u'\r' && line + 1 < to && m_s[line + 1] == u'\n') ? 2 : 1;
            qsizetype k = line;
            while (k < to && k - line < 3 && m_s[k] == u' ')
                ++k;
            qsizetype closing = 0;
            while (k + closing < to && m_s[k + closing] == mark)
                ++closing;
            qsizetype after = k + closing;
            while (after < to && (m_s[after] == u' ' || m_s[after] == u'\t'))
                ++after;
            if (after == to)
                reached(to);
            if (closing >= run && (after == to || isBreak(m_s[after])))
                return {run, k, k + closing};
            line = lineEnd(line, to);
        }
        reached(to);
        return {run, to, to};
    }

    // The code of a fence as a code element: what stands between its markers (the rest of the
    // opening line included), every character as written.
    bool fencedCode(qsizetype i, qsizetype to, qsizetype& next) {
        const Fence f = fence(i, to);
        if (f.run == 0)
            return false;
        open(MdElement::code);
        text(m_s.mid(i + f.run, f.close - i - f.run));
        closeElement();
        next = f.end;
        return true;
    }

    static bool isWordChar(QChar c) { return c.isLetterOrNumber(); }

    bool delimited(qsizetype i, qsizetype to, bool links, qsizetype& next) {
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
            const bool fits =
                r == run && k > open && !m_s[k - 1].isSpace() && (c != u'_' || k + r >= to || !isWordChar(m_s[k + r]));
            if (fits) {
                const qsizetype depth = m_open.size();
                if (c == u'~') {
                    this->open(MdElement::strike);
                } else {
                    if (run != 1)
                        this->open(MdElement::bold);
                    if (run != 2)
                        this->open(MdElement::italic);
                }
                scan(open, k, links);
                while (m_open.size() > depth)
                    closeElement();
                next = k + r;
                return true;
            }
            k += r;
        }
        reached(to);
        return false;
    }

    // A link around `label`, or around its address when the label shows nothing.
    void linked(QStringView url, qsizetype labelFrom, qsizetype labelTo) {
        open(MdElement::link, url);
        const qsizetype before = m_shown;
        scan(labelFrom, labelTo, false);
        if (m_shown == before)
            text(url);
        closeElement();
    }

    // [label](address) with an openable address.
    bool link(qsizetype i, qsizetype to, qsizetype& next) {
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
        // Parentheses inside the address belong to it while they pair up ("…/Foo_(bar)").
        qsizetype end = urlStart;
        int depth = 0;
        for (; end < to && !m_s[end].isSpace(); ++end) {
            if (m_s[end] == u'(')
                ++depth;
            else if (m_s[end] == u')' && depth-- == 0)
                break;
        }
        if (end >= to) {
            reached(to);
            return false;
        }
        if (m_s[end] != u')' || end == urlStart)
            return false;
        const QStringView url = m_s.mid(urlStart, end - urlStart);
        if (!isOpenableLink(QUrl(url.toString(), QUrl::StrictMode)))
            return false;
        linked(url, i + 1, close);
        next = end + 1;
        return true;
    }

    // <address> with an openable address; the brackets are not shown.
    bool autolink(qsizetype i, qsizetype to, qsizetype& next) {
        const qsizetype start = i + 1;
        const qsizetype close = m_s.mid(start, to - start).indexOf(u'>');
        if (close < 0)
            reached(to);
        if (close <= 0)
            return false;
        const QStringView url = m_s.mid(start, close);
        for (const QChar ch : url)
            if (ch.isSpace() || ch == u'<')
                return false;
        if (!isOpenableLink(QUrl(url.toString(), QUrl::StrictMode)))
            return false;
        linked(url, start, start);
        next = start + close + 1;
        return true;
    }

    QStringView m_s;
    qsizetype m_end;
    bool m_reachedEnd = false;

    QList<MdRun> m_runs;
    QList<MdElement> m_open; // the elements open here, outermost first
    MdFormat m_format;       // what text here looks like
    qsizetype m_opened = 0;  // of m_open, how many were opened since the last text
    bool m_newRun = true;    // an element began or ended since the last text
    qsizetype m_shown = 0;   // characters of runs so far
};

// Builds paragraphs from runs. A line break ends a paragraph where that looks the same as the
// rich-text import's line break in one paragraph: that break is a character in the formats open
// at it, and it counts towards the height of its line. So a line ends its paragraph when it is
// empty (its paragraph then takes those formats) or holds text in the same elements; otherwise (a
// line of only inline code before a plain break) the break stays a line separator inside the
// paragraph.
class ParagraphBuilder {
public:
    explicit ParagraphBuilder(QList<MdParagraph>& paragraphs) : m_paragraphs(paragraphs) {}

    // Adds the paragraphs of `runs`. Returns the last of `marks` (ascending) that starts a
    // paragraph, and how many paragraphs there were before it; {-1, 0} for none.
    std::pair<qsizetype, qsizetype> build(const QList<MdRun>& runs, const QList<Restart>& marks = {}) {
        std::pair<qsizetype, qsizetype> marked{-1, 0};
        qsizetype nextMark = 0;
        qsizetype shown = 0; // characters of runs before the current one
        for (qsizetype r = 0; r < runs.size(); ++r) {
            const MdRun& run = runs[r];
            const qsizetype n = run.text.size();
            bool textOfRun = false; // on the current line
            for (qsizetype k = 0; k < n; ++k, ++shown) {
                while (nextMark < marks.size() && marks[nextMark].shown < shown)
                    ++nextMark;
                if (nextMark < marks.size() && marks[nextMark].shown == shown && m_current.runs.isEmpty())
                    marked = {nextMark, m_paragraphs.size()};
                const QChar c = run.text[k];
                if (c == u'\n' || c == u'\r') {
                    const bool crlf = c == u'\r' && k + 1 < n && run.text[k + 1] == u'\n';
                    if (c == u'\r' && !crlf) {
                        // The import starts a paragraph at a lone carriage return, in the formats
                        // open after it: those of its run, or those of the next run where the
                        // return ends its run and the next one only opens more elements.
                        endParagraph(run.format);
                        const MdRun* next = r + 1 < runs.size() ? &runs[r + 1] : nullptr;
                        const bool opensMore =
                            k + 1 == n && next && next->elements.size() - next->opened == run.elements.size();
                        m_current.lineFormat = opensMore ? next->format : run.format;
                        m_afterReturn = true;
                    } else if (m_current.runs.isEmpty() || m_lineMarkup.contains(markupOf(run))) {
                        endParagraph(run.format);
                    } else {
                        piece(run, k).text += QChar::LineSeparator;
                    }
                    m_lineMarkup.clear();
                    textOfRun = false;
                    if (crlf) {
                        ++k;
                        ++shown;
                    }
                    continue;
                }
                if (!textOfRun) {
                    textOfRun = true;
                    if (!m_lineMarkup.contains(markupOf(run)))
                        m_lineMarkup.append(markupOf(run));
                }
                piece(run, k).text += c;
            }
        }
        endParagraph(MdFormat());
        return marked;
    }

private:
    // What makes the markup of a run's text: its elements and its link's address.
    using Markup = std::pair<QList<MdElement>, QString>;
    static Markup markupOf(const MdRun& run) { return {run.elements, run.format.href}; }

    // The current paragraph's part of `run`, which goes on there from character `k` of it.
    MdRun& piece(const MdRun& run, qsizetype k) {
        if (m_current.runs.isEmpty() || m_pieceOf != &run) {
            MdRun part;
            part.format = run.format;
            part.elements = run.elements;
            part.opened = k == 0 ? run.opened : 0;
            m_current.runs.append(part);
            m_pieceOf = &run;
        }
        return m_current.runs.last();
    }

    // Ends the current paragraph at a break in `format` (or at the end of the text). A paragraph
    // has text as soon as it has a run: a line separator comes only after text. One without text
    // is as tall as its break.
    void endParagraph(const MdFormat& format) {
        if (!m_afterReturn && m_current.runs.isEmpty())
            m_current.lineFormat = format;
        m_paragraphs.append(m_current);
        m_current = MdParagraph();
        m_afterReturn = false;
    }

    QList<MdParagraph>& m_paragraphs;
    MdParagraph m_current;
    bool m_afterReturn = false;       // the current paragraph began at a lone carriage return
    QList<Markup> m_lineMarkup;       // the markups the current line has text in
    const MdRun* m_pieceOf = nullptr; // the run the current paragraph's last part is of
};

QTextCharFormat charFormat(const MdFormat& format) {
    QTextCharFormat f;
    if (format.bold)
        f.setFontWeight(QFont::Bold);
    if (format.italic)
        f.setFontItalic(true);
    if (format.strike)
        f.setFontStrikeOut(true);
    if (format.code)
        f.setFontFamilies(QStringList{QStringLiteral("monospace")});
    if (!format.href.isEmpty()) {
        f.setForeground(QGuiApplication::palette().link());
        f.setUnderlineStyle(QTextCharFormat::SingleUnderline);
        f.setAnchor(true);
        f.setAnchorHref(format.href);
    }
    return f;
}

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

QList<MdRun> markdownRuns(const QString& text) {
    Scanner scanner(text);
    scanner.scan(0, text.size(), true);
    return scanner.runs();
}

QString inlineMarkdownHtml(const QString& text) { return markup(markdownRuns(text), false); }

QString renderMarkdown(const QString& text) {
    // Explicit breaks: the rich-text parser drops a line feed at the start or end of an element,
    // even where white space is kept.
    return QLatin1String("<div style=\"white-space: pre-wrap;\">") + markup(markdownRuns(text), true) +
           QLatin1String("</div>");
}

QList<MdParagraph> renderMarkdownParagraphs(const QString& text) {
    QList<MdParagraph> paragraphs;
    ParagraphBuilder(paragraphs).build(markdownRuns(text));
    return paragraphs;
}

const QList<MdParagraph>& MarkdownParagraphs::update(const QString& text) {
    if (text.size() == m_text.size() && text == m_text)
        return m_paragraphs;
    qsizetype from = 0;
    if (m_restart > 0 && text.startsWith(m_text)) {
        from = m_restart;
        m_paragraphs.resize(m_restartParagraphs);
    } else {
        m_restart = 0;
        m_restartParagraphs = 0;
        m_paragraphs.clear();
    }
    m_text = text;
    QList<Restart> restarts;
    Scanner scanner(m_text);
    scanner.scan(from, m_text.size(), true, &restarts);
    const auto [mark, before] = ParagraphBuilder(m_paragraphs).build(scanner.runs(), restarts);
    if (mark >= 0) {
        m_restart = restarts[mark].at;
        m_restartParagraphs = before;
    }
    return m_paragraphs;
}

void insertMarkdownParagraph(QTextCursor& cursor, const MdParagraph& paragraph) {
    if (paragraph.lineFormat)
        cursor.setBlockCharFormat(charFormat(*paragraph.lineFormat));
    for (const MdRun& run : paragraph.runs)
        cursor.insertText(run.text, charFormat(run.format));
}

} // namespace tv::ui
