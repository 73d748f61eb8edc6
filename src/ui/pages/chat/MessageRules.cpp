#include "MessageRules.h"

#include "Text.h"

namespace tv::ui {

qsizetype messageLineCount(const QString& text) {
    qsizetype lines = 1;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text.at(i) == u'\n' && (i == 0 || text.at(i - 1) != u'\r'))
            ++lines;
    return lines;
}

bool isLongMessage(const QString& text) {
    // The character count is the costly test; the line count or the UTF-16 length decide most texts.
    if (messageLineCount(text) >= longMessageLines)
        return true;
    if (text.size() < longMessageChars)
        return false;
    return graphemeCount(text) >= longMessageChars;
}

QString messageDisplayText(const ChatMessage& message) {
    if (message.text.isEmpty() && message.pending.value_or(false))
        return QStringLiteral("…");
    return message.text;
}

QString collapsedPreview(const QString& displayText) {
    if (displayText.size() <= collapsedPreviewChars)
        return displayText;
    return graphemePrefix(displayText, collapsedPreviewChars);
}

QString messageLabel(Role role, const std::optional<QString>& agentName, Lang lang) {
    switch (role) {
    case Role::user: return pick(lang, QStringLiteral("你"), QStringLiteral("You"));
    case Role::system: return pick(lang, QStringLiteral("系统"), QStringLiteral("System"));
    case Role::claude:
    case Role::codex:
        if (agentName)
            return *agentName;
        return pick(lang, QStringLiteral("助手"), QStringLiteral("Assistant"));
    }
    return {};
}

QString lineCountText(qsizetype lines, Lang lang) {
    return QString::number(lines) + pick(lang, QStringLiteral(" 行"), QStringLiteral(" lines"));
}

QString expandButtonText(bool expanded, qsizetype lines, Lang lang) {
    if (expanded)
        return pick(lang, QStringLiteral("收起"), QStringLiteral("Collapse"));
    const QString n = QString::number(lines);
    return pick(lang, QStringLiteral("展开全部（") + n + QStringLiteral(" 行）"),
                QStringLiteral("Expand (") + n + QStringLiteral(" lines)"));
}

} // namespace tv::ui
