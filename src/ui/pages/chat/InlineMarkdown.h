#pragma once

// Inline Markdown of chat messages: strong and emphasised text, inline code, strikethrough and
// links. Model text is untrusted, so every character is HTML-escaped before any marker is
// interpreted, and only http, https and mailto addresses become links. Block syntax (headings,
// lists, quotes) stays literal, white space and line breaks stay as written, and no character of
// the text is ever dropped except the backslash of an escape and the markers themselves.

#include <QString>
#include <QUrl>

namespace tv::ui {

// The inline markup of `text` as a rich-text fragment (no wrapper element).
QString inlineMarkdownHtml(const QString& text);

// A rich-text document for a message bubble: the fragment inside an element that keeps white
// space and line breaks. Show it with the rich-text format set explicitly.
QString renderMarkdown(const QString& text);

// Whether a link in a message may be opened: http and https with a host, or mailto.
bool isOpenableLink(const QUrl& url);

} // namespace tv::ui
