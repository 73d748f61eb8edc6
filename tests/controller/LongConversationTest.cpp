// A conversation that outgrows the model: many writing turns in one pane on a project larger than
// what a request carries, against the loopback server. Every request fits the model's budget,
// only the newest message carries the project's files, and after the service says a request was
// too long the next one is cut harder and goes through.

#include "AgentTurn.h"
#include "BackendInfo.h"
#include "TurnFixture.h"

#include <QJsonArray>

using namespace tv;
using namespace tv::test;

namespace {

const QString kFilesHeading = QStringLiteral("当前项目文件（");

class LongConversation : public TurnFixture {
protected:
    // The estimated tokens of a chat-completions request: its system text and every message.
    static qint64 requestTokens(const RecordedRequest& q) {
        qint64 total = 0;
        for (const QJsonValue& m : q.json().value(QStringLiteral("messages")).toArray())
            total += AgentTurn::estimateTokens(m.toObject().value(QStringLiteral("content")).toString());
        return total;
    }
    // The messages after the system text.
    static QJsonArray conversation(const RecordedRequest& q) {
        QJsonArray out;
        for (const QJsonValue& m : q.json().value(QStringLiteral("messages")).toArray())
            if (m.toObject().value(QStringLiteral("role")).toString() != QStringLiteral("system"))
                out << m;
        return out;
    }
    static QString prompt(int step) { return QStringLiteral("第 %1 步：把第 %1 部分写得更清楚").arg(step); }

    // The writing requests in the order sent.
    QList<RecordedRequest> writes() const { return requestsFor(Prompts::fileExecutor(Lang::en)); }

    // An answer as models give it: one file rewritten, and a long explanation in Chinese.
    static Reply answerFor(const RecordedRequest& q) {
        const QString asked = q.lastUserText().section(QLatin1Char('\n'), 0, 0);
        return Reply::answer(q,
                             QStringLiteral("<<<FILE: notes.txt>>>\n") + asked + QStringLiteral("\n<<<END FILE>>>\n") +
                                 QString(QStringLiteral("这一步改好了，页面的这一部分现在更清楚。")).repeated(120),
                             2000, 900);
    }
    void answerEveryRequest() {
        server.addRule(Match::systemContains(Prompts::memoryExtract(Lang::en)), Reply::answering(QStringLiteral("无")));
        server.addRule(Match::systemContains(Prompts::fileExecutor(Lang::en)), &LongConversation::answerFor);
    }
};

} // namespace

TEST_F(LongConversation, ThirtyWritingTurnsStayWithinTheBudgetAndATooLongAnswerIsOvercome) {
    apiPane(AgentKind::codex, Backend::codex);
    // Fifty files, more than a request carries of them.
    for (int f = 0; f < 50; ++f)
        ASSERT_TRUE(writeFile(projectFile(QStringLiteral("part%1.html").arg(f)),
                              QByteArray("<section>\n") + QByteArray("  <p>A line of the page.</p>\n").repeated(40) +
                                  "</section>\n"));
    answerEveryRequest();
    const qint64 budget = AgentTurn::requestBudget(contextWindow(Backend::codex, QString()), 16000, 0);

    constexpr int kTurns = 30;
    for (int step = 1; step <= kTurns; ++step) {
        app().send(prompt(step), AgentKind::codex);
        ASSERT_TRUE(drain()) << step;
    }

    const QList<RecordedRequest> sent = writes();
    ASSERT_EQ(sent.size(), kTurns);
    for (int i = 0; i < kTurns; ++i) {
        SCOPED_TRACE("request " + std::to_string(i + 1));
        const RecordedRequest& q = sent[i];
        EXPECT_LE(requestTokens(q), budget);
        const QJsonArray messages = conversation(q);
        ASSERT_FALSE(messages.isEmpty());
        // The newest message carries the project's files as they are now; no older one does.
        const QString newest = messages.last().toObject().value(QStringLiteral("content")).toString();
        EXPECT_TRUE(newest.startsWith(prompt(i + 1) + QStringLiteral("\n\n") + kFilesHeading));
        EXPECT_TRUE(newest.contains(QStringLiteral("### part")));
        for (qsizetype m = 0; m + 1 < messages.size(); ++m)
            EXPECT_FALSE(messages[m].toObject().value(QStringLiteral("content")).toString().contains(kFilesHeading))
                << m;
        // What is sent of the history is its most recent part, in order.
        if (messages.size() > 1) {
            EXPECT_EQ(messages[messages.size() - 2].toObject().value(QStringLiteral("role")).toString(),
                      QStringLiteral("assistant"));
        }
    }
    // The history outgrew the budget: the last requests leave the oldest turns out...
    const QJsonArray last = conversation(sent.last());
    EXPECT_LT(last.size(), 2 * (kTurns - 1) + 1);
    EXPECT_NE(last.first().toObject().value(QStringLiteral("content")).toString(), prompt(1));
    // ...while the pane and its provider conversation keep every turn, in the user's own words.
    EXPECT_EQ(pane(AgentKind::codex).size(), 2 * kTurns);
    const QList<LLMMessage>& convo = probe().convo(AgentKind::codex);
    ASSERT_EQ(convo.size(), 2 * kTurns);
    for (int step = 1; step <= kTurns; ++step)
        EXPECT_EQ(convo[2 * (step - 1)], (LLMMessage{LLMRole::user, prompt(step)}));
    EXPECT_EQ(read(QStringLiteral("notes.txt")), prompt(kTurns));

    // The service still finds the conversation too long: the turn fails, and the next request
    // is cut harder, so the second try goes through.
    server.clearScript();
    server.addRule(
        Match::systemContains(Prompts::fileExecutor(Lang::en)),
        Reply::status(
            400,
            R"({"error":{"message":"This model's maximum context length is 128000 tokens. However, your messages resulted in 131072 tokens. Please reduce the length of the messages.","type":"invalid_request_error","param":"messages","code":"context_length_exceeded"}})"),
        1);
    answerEveryRequest();
    app().send(prompt(kTurns + 1), AgentKind::codex);
    ASSERT_TRUE(drain());
    EXPECT_EQ(pane(AgentKind::codex).last().kind, MsgKind::error);
    EXPECT_EQ(pane(AgentKind::codex).last().text,
              QStringLiteral("This conversation is too long for the model. Tessarvelon has shortened what it sends "
                             "next time; if that still fails, choose New Project and pick the same folder to start a "
                             "fresh conversation."));
    app().send(prompt(kTurns + 2), AgentKind::codex);
    ASSERT_TRUE(drain());

    const QList<RecordedRequest> tries = writes().mid(kTurns);
    ASSERT_EQ(tries.size(), 2);
    EXPECT_LE(requestTokens(tries[1]), budget / 2);
    EXPECT_LT(conversation(tries[1]).size(), conversation(tries[0]).size());
    EXPECT_TRUE(conversation(tries[1])
                    .last()
                    .toObject()
                    .value(QStringLiteral("content"))
                    .toString()
                    .startsWith(prompt(kTurns + 2) + QStringLiteral("\n\n") + kFilesHeading));
    const ChatMessage answered = pane(AgentKind::codex).last();
    EXPECT_EQ(answered.role, Role::codex);
    EXPECT_TRUE(answered.text.endsWith(QStringLiteral("Wrote 1 file(s): notes.txt"))) << answered.text.toStdString();
    EXPECT_EQ(read(QStringLiteral("notes.txt")), prompt(kTurns + 2));
    // The failed exchange stays out of the provider conversation.
    EXPECT_EQ(probe().convo(AgentKind::codex).size(), 2 * kTurns + 2);
}
