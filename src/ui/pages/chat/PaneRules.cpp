#include "PaneRules.h"

namespace tv::ui {

bool showsComposer(AgentKind pane, Mode mode) { return !(pane == AgentKind::codex && mode == Mode::collab); }

bool paneBusy(AgentKind pane, Mode mode, const BusyState& busy) {
    if (mode == Mode::collab)
        return busy.claude || busy.codex;
    return pane == AgentKind::claude ? busy.claude : busy.codex;
}

bool composerDisabled(bool connected, bool hasProject) { return !(connected && hasProject); }

QString composerPlaceholder(const PlaceholderState& s, Lang lang) {
    const QString name = backendName(s.backend);
    if (!s.hasProject)
        return pick(lang, QStringLiteral("请先在上方选择项目文件夹"),
                    QStringLiteral("Choose a project folder above first"));
    if (s.connected) {
        if (s.mode == Mode::collab)
            return pick(lang, QStringLiteral("描述你想做的东西，左右两栏会自动规划→执行→审查…"),
                        QStringLiteral("Describe what you want — plan → execute → review runs automatically…"));
        return pick(lang, QStringLiteral("说说你想做什么，") + name + QStringLiteral(" 会独立帮你做出来…"),
                    QStringLiteral("Tell ") + name + QStringLiteral(" what you want — it'll build it for you…"));
    }
    if (s.isKey)
        return pick(lang, QStringLiteral("请填写 ") + name + QStringLiteral(" 的 API Key 并连接"),
                    QStringLiteral("Enter the ") + name + QStringLiteral(" API key and connect"));
    return pick(lang, QStringLiteral("请连接 ") + name + QStringLiteral("（无需 API Key）"),
                QStringLiteral("Connect ") + name + QStringLiteral(" (no API key)"));
}

QString paneModeTitle(PaneMode mode, Lang lang) {
    return mode == PaneMode::chat ? pick(lang, QStringLiteral("对话"), QStringLiteral("Chat"))
                                  : pick(lang, QStringLiteral("预览"), QStringLiteral("Preview"));
}

} // namespace tv::ui
