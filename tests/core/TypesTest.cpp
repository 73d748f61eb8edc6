/*
 * Checks the stored string forms of the enumerations and the JSON reading and writing of messages,
 * per-lane pairs, sessions and search hits. expectRoundTrip ties each enumerator's position to its
 * exact string and requires that near misses and non-string JSON values are refused. The JSON
 * tests pin which keys are required, which optional keys are written only when set, that unknown
 * keys are ignored, and that integers above 2^53 come back unchanged.
 */
#include "Types.h"
#include "Conversation.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace tv;

namespace {
// Invalid JSON gives a null document whose object() is empty, so a malformed literal reads as {}.
QJsonObject parse(const char* json) { return QJsonDocument::fromJson(json).object(); }

template <typename E>
void expectRoundTrip(const QStringList& forms) {
    // Forms must be listed in declaration order, because index i is cast to the enum. A count
    // mismatch would misalign every check after it.
    ASSERT_EQ(allCases<E>().size(), forms.size());
    for (int i = 0; i < forms.size(); ++i) {
        const E e = static_cast<E>(i);
        EXPECT_EQ(toString(e), forms[i]);
        EXPECT_EQ(enumFromString<E>(forms[i]), e);
        EXPECT_EQ(fromJson<E>(toJson(e)), e);
        // Near misses never read.
        EXPECT_FALSE(enumFromString<E>(QLatin1Char(' ') + forms[i]));
        EXPECT_FALSE(enumFromString<E>(forms[i] + QLatin1Char(' ')));
        QString upper = forms[i];
        // Every listed form starts lowercase, so raising only the first letter always yields a
        // string the case-sensitive lookup must refuse.
        upper[0] = upper[0].toUpper();
        EXPECT_FALSE(enumFromString<E>(upper)) << upper.toStdString();
    }
    // A number and a null JSON value both read as no value.
    EXPECT_FALSE(fromJson<E>(QJsonValue(1)));
    EXPECT_FALSE(fromJson<E>(QJsonValue()));
}
} // namespace

TEST(Enumerations, StoredFormsAreExact) {
    expectRoundTrip<Role>({"user", "claude", "codex", "system"});
    expectRoundTrip<MsgKind>({"text", "plan", "diff", "review", "progress", "error"});
    expectRoundTrip<AgentKind>({"claude", "codex"});
    expectRoundTrip<Lane>({"master", "slave"});
    expectRoundTrip<Backend>({"claude", "codex", "deepseek"});
    expectRoundTrip<Mode>({"solo", "collab"});
    expectRoundTrip<ProxyMode>({"system", "custom", "none"});
    expectRoundTrip<ProxyScope>({"master", "slave", "both"});
    expectRoundTrip<ThemeMode>({"system", "light", "dark"});
    expectRoundTrip<ConnectMethod>({"app", "key"});
    expectRoundTrip<MemoryScope>({"global", "project"});
    expectRoundTrip<Lang>({"zh", "en"});
    // This order is also the picker order the next test checks against the labels.
    expectRoundTrip<LaneOption>({"claudeApi", "openAI", "deepseek", "claudeCode", "codex"});
}

TEST(LaneOptions, MapBothWays) {
    struct Row {
        Backend backend;
        ConnectMethod method;
        LaneOption option;
    };
    // deepseek maps to the same option whatever the method, so its round trip below relies on
    // connectMethodOf giving key.
    const Row rows[] = {
        {Backend::claude, ConnectMethod::key, LaneOption::claudeApi},
        {Backend::claude, ConnectMethod::app, LaneOption::claudeCode},
        {Backend::codex, ConnectMethod::key, LaneOption::openAI},
        {Backend::codex, ConnectMethod::app, LaneOption::codex},
        {Backend::deepseek, ConnectMethod::key, LaneOption::deepseek},
        {Backend::deepseek, ConnectMethod::app, LaneOption::deepseek},
    };
    for (const Row& r : rows)
        EXPECT_EQ(laneOptionFor(r.backend, r.method), r.option);
    // Every option survives the trip from option to backend and method and back to option.
    for (LaneOption o : allCases<LaneOption>()) {
        EXPECT_EQ(laneOptionFor(backendOf(o), connectMethodOf(o)), o);
        EXPECT_FALSE(laneOptionLabel(o).isEmpty());
    }
    // The labels the pane header offers, the same in both languages, in the pickers' order.
    const std::pair<LaneOption, const char*> labels[] = {{LaneOption::claudeApi, "Claude API"},
                                                         {LaneOption::openAI, "OpenAI"},
                                                         {LaneOption::deepseek, "DeepSeek"},
                                                         {LaneOption::claudeCode, "Claude Code"},
                                                         {LaneOption::codex, "Codex"}};
    ASSERT_EQ(allCases<LaneOption>().size(), qsizetype(std::size(labels)));
    for (std::size_t i = 0; i < std::size(labels); ++i) {
        EXPECT_EQ(allCases<LaneOption>()[i], labels[i].first);
        EXPECT_EQ(laneOptionLabel(labels[i].first), labels[i].second);
    }
    EXPECT_EQ(connectMethodOf(LaneOption::deepseek), ConnectMethod::key);
}

TEST(ChatMessageJson, OptionalsAreWrittenOnlyWhenPresent) {
    // The two trailing empty braces leave both optional fields unset.
    ChatMessage m{"m1", 3, Role::codex, MsgKind::plan, "hi", 1700000000000, AgentKind::codex, {}, {}};
    const QJsonObject o = toJson(m).toObject();
    // Seven keys only: the required id, n, role, kind, text, ts and lane, with no key for an unset
    // optional.
    EXPECT_EQ(o.size(), 7);
    EXPECT_FALSE(o.contains("pending"));
    EXPECT_EQ(fromJson<ChatMessage>(o), m);

    ChatMessage withFalse = m;
    // false is written rather than dropped, so false and absent stay distinct. With agentName set
    // that gives nine keys.
    withFalse.pending = false;
    withFalse.agentName = QStringLiteral("Claude");
    EXPECT_NE(withFalse, m);
    const QJsonObject o2 = toJson(withFalse).toObject();
    EXPECT_EQ(o2.size(), 9);
    EXPECT_EQ(fromJson<ChatMessage>(o2), withFalse);
}

TEST(ChatMessageJson, StrictReading) {
    // The baseline with every required key, so each bad row below differs from it in one way only.
    const char* good = R"({"id":"a","n":1,"role":"user","kind":"text","text":"x","ts":5,"lane":"claude"})";
    ASSERT_TRUE(fromJson<ChatMessage>(parse(good)));

    // An explicit null for pending reads as absent and does not refuse the message.
    const auto nullPending = fromJson<ChatMessage>(
        parse(R"({"id":"a","n":1,"role":"user","kind":"text","text":"x","ts":5,"lane":"claude","pending":null})"));
    ASSERT_TRUE(nullPending);
    EXPECT_FALSE(nullPending->pending.has_value());

    const char* bad[] = {
        R"({"id":"a","n":1,"role":"user","kind":"text","text":"x","ts":5})",                   // no lane
        R"({"id":"a","n":"5","role":"user","kind":"text","text":"x","ts":5,"lane":"claude"})", // n as text
        R"({"id":"a","n":1.5,"role":"user","kind":"text","text":"x","ts":5,"lane":"claude"})", // fractional
        R"({"id":"a","n":1,"role":"Claude","kind":"text","text":"x","ts":5,"lane":"claude"})", // role case
        R"({"id":"a","n":1,"role":"user","kind":"note","text":"x","ts":5,"lane":"claude"})",   // unknown kind
        R"({"id":"a","n":1,"role":"user","kind":"text","text":"x","ts":5,"lane":"claude","pending":"yes"})",
    };
    for (const char* json : bad)
        EXPECT_FALSE(fromJson<ChatMessage>(parse(json))) << json;
}

TEST(ChatMessageJson, LargeIntegersSurvive) {
    // 2^53 + 1 is the first integer a double cannot hold, so the equality fails if either
    // direction goes through a double.
    const qint64 big = (qint64(1) << 53) + 1;
    ChatMessage m{"m", big, Role::user, MsgKind::text, "", big, AgentKind::claude, {}, {}};
    const QByteArray bytes = QJsonDocument(toJson(m).toObject()).toJson();
    EXPECT_EQ(fromJson<ChatMessage>(QJsonDocument::fromJson(bytes).object()), m);
}

TEST(PerLaneJson, BothKeysRequired) {
    // A missing slave key refuses the whole pair.
    EXPECT_FALSE(fromJson<PerLane<QString>>(parse(R"({"master":"a"})")));
    const auto p = fromJson<PerLane<ConnectMethod>>(parse(R"({"master":"app","slave":"key"})"));
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)[Lane::slave], ConnectMethod::key);
    // The values are read as strictly as the enumerations, so "Key" is refused.
    EXPECT_FALSE(fromJson<PerLane<ConnectMethod>>(parse(R"({"master":"app","slave":"Key"})")));
}

TEST(SessionJson, EveryKeyRequiredExtraKeysIgnored) {
    Session s{"1700000000000-abc",
              "/p",
              "p",
              Mode::collab,
              "t",
              1,
              2,
              1,
              {ChatMessage{"m", 1, Role::user, MsgKind::text, "x", 1, AgentKind::claude, {}, true}}};
    QJsonObject o = toJson(s).toObject();
    EXPECT_EQ(fromJson<Session>(o), s);

    // An unknown key is ignored, and the result still equals s.
    o.insert("pinned", true);
    EXPECT_EQ(fromJson<Session>(o), s);

    QJsonObject missing = o;
    // Dropping any required key, here messageCount, refuses the whole session.
    missing.remove("messageCount");
    EXPECT_FALSE(fromJson<Session>(missing));
    QJsonObject badMode = o;
    badMode["mode"] = "duo";
    EXPECT_FALSE(fromJson<Session>(badMode));

    Session other = s;
    // Changing pending in a nested message breaks equality, so sessions compare their messages
    // deeply.
    other.messages[0].pending = false;
    EXPECT_NE(other, s);

    SearchHit a{"s1", "t", "p", "m1", 1, Role::user, AgentKind::claude, 1, "x"};
    SearchHit b = a;
    b.messageId = "m2";
    // identity joins the session id and the message id with '#', so two hits differ only when one
    // of those ids does.
    EXPECT_EQ(a.identity(), "s1#m1");
    EXPECT_NE(a.identity(), b.identity());
    EXPECT_EQ(fromJson<SearchHit>(toJson(a)), a);
}
