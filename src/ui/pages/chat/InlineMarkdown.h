#pragma once

// Inline Markdown of chat messages: strong and emphasised text, inline code, strikethrough and
// links. Model text is untrusted: the scanner reads it as text and says what each stretch of it
// looks like, markup is written from that with every character of the text escaped, and only
// http, https and mailto addresses become links. Fenced code (backticks or tildes) is code, to
// the end of the text when its fence is never closed. Other block syntax (headings, lists,
// quotes) stays literal, white space and line breaks stay as written, and no character of the text is ever
// dropped except the backslash of an escape and the markers themselves.

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

class QTextCursor;

namespace tv::ui {

// How a stretch of a message looks.
struct MdFormat {
    bool bold = false;
    bool italic = false;
    bool strike = false;
    bool code = false;
    QString href; // the address of the link it is in; empty outside links

    friend bool operator==(const MdFormat&, const MdFormat&) = default;
};

// An element of inline markup.
enum class MdElement : quint8 { bold, italic, strike, code, link };

// A stretch of a message's text as it is shown (without its markers, escapes resolved, line breaks
// as written), from one place where an element of markup begins or ends to the next.
struct MdRun {
    QString text;
    MdFormat format;
    // The elements around the text, outermost first (strong emphasis is bold around italic, and
    // emphasis may sit inside emphasis), and how many of the innermost begin at this run; the
    // others go on from the run before.
    QList<MdElement> elements;
    qsizetype opened = 0;

    friend bool operator==(const MdRun&, const MdRun&) = default;
};

// The runs of `text`, none of them empty.
QList<MdRun> markdownRuns(const QString& text);

// The inline markup of `text` as a rich-text fragment (no wrapper element).
QString inlineMarkdownHtml(const QString& text);

// A rich-text document for a message bubble: the fragment inside an element that keeps white
// space and line breaks. Show it with the rich-text format set explicitly.
QString renderMarkdown(const QString& text);

// One paragraph of a bubble's document.
struct MdParagraph {
    QList<MdRun> runs; // a line break kept inside the paragraph is a line separator in its run
    // The format of the paragraph's own line where it shows: the height of a line without text,
    // and the formats a lone carriage return starts its paragraph in.
    std::optional<MdFormat> lineFormat;

    friend bool operator==(const MdParagraph&, const MdParagraph&) = default;
};

// The document of renderMarkdown's markup as paragraphs, as a rule one per line of `text`: split
// at line feeds, a carriage return before a line feed belonging to the break and a lone one
// breaking too, as the rich-text import of the markup breaks them. A document built from these
// shows what the import shows, and changes only where a line changes, so a growing text is added
// to rather than laid out again.
QList<MdParagraph> renderMarkdownParagraphs(const QString& text);

// renderMarkdownParagraphs of a text that may grow at its end between calls (a streaming answer):
// the paragraphs before the last line start that no later text can render differently are kept
// from the call before, and only the rest is rendered again.
class MarkdownParagraphs {
public:
    const QList<MdParagraph>& update(const QString& text);

private:
    QString m_text;
    QList<MdParagraph> m_paragraphs{MdParagraph{{}, MdFormat()}}; // an empty text: one empty paragraph
    qsizetype m_restart = 0;                                      // in m_text; 0 when there is none
    qsizetype m_restartParagraphs = 0;                            // the paragraphs before it
};

// Inserts one paragraph of renderMarkdownParagraphs at the cursor with the formats the rich-text
// import gives the same markup (links in the application palette's link colour).
void insertMarkdownParagraph(QTextCursor& cursor, const MdParagraph& paragraph);

// Whether a link in a message may be opened: http and https with a host, or mailto.
bool isOpenableLink(const QUrl& url);

} // namespace tv::ui
