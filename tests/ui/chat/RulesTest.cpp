// The chat page's pure rules: message classification and labels, the composer's placeholder
// and state, and the header's connection control, dot and tooltips.

#include "HeaderRules.h"
#include "KeychainStore.h"
#include "MessageRules.h"
#include "PaneRules.h"

#include <gtest/gtest.h>

using namespace tv;
using namespace tv::ui;

namespace {

// n copies of c, 'x' by default; the long-message rows use it for plain single-line text.
QString chars(int n, QChar c = u'x') { return QString(n, c); }
// `breaks` line feeds spread through a text of `total` characters (breaks included).
QString linesText(int breaks, int total) {
    QString s;
    for (int i = 0; i < breaks; ++i)
        s += QStringLiteral("a\n");
    while (s.size() < total)
        s += u'b';
    return s;
}

} // namespace

// A message is long when it has more than 700 user-perceived characters or more than 14 lines.
// Each row checks the line count and the verdict separately.
TEST(MessageRules, LongMessagesByCharactersOrLines) {
    struct Row {
        const char* name;
        QString text;
        qsizetype lines;
        bool isLong;
    };
    QString emoji; // 701 user-perceived characters, each several code units
    // Each thumbs-up with a skin-tone modifier is several UTF-16 units but one grapheme. A count
    // in code units would call this text long, while a count in graphemes does not.
    for (int i = 0; i < 700; ++i)
        emoji += QStringLiteral("👍🏽");
    // Each "e" plus a combining acute accent is two code units but one character, which again
    // tests counting by grapheme.
    QString combining;
    for (int i = 0; i < 700; ++i)
        combining += QStringLiteral("e\u0301");
    // Lines are counted on bare line feeds. Empty text is one line and a trailing "\n" adds one. A
    // "\r\n" pair never breaks, even repeated 20 times, but a lone "\n" after one does.
    const Row rows[] = {
        {"empty", QString(), 1, false},
        {"700 characters, 14 lines", linesText(13, 700), 14, false},
        {"701 characters", chars(701), 1, true},
        {"15 lines", linesText(14, 30), 15, true},
        {"trailing break counts a line", QStringLiteral("a\n"), 2, false},
        {"crlf is no break", QString(QStringLiteral("a\r\n")).repeated(20), 1, false},
        {"lf after crlf breaks", QStringLiteral("a\r\n\nb"), 2, false},
        {"700 emoji with modifiers are 700 characters", emoji, 1, false},
        {"701 emoji", emoji + QStringLiteral("👍🏽"), 1, true},
        {"700 combining sequences", combining, 1, false},
        {"701 combining sequences", combining + QStringLiteral("e\u0301"), 1, true},
    };
    for (const Row& r : rows) {
        // Tags any failure with the row's name, since every row runs through the same two checks.
        SCOPED_TRACE(r.name);
        EXPECT_EQ(messageLineCount(r.text), r.lines);
        EXPECT_EQ(isLongMessage(r.text), r.isLong);
    }
}

TEST(MessageRules, DisplayTextAndPreview) {
    ChatMessage m;
    m.pending = true;
    // Pending with empty text shows the ellipsis. Text, once set, is shown even while pending.
    EXPECT_EQ(messageDisplayText(m), QStringLiteral("…"));
    m.text = QStringLiteral("hi");
    EXPECT_EQ(messageDisplayText(m), QStringLiteral("hi"));
    m.text.clear();
    m.pending = false;
    EXPECT_EQ(messageDisplayText(m), QString());
    // The pending flag is optional. Unset behaves like false: empty text shows as empty.
    m.pending.reset();
    EXPECT_EQ(messageDisplayText(m), QString());

    QString emoji;
    for (int i = 0; i < 1500; ++i)
        emoji += QStringLiteral("👍🏽");
    // 1500 emoji graphemes collapse to exactly 1400 whole ones. The cut is made in graphemes, so
    // no modifier is split from its thumb, and short text passes unchanged.
    const QString preview = collapsedPreview(emoji);
    EXPECT_EQ(preview, QString(QStringLiteral("👍🏽")).repeated(1400)); // never cut inside a character
    EXPECT_EQ(collapsedPreview(QStringLiteral("short")), QStringLiteral("short"));
}

TEST(MessageRules, LabelsPerRoleAndLanguage) {
    struct Row {
        Role role;
        std::optional<QString> agent;
        QString zh, en;
    };
    // User and system labels ignore the agent name. The assistant roles show the agent name
    // untranslated when one is given, and a generic translated label otherwise.
    const Row rows[] = {
        {Role::user, std::nullopt, "你", "You"},
        {Role::user, QStringLiteral("Bot"), "你", "You"},
        {Role::system, std::nullopt, "系统", "System"},
        {Role::system, QStringLiteral("Bot"), "系统", "System"},
        {Role::claude, std::nullopt, "助手", "Assistant"},
        {Role::codex, std::nullopt, "助手", "Assistant"},
        {Role::claude, QStringLiteral("Claude"), "Claude", "Claude"},
        {Role::codex, QStringLiteral("DeepSeek"), "DeepSeek", "DeepSeek"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(messageLabel(r.role, r.agent, Lang::zh), r.zh);
        EXPECT_EQ(messageLabel(r.role, r.agent, Lang::en), r.en);
    }
    EXPECT_EQ(lineCountText(15, Lang::zh), QStringLiteral("15 行"));
    EXPECT_EQ(lineCountText(15, Lang::en), QStringLiteral("15 lines"));
    // Collapsed, the button names the line count; expanded, it shows only the collapse text, with
    // the count ignored.
    EXPECT_EQ(expandButtonText(false, 15, Lang::zh), QStringLiteral("展开全部（15 行）"));
    EXPECT_EQ(expandButtonText(false, 15, Lang::en), QStringLiteral("Expand (15 lines)"));
    EXPECT_EQ(expandButtonText(true, 15, Lang::zh), QStringLiteral("收起"));
    EXPECT_EQ(expandButtonText(true, 15, Lang::en), QStringLiteral("Collapse"));
}

TEST(PaneRules, ComposerPlaceholderTable) {
    struct Row {
        PlaceholderState s;
        QString zh, en;
    };
    // Reading the rows: when the first field is false, the project prompt wins over everything
    // else. When the first two are true, collab gives the shared text whatever the backend, and
    // solo names the backend. When the first is true and the second false, the fourth field picks
    // the key prompt over the no-key connect prompt, in either mode.
    const Row rows[] = {
        {{false, true, Mode::collab, true, Backend::claude},
         "请先在上方选择项目文件夹",
         "Choose a project folder above first"},
        {{false, false, Mode::solo, false, Backend::codex},
         "请先在上方选择项目文件夹",
         "Choose a project folder above first"},
        {{true, true, Mode::collab, true, Backend::deepseek},
         "描述你想做的东西，左右两栏会自动规划→执行→审查…",
         "Describe what you want — plan → execute → review runs automatically…"},
        {{true, true, Mode::solo, false, Backend::claude},
         "说说你想做什么，Claude 会独立帮你做出来…",
         "Tell Claude what you want — it'll build it for you…"},
        {{true, true, Mode::solo, true, Backend::deepseek},
         "说说你想做什么，DeepSeek 会独立帮你做出来…",
         "Tell DeepSeek what you want — it'll build it for you…"},
        {{true, false, Mode::solo, true, Backend::codex},
         "请填写 Codex 的 API Key 并连接",
         "Enter the Codex API key and connect"},
        {{true, false, Mode::collab, true, Backend::deepseek},
         "请填写 DeepSeek 的 API Key 并连接",
         "Enter the DeepSeek API key and connect"},
        {{true, false, Mode::solo, false, Backend::claude},
         "请连接 Claude（无需 API Key）",
         "Connect Claude (no API key)"},
        {{true, false, Mode::collab, false, Backend::codex},
         "请连接 Codex（无需 API Key）",
         "Connect Codex (no API key)"},
    };
    for (const Row& r : rows) {
        // Each row is checked in both languages, so a state cannot fall back to the other
        // language's text.
        EXPECT_EQ(composerPlaceholder(r.s, Lang::zh), r.zh);
        EXPECT_EQ(composerPlaceholder(r.s, Lang::en), r.en);
    }
}

TEST(PaneRules, ComposerPresenceBusyAndEnabling) {
    EXPECT_TRUE(showsComposer(AgentKind::claude, Mode::solo));
    EXPECT_TRUE(showsComposer(AgentKind::codex, Mode::solo));
    EXPECT_TRUE(showsComposer(AgentKind::claude, Mode::collab));
    // Only the codex pane in collab goes without a composer, which matches the collab page test
    // where its composer disappears.
    EXPECT_FALSE(showsComposer(AgentKind::codex, Mode::collab));

    // From these rows: in solo, each pane reads its own flag (the first for claude, the second for
    // codex). In collab, the claude pane is busy from the second flag alone.
    const BusyState rightOnly{false, true};
    EXPECT_TRUE(paneBusy(AgentKind::claude, Mode::collab, rightOnly));
    EXPECT_FALSE(paneBusy(AgentKind::claude, Mode::solo, rightOnly));
    EXPECT_TRUE(paneBusy(AgentKind::codex, Mode::solo, rightOnly));
    EXPECT_FALSE(paneBusy(AgentKind::codex, Mode::solo, BusyState{true, false}));

    // The composer is enabled only when both arguments are true; any false one disables it.
    EXPECT_FALSE(composerDisabled(true, true));
    EXPECT_TRUE(composerDisabled(true, false));
    EXPECT_TRUE(composerDisabled(false, true));
    EXPECT_TRUE(composerDisabled(false, false));
}

TEST(HeaderRules, ControlDotAndTooltipTable) {
    struct Row {
        bool connecting;
        AuthStatus auth;
        bool isKey;
        ConnectionControl control;
        QString text, tooltip; // English
        QString zhText, zhTooltip;
        bool green;
        QString dot, zhDot;
    };
    // The three auth states: disconnected, connected with no detail, and connected with a detail
    // string.
    const AuthStatus off;
    const AuthStatus on{true, std::nullopt};
    const AuthStatus withDetail{true, QStringLiteral("me@example.com")};
    // The spinner rows show that while connecting, the control ignores auth, and that its text and
    // tooltip are empty in both languages. The dot still follows auth.
    const Row rows[] = {
        {false, off, true, ConnectionControl::connect, "Connect", "Connect and validate the API key", "连接",
         "连接并自动验证 API Key", false, "Not connected", "未连接"},
        {false, off, false, ConnectionControl::connect, "Connect", "Connect using the local CLI login", "连接",
         "用本机登录态连接", false, "Not connected", "未连接"},
        {true, off, true, ConnectionControl::spinner, "", "", "", "", false, "Not connected", "未连接"},
        {true, on, false, ConnectionControl::spinner, "", "", "", "", true, "Connected", "已连接"},
        {false, on, true, ConnectionControl::disconnect, "Disconnect", "Disconnect (keeps the key / login)", "断开",
         "断开连接（保留 Key / 登录态）", true, "Connected", "已连接"},
        {false, withDetail, false, ConnectionControl::disconnect, "Disconnect", "Disconnect (keeps the key / login)",
         "断开", "断开连接（保留 Key / 登录态）", true, "Connected (\u2068me@example.com\u2069)",
         "已连接（\u2068me@example.com\u2069）"},
    };
    for (const Row& r : rows) {
        // Only the connecting flag and connected state pick the control. The detail affects
        // nothing but the dot tooltip.
        const ConnectionControl c = connectionControl(r.connecting, r.auth.connected);
        EXPECT_EQ(c, r.control);
        EXPECT_EQ(connectionControlText(c, Lang::en), r.text);
        EXPECT_EQ(connectionControlText(c, Lang::zh), r.zhText);
        // Only the connect tooltip depends on isKey, choosing key validation or the local CLI
        // login. Disconnect reads the same both ways.
        EXPECT_EQ(connectionControlTooltip(c, r.isKey, Lang::en), r.tooltip);
        EXPECT_EQ(connectionControlTooltip(c, r.isKey, Lang::zh), r.zhTooltip);
        EXPECT_EQ(statusDotGreen(r.auth), r.green);
        EXPECT_EQ(statusDotTooltip(r.auth, Lang::en), r.dot);
        EXPECT_EQ(statusDotTooltip(r.auth, Lang::zh), r.zhDot);
    }
    EXPECT_EQ(apiKeyTooltip(Backend::deepseek, false, Lang::en),
              QStringLiteral("DeepSeek API key (stored in system keyring; click Connect to validate)"));
    EXPECT_EQ(apiKeyTooltip(Backend::claude, false, Lang::zh),
              QStringLiteral("Claude API Key（存于系统钥匙环；填写后点「连接」验证）"));
    // The placeholder is only checked to end with an ellipsis; its wording is not pinned.
    EXPECT_TRUE(apiKeyPlaceholder(Backend::codex).endsWith(QStringLiteral("…")));
}

// Under a pane's key field: what the carry-over did with this pane's old key, and with any key it
// made the shown provider's.
TEST(HeaderRules, KeyCarryTextNamesThePaneTheProviderAndWhatHappened) {
    using Note = KeychainStore::CarryNote;
    // Notes are built positionally from a lane, a backend and flags. The last one passes a sixth
    // argument that the other notes leave out.
    const Note toClaudeByForm{Lane::master, Backend::claude, true, true, false};
    const Note keptTaken{Lane::slave, Backend::codex, false, false, true};
    const Note keptByForm{Lane::master, Backend::claude, false, true, true};
    const Note notStored{Lane::slave, Backend::deepseek, false, false, false};
    const Note placed{Lane::slave, Backend::deepseek, true, false, false};
    const Note unclear{Lane::master, Backend::deepseek, false, false, false, true};
    struct Row {
        const char* name;
        QList<Note> notes;
        Lane lane;
        Backend shown;
        Lang lang;
        QString text;
    };
    // From the rows: a note is told under its own lane's pane whatever provider is shown. The
    // moved Claude-form note also shows under the other pane's Claude field. A kept note is not
    // told under another pane.
    const Row rows[] = {
        {"nothing carried", {}, Lane::master, Backend::claude, Lang::zh, ""},
        {"a Claude key of the left pane, now on DeepSeek",
         {toClaudeByForm},
         Lane::master,
         Backend::deepseek,
         Lang::en,
         "The key saved earlier for the left pane is a Anthropic (Claude) key, so it is now kept as the "
         "Anthropic (Claude) key and is not sent to any other provider."},
        {"the same, under the right pane's Claude field",
         {toClaudeByForm},
         Lane::slave,
         Backend::claude,
         Lang::zh,
         "此前为左侧面板保存的密钥是 Anthropic（Claude） 的密钥，已作为 Anthropic（Claude） "
         "的密钥保存，不会发给其他服务商。"},
        {"not under another pane's other provider", {toClaudeByForm}, Lane::slave, Backend::codex, Lang::en, ""},
        {"kept: the provider has another key",
         {keptTaken},
         Lane::slave,
         Backend::codex,
         Lang::en,
         "The key saved earlier for the right pane was not carried over to OpenAI (it already has another "
         "key). It is still kept where it was."},
        {"kept: a Claude key Claude does not take",
         {keptByForm},
         Lane::master,
         Backend::deepseek,
         Lang::zh,
         "此前为左侧面板保存的密钥是 Anthropic（Claude） 的密钥，没有移过来，也不会发给其他服务商；它仍保存在原来的位置。"},
        {"kept: the store failed",
         {notStored},
         Lane::slave,
         Backend::deepseek,
         Lang::en,
         "The key saved earlier for the right pane could not be carried over to DeepSeek this time. It is "
         "still kept where it was and is tried again at the next start."},
        {"a kept key is not told under another pane", {keptTaken}, Lane::master, Backend::codex, Lang::en, ""},
        {"kept: a key of no provider's form",
         {unclear},
         Lane::master,
         Backend::deepseek,
         Lang::en,
         "The key saved earlier for the left pane is in no provider's known form, so it was not carried over and "
         "is not sent to any provider. It is still kept where it was. If it is a DeepSeek key, enter it here again."},
        {"the same in Chinese",
         {unclear},
         Lane::master,
         Backend::deepseek,
         Lang::zh,
         "此前为左侧面板保存的密钥看不出是哪家服务商的，所以没有移过来，也不会发给任何服务商；它仍保存在原来的位置。"
         "如果它是 DeepSeek 的密钥，请在这里重新填写。"},
        {"both of one pane, one line each",
         {placed, keptTaken},
         Lane::slave,
         Backend::deepseek,
         Lang::zh,
         "此前为右侧面板保存的密钥已作为 DeepSeek 的密钥保存。\n此前为右侧面板保存的密钥没有作为 "
         "OpenAI 的密钥保存（OpenAI 已有另一个密钥）；它仍保存在原来的位置。"},
    };
    // Several notes for one pane give one line each, joined by a line feed in list order, as the
    // last row shows. The row name is streamed into any failure message.
    for (const Row& r : rows)
        EXPECT_EQ(keyCarryText(r.notes, r.lane, r.shown, r.lang), r.text) << r.name;
}
