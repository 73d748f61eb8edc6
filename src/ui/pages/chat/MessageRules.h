#pragma once

// What a message row shows, decided from the message alone: its label, whether it is long
// (and so collapsed behind an expand button), its line count and the texts around it.

#include "Types.h"

#include <QString>

namespace tv::ui {

// A message this long (user-perceived characters) or with this many lines is shown collapsed.
inline constexpr qsizetype longMessageChars = 701;
inline constexpr qsizetype longMessageLines = 15;
// A collapsed message shows at most this many characters of its text.
inline constexpr qsizetype collapsedPreviewChars = 1400;

// The number of pieces `text` splits into at its line feeds; a carriage return and line feed
// pair is one character and no break, so "a\r\nb" is one line.
qsizetype messageLineCount(const QString& text);
// At least 701 characters or at least 15 lines.
bool isLongMessage(const QString& text);
// The text shown: "…" for an empty pending message, otherwise the text itself.
QString messageDisplayText(const ChatMessage& message);
// The first characters of a collapsed message.
QString collapsedPreview(const QString& displayText);

QString messageLabel(Role role, const std::optional<QString>& agentName, Lang lang);
// "12 行" / "12 lines" in the header of a long message.
QString lineCountText(qsizetype lines, Lang lang);
// "展开全部（12 行）" / "Expand (12 lines)", or "收起" / "Collapse".
QString expandButtonText(bool expanded, qsizetype lines, Lang lang);

} // namespace tv::ui
