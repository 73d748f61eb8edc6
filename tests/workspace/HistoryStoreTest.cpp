/*
 * Tests a history store that keeps one conversation per window in memory, writes each one to
 * "<id>.json" in a folder after a quiet delay or on flush or close, and lists, gets, searches and
 * removes the stored ones. Store calls return futures, and the tests wait on result() or
 * waitForFinished() before they look at files on disk. The fixture builds stores with an injected
 * atomic clock, which is read on the store's thread, and with a save delay long enough that a save
 * only happens when a test asks for one. A streaming variant forces every file through a small
 * read buffer. Two plain references, decodedRow and plainSearch, decode whole files with the JSON
 * decoder so that buffered and byte-level reading can be checked against them row for row and hit
 * for hit.
 */
#include "HistoryStore.h"
#include "EventCapture.h"
#include "HistoryBytes.h"
#include "HistoryScan.h"
#include "TempEnv.h"
#include "Text.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

using namespace tv;

namespace {

// Sets both the running number n and the time ts to the same value, so a message's order number
// and its time always agree in these tests. The lane defaults to claude.
ChatMessage msg(const QString& id, Role role, const QString& text, qint64 ts = 0, AgentKind lane = AgentKind::claude) {
    ChatMessage m;
    m.id = id;
    m.n = ts;
    m.role = role;
    m.text = text;
    m.ts = ts;
    m.lane = lane;
    return m;
}

// Builds the compact JSON of one stored conversation holding a single user message, "stored
// hello". The mode, whether messageCount is present and an inner id that differs from the file
// name can each be varied to make files the store must refuse. For example, storedJson("s_copy_5",
// "solo", true, "s_good_1") writes id s_good_1 into a file named after s_copy_5.
QString storedJson(const QString& id, const QString& mode = QStringLiteral("solo"), bool withCount = true,
                   const QString& innerId = {}) {
    QJsonObject m{{"id", "m1"}, {"n", 1},          {"role", "user"}, {"kind", "text"}, {"text", "stored hello"},
                  {"ts", 5},    {"lane", "claude"}};
    QJsonObject o{{"id", innerId.isEmpty() ? id : innerId},
                  {"projectCwd", "/p"},
                  {"projectName", "P"},
                  {"mode", mode},
                  {"title", "Stored"},
                  {"createdAt", 1},
                  {"updatedAt", 5},
                  {"messages", QJsonArray{m}}};
    if (withCount)
        o.insert("messageCount", 1);
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// The list row the decoder gives for a stored file: what the list showed when it decoded every file.
std::optional<SessionMeta> decodedRow(const QByteArray& bytes, const QString& id) {
    // The decode runs before the parse error is checked. The combined test then refuses a file on
    // a parse error, a non-object top level, a failed decode, an id that is not the file's own, or
    // an empty message list.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    const std::optional<Session> s = fromJson<Session>(doc.object());
    if (error.error != QJsonParseError::NoError || !doc.isObject() || !s || s->id != id || s->messages.isEmpty())
        return std::nullopt;
    SessionMeta m = s->meta();
    // An empty stored title is shown as the store's untitled text, just as the store's own list
    // shows it.
    if (m.title.isEmpty())
        m.title = HistoryStore::untitledText();
    // The row counts the decoded messages rather than trusting the stored count. A file that
    // claims messageCount 7 but holds 2 messages gives a row with 2.
    m.messageCount = s->messages.size();
    return m;
}

} // namespace

namespace tv {
// Lets GoogleTest print a SessionMeta as its compact JSON in failure messages. It sits in
// namespace tv so that argument-dependent lookup finds it.
inline void PrintTo(const SessionMeta& m, std::ostream* os) {
    *os << QString::fromUtf8(QJsonDocument(toJson(m).toObject()).toJson(QJsonDocument::Compact)).toStdString();
}
} // namespace tv

// Each test gets a fresh temporary environment and an empty "history" folder, which every store
// the test builds points at.
class HistoryStoreTest : public test::TempEnv {
protected:
    void SetUp() override {
        TempEnv::SetUp();
        dir = makeDir("history");
    }
    // A store whose delayed save never comes during a test unless asked for.
    std::unique_ptr<HistoryStore> makeStore(int delayMs = 60000, int settleMs = 1000) {
        HistoryStore::Options o;
        o.dir = dir;
        o.saveDelayMs = delayMs;
        o.settleMs = settleMs;
        // The clock is atomic because the store calls now() on its own thread while the test
        // thread may set clock between calls.
        o.now = [this] { return clock.load(); };
        return std::make_unique<HistoryStore>(o);
    }
    // A store that reads every stored file through a buffer of `bufferBytes`, as it reads files
    // too large to be held.
    std::unique_ptr<HistoryStore> makeStreamingStore(size_t bufferBytes) {
        HistoryStore::Options o;
        o.dir = dir;
        o.saveDelayMs = 60000;
        o.settleMs = 0;
        // With the whole-read limit at zero no file is read whole, so every read goes through a
        // buffer of readBufferBytes. The settle time is zero as well.
        o.wholeReadBytes = 0;
        o.readBufferBytes = bufferBytes;
        o.now = [this] { return clock.load(); };
        return std::make_unique<HistoryStore>(o);
    }
    // Builds the path without checking the id, so tests can also place files whose names the store
    // must ignore, such as "notes.json".
    QString fileOf(const QString& id) const { return dir + "/" + id + ".json"; }
    QJsonObject readStored(const QString& id) const {
        return QJsonDocument::fromJson(test::readFile(fileOf(id))).object();
    }

    QString dir;
    // Starts at 1000, so a conversation begun before a test moves the clock has createdAt 1000.
    std::atomic<qint64> clock{1000};
};

// Ids are "s_" plus two base-36 numbers. genId(35, 36) gives "s_z_10" because 35 is "z" and 36 is
// "10" in base 36.
TEST_F(HistoryStoreTest, IdsHaveTheGeneratorsFormAndNothingElsePasses) {
    EXPECT_EQ(HistoryStore::genId(35, 36), "s_z_10");
    EXPECT_TRUE(HistoryStore::isValidId(HistoryStore::genId()));
    EXPECT_TRUE(HistoryStore::isValidId(HistoryStore::genId(std::numeric_limits<qint64>::max(), 999999)));
    // The rejected forms cover empty parts, a wrong prefix, upper-case digits, a file ending, path
    // parts and a trailing newline. They also show that a second part of five characters or a
    // first part of fourteen is too long, while the largest qint64 and 999999 still pass.
    for (const char* bad : {"", "s__1", "s_1_", "x_1_2", "s_1_2.json", "s_A_1", "../s_1_2", "s_1_2/..", "s_1_2\n",
                            "s_1_12345", "s_12345678901234_1"})
        EXPECT_FALSE(HistoryStore::isValidId(QString::fromUtf8(bad))) << bad;
}

TEST_F(HistoryStoreTest, TitleComesFromTheFirstUserMessageWithText) {
    // "👍🏽" is a thumb followed by a skin-tone modifier: two code points and four UTF-16 units, yet
    // one user-perceived character. The 48-character cut therefore has to keep whole pairs.
    const QString emoji60 = QString(QStringLiteral("👍🏽")).repeated(60);
    struct Case {
        const char* name;
        QList<ChatMessage> messages;
        QString title;
    } cases[] = {
        {"white space collapsed and trimmed",
         {msg("a", Role::user, "  Build   a\n\tsmall site  ")},
         "Build a small site"},
        {"cut at 48 user-perceived characters",
         {msg("a", Role::user, emoji60)},
         QString(QStringLiteral("👍🏽")).repeated(48)},
        {"agent and system messages never title",
         {msg("a", Role::claude, "plan"), msg("b", Role::system, "note"), msg("c", Role::user, "Real")},
         "Real"},
        {"blank first user message leaves it for the next",
         {msg("a", Role::user, " \n\t "), msg("b", Role::user, "Second")},
         "Second"},
        {"a second user message does not change it",
         {msg("a", Role::user, "First"), msg("b", Role::user, "Other")},
         "First"},
        {"no user message: untitled", {msg("a", Role::codex, "hi")}, ""},
    };
    // One store serves every case. Each startSession replaces the window's conversation, so each
    // case starts with no messages, and current() gives the conversation after all earlier calls
    // have been handled.
    auto store = makeStore();
    for (const Case& c : cases) {
        store->startSession("w", "/p", "P", Mode::collab);
        for (const ChatMessage& m : c.messages)
            store->recordMessage("w", m);
        const std::optional<Session> s = store->current("w").result();
        ASSERT_TRUE(s) << c.name;
        EXPECT_EQ(s->title, c.title) << c.name;
    }
}

TEST_F(HistoryStoreTest, RecordingReplacesByIdAndKeepsEachWindowApart) {
    auto store = makeStore();
    // Recorded before any startSession for w1, so the store has no conversation to put it in and
    // it never appears.
    store->recordMessage("w1", msg("early", Role::user, "dropped: no conversation yet"));
    store->startSession("w1", "/a", "A", Mode::solo);
    store->startSession("w2", "/b", "B", Mode::collab);
    store->recordMessage("w1", msg("m1", Role::user, "one"));
    // m2 is recorded here as pending "…" and again later with its final text. The replacement
    // keeps its place between m1 and m3.
    store->recordMessage("w1", msg("m2", Role::claude, "…", 2));
    store->recordMessage("w2", msg("x1", Role::user, "other window"));
    store->recordMessage("w1", msg("m3", Role::codex, "three"));
    ChatMessage final = msg("m2", Role::claude, "final answer", 2);
    final.pending = false;
    // Every change before this line reads the clock at 1000, and the final m2 reads it at 5000.
    // That is why createdAt stays 1000 while updatedAt becomes 5000.
    store->current("w1").waitForFinished(); // the clock is read on the store's thread
    clock = 5000;
    store->recordMessage("w1", final);
    store->setMode("w1", Mode::collab);

    const Session a = *store->current("w1").result();
    const Session b = *store->current("w2").result();
    EXPECT_NE(a.id, b.id);
    QStringList texts;
    for (const ChatMessage& m : a.messages)
        texts << m.id + "=" + m.text;
    EXPECT_EQ(texts, QStringList({"m1=one", "m2=final answer", "m3=three"}));
    EXPECT_EQ(a.messages[1], final);
    EXPECT_EQ(a.updatedAt, 5000);
    EXPECT_EQ(a.createdAt, 1000);
    EXPECT_EQ(a.mode, Mode::collab);
    EXPECT_EQ(a.projectCwd, "/a");
    ASSERT_EQ(b.messages.size(), 1);
    EXPECT_EQ(b.messages[0].id, "x1");
    EXPECT_EQ(b.projectName, "B");

    // Starting anew saves the window's previous conversation at once.
    store->startSession("w1", "/a", "A", Mode::solo).waitForFinished();
    const QJsonObject saved = readStored(a.id);
    EXPECT_EQ(saved["messageCount"].toInt(), 3);
    EXPECT_EQ(fromJson<Session>(saved)->messages, a.messages);
    EXPECT_FALSE(QFile::exists(fileOf(b.id)));
}

// Every change restarts the wait, so changes closer together than the delay give one save, after
// the last. The store's timers run on its own thread; so do the timers that make the second and
// third changes half a delay after the change before (each change is made at once, from its
// timer). Timers of one thread fire in the order they are due, however late the thread gets to
// them: the store's wait, restarted or not, is never over before the next change, while a wait
// left running from the first change would be over before the third.
TEST_F(HistoryStoreTest, SaveWaitsForHalfASecondOfQuietAndWritesOnce) {
    // With a 500 ms delay, the three changes come at about 0, 250 and 500 ms. A wait that restarts
    // on each change ends at about 1000 ms, which gives one save after all three changes.
    constexpr int delayMs = 500;
    std::atomic<QThread*> storeThread{nullptr};
    HistoryStore::Options o;
    o.dir = dir;
    o.saveDelayMs = delayMs;
    // Records the thread that calls now(), which is the store's thread. The driver object below is
    // moved onto it so that the test's timers share the store's timer ordering.
    o.now = [this, &storeThread] {
        storeThread = QThread::currentThread();
        return clock.load();
    };
    auto store = std::make_unique<HistoryStore>(o);
    store->startSession("w", "/p", "P", Mode::solo).waitForFinished();
    const QString id = store->current("w").result()->id;
    // startSession has been waited on, so now() must already have run at least once and
    // storeThread is set.
    ASSERT_TRUE(storeThread.load());

    // What each save wrote, and how many changes were made by then, read on the store's thread
    // as the save is done.
    std::mutex mutex;
    // Each pair holds the message count read back from the file as the save was made, and how many
    // changes the test had made by then. {3, 3} means one save, after the third change, containing
    // all three.
    QList<std::pair<int, int>> saves; // (messages written, changes made)
    std::atomic<int> made{0};
    std::atomic<bool> waited{false};
    QObject context;
    // With a direct connection the slot runs on the store's thread at the moment saved is emitted.
    // The file is read before any later change can run, and the mutex guards the list against the
    // test thread reading it.
    QObject::connect(
        store.get(), &HistoryStore::saved, &context,
        [&](const QString&) {
            std::lock_guard lock(mutex);
            saves.append({readStored(id)["messageCount"].toInt(), made.load()});
        },
        Qt::DirectConnection);
    auto savesSoFar = [&] {
        std::lock_guard lock(mutex);
        return saves;
    };

    QObject* driver = nullptr;
    // Runs on the store's thread. Each call records message m<i>, lets the store handle it at
    // once, and then schedules the next call half a delay later, stopping after three changes.
    std::function<void()> change = [&] {
        const int i = made;
        store->recordMessage("w", msg(QString("m%1").arg(i), Role::user, "hello"));
        QCoreApplication::sendPostedEvents(); // the store's thread makes the change now
        made = i + 1;
        if (made < 3)
            QTimer::singleShot(delayMs / 2, Qt::PreciseTimer, driver, [&] { change(); });
    };
    // The test's timers live on an object of the store's thread, deleted there before the rest.
    const auto deleteOnItsThread = [](QObject* obj) {
        QMetaObject::invokeMethod(
            obj, [obj] { delete obj; }, Qt::BlockingQueuedConnection);
    };
    std::unique_ptr<QObject, decltype(deleteOnItsThread)> owner(new QObject, deleteOnItsThread);
    driver = owner.get();
    driver->moveToThread(storeThread);

    // Queued to the driver, so the first change runs on the store's thread like the two that
    // follow.
    QMetaObject::invokeMethod(
        driver, [&] { change(); }, Qt::QueuedConnection);
    ASSERT_TRUE(test::waitFor([&] { return !savesSoFar().isEmpty(); }));
    EXPECT_EQ(savesSoFar(), (QList<std::pair<int, int>>{{3, 3}}));
    EXPECT_EQ(readStored(id)["messageCount"].toInt(), 3);

    // flush writes at once and cancels the pending save: a timer of the store's thread started
    // after the flush, with the store's delay, is due after the cancelled save would have been.
    store->recordMessage("w", msg("m3", Role::user, "more"));
    // flush writes the fourth message at once. The saved slot then records {4, 3}, because made is
    // only advanced by change() and stays 3.
    store->flush().waitForFinished();
    EXPECT_EQ(readStored(id)["messageCount"].toInt(), 4);
    // This timer is started after the flush with the store's own delay, so it comes due after the
    // cancelled save would have. When it fires, a save that had not been cancelled would already
    // show as a third entry.
    QMetaObject::invokeMethod(driver,
                              [&] { QTimer::singleShot(delayMs, Qt::PreciseTimer, driver, [&] { waited = true; }); });
    ASSERT_TRUE(test::waitFor([&] { return waited.load(); }));
    EXPECT_EQ(savesSoFar(), (QList<std::pair<int, int>>{{3, 3}, {4, 3}}));
}

// The store's delay is 60 seconds and nothing calls flush. The file can only exist because
// destroying the store at the end of the block saved what was pending.
TEST_F(HistoryStoreTest, ClosingTheStoreSavesWhatIsPending) {
    QString id;
    {
        auto store = makeStore();
        store->startSession("w", "/p", "P", Mode::solo);
        store->recordMessage("w", msg("m1", Role::user, "keep me"));
        id = store->current("w").result()->id;
    }
    EXPECT_EQ(readStored(id)["messageCount"].toInt(), 1);
}

TEST_F(HistoryStoreTest, ListSkipsUnreadableFilesAndShowsConversationsInMemory) {
    // Eight entries: one good file, one cut short, one without a count, one with an unknown mode,
    // one whose inner id names another file, one with a name outside the id form, a top-level
    // array, and a folder named like a conversation file.
    ASSERT_TRUE(test::writeFile(fileOf("s_good_1"), storedJson("s_good_1").toUtf8()));
    ASSERT_TRUE(test::writeFile(fileOf("s_trunc_2"), storedJson("s_trunc_2").left(40).toUtf8()));
    ASSERT_TRUE(test::writeFile(fileOf("s_nocount_3"), storedJson("s_nocount_3", "solo", false).toUtf8()));
    ASSERT_TRUE(test::writeFile(fileOf("s_mode_4"), storedJson("s_mode_4", "duet").toUtf8()));
    ASSERT_TRUE(test::writeFile(fileOf("s_copy_5"), storedJson("s_copy_5", "solo", true, "s_good_1").toUtf8()));
    ASSERT_TRUE(test::writeFile(fileOf("notes"), storedJson("notes").toUtf8()));
    ASSERT_TRUE(test::writeFile(fileOf("s_array_6"), "[]"));
    ASSERT_TRUE(QDir().mkpath(fileOf("s_folder_7")));

    auto store = makeStore();
    // sessionIds goes by file name only. The seven names of the id form ending in ".json" give
    // seven, and the folder is left out, leaving 6. Contents are not checked here, so the broken
    // files still count.
    EXPECT_EQ(store->sessionIds().result().size(), 6);
    for (const char* bad : {"s_trunc_2", "s_nocount_3", "s_mode_4", "s_copy_5", "notes", "s_array_6", "s_folder_7"})
        EXPECT_FALSE(store->get(bad).result()) << bad;

    // The new conversation has no messages yet, so only the stored one is listed.
    store->startSession("w", "/p", "P", Mode::collab);
    QStringList ids;
    for (const SessionMeta& m : store->list().result())
        ids << m.id;
    EXPECT_EQ(ids, QStringList{"s_good_1"}) << "a conversation without messages is not listed";

    // A later time makes the in-memory conversation's updatedAt 9000, against 5 for the stored
    // one, so it sorts first in the list.
    clock = 9000;
    store->recordMessage("w", msg("m1", Role::codex, "agent first"));
    const QString id = store->current("w").result()->id;
    const QList<SessionMeta> metas = store->list().result();
    ASSERT_EQ(metas.size(), 2);
    EXPECT_EQ(metas[0].id, id) << "newest first, listed before its file exists";
    EXPECT_FALSE(QFile::exists(fileOf(id)));
    // The only message comes from an agent, so no title is set and the list shows the untitled
    // text.
    EXPECT_EQ(metas[0].title, "（未命名对话）");
    EXPECT_EQ(metas[0].messageCount, 1);
    EXPECT_EQ(metas[0].mode, Mode::collab);
    EXPECT_EQ(metas[1].title, "Stored");
    // The search looks at the stored file as well as memory. Only "stored hello" holds the query,
    // since "agent first" does not.
    EXPECT_EQ(store->search("hello").result().size(), 1);

    // The file of the current conversation edited on disk: memory wins.
    store->flush().waitForFinished();
    QByteArray edited = test::readFile(fileOf(id));
    edited.replace("agent first", "edited on disk");
    ASSERT_TRUE(test::writeFile(fileOf(id), edited));
    EXPECT_EQ(store->get(id).result()->messages[0].text, "agent first");
    EXPECT_EQ(store->search("agent first").result().size(), 1);
    EXPECT_TRUE(store->search("edited").result().isEmpty());
    EXPECT_EQ(store->list().result().size(), 2);
}

TEST_F(HistoryStoreTest, ListRowOfEveryStoredFileIsWhatDecodingItWholeGives) {
    // The list reads files through a small buffer; each row must be the one decoding the whole
    // file gives, and a file the decoder refuses must stay out, whatever its size.
    const QByteArray m1 = R"({"id":"m1","kind":"text","lane":"claude","n":1,"role":"user","text":"hello","ts":5})";
    // The second message carries escapes, CJK text and an emoji, so multi-byte characters and
    // escape sequences cross buffer edges.
    const QByteArray m2 = R"({"agentName":"Codex","id":"m2","kind":"plan","lane":"codex","n":2,"pending":false,)"
                          R"("role":"codex","text":"line\nnext \"q\" 中文 👍","ts":6})";
    // A file from its members; "ID" stands for the file's id, "M" for the two messages above.
    const auto file = [&](QByteArray members) {
        members.replace("\"M\"", m1 + "," + m2);
        return "{" + members + "}";
    };
    // The members are in sorted key order, as the writer's compact form gives them, and "ID" is
    // replaced with each file's real id later on.
    const QByteArray header = R"("createdAt":1,"id":"ID","messageCount":2,"mode":"collab","projectCwd":"/p/x",)"
                              R"("projectName":"X","title":"T","updatedAt":9)";
    const QByteArray good = file(header + R"(,"messages":["M"])");
    // QByteArray::replace changes every occurrence. Each pattern used with it appears once in
    // good, so each case changes a single member.
    const auto with = [&](const char* from, const QByteArray& to) { return QByteArray(good).replace(from, to); };
    // arrays(3) is "[[[]]]". objects(3) is {"a":{"a":{}}}, three objects deep. Placed as a member
    // of the file's object, each gains one more level. The cases expect depth 1023 to be accepted
    // and 1024 to be refused.
    const auto arrays = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
    const auto objects = [](int depth) {
        return QByteArray("{\"a\":").repeated(depth - 1) + "{}" + QByteArray(depth - 1, '}');
    };

    // Our writer's form, with texts that need escapes, and one larger than any read buffer.
    const auto written = [](int count) {
        Session s;
        s.id = "ID";
        s.projectCwd = "/home/u/项目 \"x\"";
        s.projectName = "项目";
        s.mode = Mode::solo;
        s.title = "Build a 👍🏽 site";
        s.createdAt = 1700000000000;
        s.updatedAt = 1700000009999;
        for (int i = 0; i < count; ++i) {
            ChatMessage m = msg(QString("m%1").arg(i), i % 2 ? Role::claude : Role::user,
                                QString("line %1\n\t\"quoted\" \\ / \u0001 中文 İK ").repeated(1 + i % 7).arg(i), i);
            if (i % 3 == 0)
                m.agentName = "Claude";
            if (i % 5 == 0)
                m.pending = i % 2 == 0;
            s.messages << m;
        }
        s.messageCount = count;
        return QJsonDocument(toJson(s).toObject()).toJson(QJsonDocument::Compact);
    };

    // listed says whether the decoder, and therefore the store's list, accepts the file. The loop
    // below checks that claim against decodedRow, so a wrongly labelled fixture fails on its own
    // line.
    struct Case {
        const char* name;
        QByteArray bytes;
        bool listed;
    } cases[] = {
        {"our writer's form", written(3), true},
        {"our writer's form, larger than the read buffer", written(3000), true},
        {"keys and values written with escapes",
         file(R"("\u0063reatedAt":1,"i\u0064":"ID","messageCount":2,"mode":"co\u006clab","projectCwd":"\/p\/x",)"
              R"("projectName":"\u0058","t\u0069tle":"T\u00e9\ud83d\udc4d","updatedAt":9,"m\u0065ssages":[)"
              R"({"\u0069d":"m1","kind":"t\u0065xt","lane":"claude","n":1,"r\u006fle":"user","text":"hi","ts":5}])"),
         true},
        {"unknown keys of every kind",
         file(header + R"(,"pinned":true,"extra":{"a":[1,{"b":"}]\"\\"}],"c":null},"x":-1.5e3,"y":[],"z":{},)"
                       R"("messages":[{"meta":[[[]]],"score":0.25,"id":"m1","kind":"text","lane":"claude","n":1,)"
                       R"("role":"user","text":"hello","ts":5,"note":"\u00e9\\"}])"),
         true},
        {"a byte order mark and blanks between every token",
         "\xEF\xBB\xBF \r\n" + QByteArray(good).replace(",", " ,\t").replace(":", "\n: ").replace("{", "{ ") + " \n",
         true},
        {"a key given twice: the last one counts",
         file(R"("title":"First","mode":"duet","messages":5,)" + header +
              R"(,"title":"Second","messages":[{"role":5,"id":"m1","kind":"text","lane":"claude","n":1,)"
              R"("role":"user","text":"hello","ts":"x","ts":5,"agentName":7,"agentName":null}])"),
         true},
        {"numbers the decoder reads as integers",
         file(R"("createdAt":2.0,"id":"ID","messageCount":1E+1,"mode":"solo","projectCwd":"/p","projectName":"P",)"
              R"("title":"","updatedAt":9223372036854775807,"messages":[{"id":"m1","kind":"text","lane":"claude",)"
              R"("n":-0,"role":"user","text":"hello","ts":1.5e3}])"),
         true},
        {"strings the decoder lets through",
         with("hello", "tab\there \x01 \x7F \\q \\ud800 \\\x80 \xEF\xBF\xBE \xF4\x8F\xBF\xBF nul\\u0000"), true},
        {"optional members given as null", with("\"pending\":false", "\"pending\":null"), true},
        {"the stored count disagrees with the messages", with("\"messageCount\":2", "\"messageCount\":7"), true},
        {"untitled", with("\"title\":\"T\"", "\"title\":\"\""), true},
        {"nesting up to the decoder's limit",
         with("\"createdAt\":1", "\"x\":" + arrays(1023) + ",\"y\":" + objects(1023) + ",\"createdAt\":1"), true},
        {"a number with thousands of digits",
         with("\"createdAt\":1", "\"x\":1." + QByteArray(5000, '0') + ",\"createdAt\":1." + QByteArray(5000, '0')),
         true},
        {"an empty messages array", file(header + R"(,"messages":[])"), false},
        {"messages given twice, the last empty", file(header + R"(,"messages":["M"],"messages":[])"), false},

        {"cut short", good.chopped(1), false},
        {"garbage after the object", good + "x", false},
        {"a nul byte after the object", good + QByteArray(1, '\0'), false},
        {"a top-level array", "[" + good + "]", false},
        {"an empty object", "{}", false},
        {"an empty file", "", false},
        {"another conversation's id", with("\"id\":\"ID\"", "\"id\":\"s_other_1\""), false},
        {"an id that only starts like it", with("\"id\":\"ID\"", "\"id\":\"IDx\""), false},
        {"a time written as text", with("\"createdAt\":1", "\"createdAt\":\"1\""), false},
        {"a time with a fraction", with("\"updatedAt\":9", "\"updatedAt\":9.5"), false},
        {"a time too large", with("\"updatedAt\":9", "\"updatedAt\":9223372036854775808"), false},
        {"a time given as null", with("\"updatedAt\":9", "\"updatedAt\":null"), false},
        {"no stored count", with("\"messageCount\":2,", ""), false},
        {"an unknown mode", with("\"mode\":\"collab\"", "\"mode\":\"duet\""), false},
        {"a mode of the wrong type", with("\"mode\":\"collab\"", "\"mode\":1"), false},
        {"a title given as null", with("\"title\":\"T\"", "\"title\":null"), false},
        {"a folder that is a number", with("\"projectCwd\":\"/p/x\"", "\"projectCwd\":3"), false},
        {"messages as an object", file(header + R"(,"messages":{"0":"M"})"), false},
        {"a message that is an array", file(header + R"(,"messages":[[]])"), false},
        {"a message without its time", with(",\"ts\":5", ""), false},
        {"an unknown role", with("\"role\":\"user\"", "\"role\":\"robot\""), false},
        {"an unknown kind", with("\"kind\":\"plan\"", "\"kind\":\"txt\""), false},
        {"an unknown lane", with("\"lane\":\"codex\"", "\"lane\":\"slave\""), false},
        {"a running number as text", with("\"n\":1", "\"n\":\"1\""), false},
        {"a text given as null", with("\"text\":\"hello\"", "\"text\":null"), false},
        {"an agent name of the wrong type", with("\"agentName\":\"Codex\"", "\"agentName\":5"), false},
        {"a pending flag of the wrong type", with("\"pending\":false", "\"pending\":\"no\""), false},
        {"a key twice, the last of the wrong type", with("\"mode\":\"collab\"", "\"mode\":\"solo\",\"mode\":5"), false},
        {"an overlong character", with("hello", "he\xC0\xAFllo"), false},
        {"an encoded surrogate", with("hello", "he\xED\xA0\x80llo"), false},
        {"a stray continuation byte", with("hello", "he\x80llo"), false},
        {"a character cut short", with("hello", "he\xE4\xB8"), false},
        {"an escaped byte that leaves a broken character", with("hello", "\\\xC3\xA9"), false},
        {"a short \\u escape", with("hello", "\\u12"), false},
        {"a \\u escape of no hex digits", with("hello", "\\uZZZZ"), false},
        {"a number the decoder cannot hold", with("\"createdAt\":1", "\"x\":1e400,\"createdAt\":1"), false},
        {"a number with a leading zero", with("\"n\":1", "\"n\":01"), false},
        {"a number with a plus sign", with("\"n\":1", "\"n\":+1"), false},
        {"a lone minus", with("\"n\":1", "\"n\":-"), false},
        {"a misspelt literal", with("\"pending\":false", "\"pending\":fals"), false},
        {"a comma before the closing brace", with("\"updatedAt\":9", "\"updatedAt\":9,"), false},
        {"a comma before the closing bracket", file(header + R"(,"messages":["M",])"), false},
        {"arrays nested beyond the decoder's limit",
         with("\"createdAt\":1", "\"x\":" + arrays(1024) + ",\"createdAt\":1"), false},
        {"objects nested beyond the decoder's limit",
         with("\"createdAt\":1", "\"x\":" + objects(1024) + ",\"createdAt\":1"), false},
    };

    // Ids are "s_c<index in base 36>_1", which keeps every one in the store's id form. The
    // placeholder "ID" in each fixture is replaced with the file's own id before the file is
    // written.
    QStringList ids;
    for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
        const QString id = QString("s_c%1_1").arg(i, 0, 36);
        ids << id;
        ASSERT_TRUE(
            test::writeFile(fileOf(id), QByteArray(cases[i].bytes).replace("\"ID\"", "\"" + id.toUtf8() + "\"")));
    }
    // Buffers of 16 and 61 bytes split nearly every token and escape at varying places. 256 KiB
    // holds most files whole, though not written(3000).
    for (const size_t buffer : {size_t(16), size_t(61), size_t(256) << 10}) {
        SCOPED_TRACE(buffer);
        auto store = makeStreamingStore(buffer);
        QHash<QString, SessionMeta> rows;
        for (const SessionMeta& m : store->list().result())
            rows.insert(m.id, m);
        for (qsizetype i = 0; i < ids.size(); ++i) {
            const Case& c = cases[i];
            // The decoder's row is the reference. The store's row must exist exactly when the
            // decoder accepts the file, and must then be equal to it member for member.
            const std::optional<SessionMeta> expected = decodedRow(test::readFile(fileOf(ids[i])), ids[i]);
            EXPECT_EQ(expected.has_value(), c.listed) << c.name << ": the fixture is not what its name says";
            EXPECT_EQ(rows.contains(ids[i]), c.listed) << c.name;
            if (expected && rows.contains(ids[i])) {
                EXPECT_EQ(rows.value(ids[i]), *expected) << c.name;
            }
        }
    }
}

TEST_F(HistoryStoreTest, RemoveDeletesTheFileAndDropsLaterMessages) {
    test::EventCapture events;
    auto store = makeStore();
    store->startSession("w", "/p", "P", Mode::solo);
    // The message is flushed so that the file exists before the remove.
    store->recordMessage("w", msg("m1", Role::user, "first"));
    const QString id = store->current("w").result()->id;
    store->flush().waitForFinished();
    ASSERT_TRUE(QFile::exists(fileOf(id)));

    store->remove(id);
    // Recorded after the remove: the window's conversation is gone, so this message is dropped and
    // the flush must not bring the file back.
    store->recordMessage("w", msg("m2", Role::user, "dropped"));
    store->flush().waitForFinished();
    EXPECT_FALSE(QFile::exists(fileOf(id)));
    EXPECT_FALSE(store->current("w").result());
    EXPECT_TRUE(store->list().result().isEmpty());

    // An id that is not of the store's form never becomes a path.
    const QString outside = QFileInfo(dir).path() + "/victim.json";
    ASSERT_TRUE(test::writeFile(outside, "{}"));
    store->remove("../victim").waitForFinished();
    EXPECT_TRUE(QFile::exists(outside));

    QStringList removed;
    for (const QJsonObject& e : events.events("history.delete"))
        removed << e["id"].toString();
    EXPECT_EQ(removed, QStringList({id, "../victim"}));
}

TEST_F(HistoryStoreTest, AdoptedConversationsKeepTheirIdAndForgedIdsAreRefused) {
    ASSERT_TRUE(test::writeFile(fileOf("s_old_1"), storedJson("s_old_1").toUtf8()));
    test::EventCapture events;
    auto store = makeStore();
    const Session old = *store->get("s_old_1").result();
    // Both windows adopt the same stored conversation, keeping its id. Their messages land in one
    // copy, so the file ends up with the stored message plus one from each window: 3.
    store->adoptSession("w1", old);
    store->adoptSession("w2", old); // both windows record into one copy
    store->recordMessage("w1", msg("m2", Role::user, "from one"));
    store->recordMessage("w2", msg("m3", Role::user, "from two"));
    store->flush().waitForFinished();
    const std::optional<Session> stored = fromJson<Session>(readStored("s_old_1"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->messages.size(), 3);
    EXPECT_EQ(stored->messageCount, 3);
    // The title stays "Stored". Adopting keeps the stored title, and the new user messages do not
    // retitle it.
    EXPECT_EQ(stored->title, "Stored");

    Session forged = old;
    forged.id = "../../forged";
    // An id outside the store's form is refused: the window gets no conversation and no file is
    // written anywhere. Exactly one history.save.error event is logged for it.
    store->adoptSession("w3", forged);
    store->recordMessage("w3", msg("m9", Role::user, "nowhere"));
    store->flush().waitForFinished();
    EXPECT_FALSE(store->current("w3").result());
    EXPECT_FALSE(QFile::exists(QFileInfo(dir).path() + "/../forged.json"));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList{"s_old_1.json"});
    EXPECT_EQ(events.events("history.save.error").size(), 1);
}

TEST_F(HistoryStoreTest, FailedSaveIsLoggedAndTheConversationStaysInMemory) {
    // A plain file sits where the history folder should be, so the store cannot write into it and
    // every save fails.
    const QString blocked = home() + "/blocked";
    ASSERT_TRUE(test::writeFile(blocked, "a file where the folder should be"));
    HistoryStore::Options o;
    o.dir = blocked;
    // Default options are used here, so the test depends on flush rather than on the delay to make
    // the save happen.
    HistoryStore store(o);
    test::EventCapture events;
    store.startSession("w", "/p", "P", Mode::solo);
    store.recordMessage("w", msg("m1", Role::user, "precious"));
    store.flush().waitForFinished();
    ASSERT_EQ(events.events("history.save.error").size(), 1);
    EXPECT_FALSE(events.events("history.save.error")[0]["err"].toString().isEmpty());
    // After the failed save the conversation is still in memory and still listed. sessionIds stays
    // empty because no file was ever written.
    EXPECT_EQ(store.current("w").result()->messages.size(), 1);
    EXPECT_EQ(store.list().result().size(), 1);
    EXPECT_TRUE(store.sessionIds().result().isEmpty());
}

TEST_F(HistoryStoreTest, SnippetCountsUserPerceivedCharactersAndMarksCuts) {
    // Each "é" here is two code points (e + combining acute), and the flag is two as well.
    const QString e = QStringLiteral("e\u0301");
    const QString flag = QStringLiteral("🇨🇳");
    // Builds 100 "é" characters, "HIT" and 397 flags, which is 500 user-perceived characters. pos
    // and len count user-perceived characters, not code units.
    const QString before = e.repeated(100), match = QStringLiteral("HIT"), after = flag.repeated(397);
    const QString long500 = before + match + after;
    struct Case {
        const char* name;
        QString text;
        qsizetype pos, len;
        QString expected;
    } cases[] = {
        {"cut on both sides", long500, 100, 3, "…" + e.repeated(30) + match + flag.repeated(60) + "…"},
        {"near the start: no leading mark", e.repeated(10) + match + flag.repeated(487), 10, 3,
         e.repeated(10) + match + flag.repeated(60) + "…"},
        {"near the end: no trailing mark", before + match, 100, 3, "…" + e.repeated(30) + match},
        {"exactly reaching the end", QString("x").repeated(10) + "ab" + QString("y").repeated(60), 10, 2,
         QString("x").repeated(10) + "ab" + QString("y").repeated(60)},
        {"white space collapsed and trimmed", "  a\n\n\tb   c  ", 2, 1, "a b c"},
        {"window clamped to the text", "short", 40, 10, "…"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HistoryStore::snippet(c.text, c.pos, c.len), c.expected) << c.name;
}

TEST_F(HistoryStoreTest, SearchFindsOneHitPerMessageNewestFirst) {
    auto store = makeStore();
    store->startSession("w", "/p", "Proj", Mode::solo);
    // The times decide the order: c1 at 30 comes before u1 at 10. One hit is given per message,
    // even though c1 holds "hello" twice.
    store->recordMessage("w", msg("u1", Role::user, "Say hello to the world", 10));
    store->recordMessage("w", msg("c1", Role::claude, "HELLO back, and hello again", 30, AgentKind::claude));
    // System messages and the empty text are never hits.
    store->recordMessage("w", msg("s1", Role::system, "hello from the system", 40));
    store->recordMessage("w", msg("x1", Role::codex, "nothing here", 50, AgentKind::codex));
    store->recordMessage("w", msg("e1", Role::codex, "", 60, AgentKind::codex));
    store->recordMessage("w", msg("k1", Role::codex, "Ünïcode HÉLLO", 20, AgentKind::codex));
    store->recordMessage("w", msg("r1", Role::codex, "xAAAByz", 5, AgentKind::codex));
    const QString id = store->current("w").result()->id;

    struct Case {
        const char* query;
        QStringList messageIds;
    } cases[] = {
        {"  HeLLo ", {"c1", "u1"}},
        {"héllo", {"k1"}},
        {"aab", {"r1"}},
        {"AGAIN", {"c1"}},
        {"o b", {"c1"}},
        {"hello back, and hello again", {"c1"}},
        {"hello back, and hello again!", {}},
        {"", {}},
        {" \n\t ", {}},
        {"absent", {}},
    };
    for (const Case& c : cases) {
        QStringList got;
        for (const SearchHit& h : store->search(QString::fromUtf8(c.query)).result())
            got << h.messageId;
        EXPECT_EQ(got, c.messageIds) << c.query;
    }
    const SearchHit hit = store->search("hello").result().first();
    EXPECT_EQ(hit.sessionId, id);
    // The hit carries the conversation's title, which comes from the first user message, u1, even
    // though the hit is in c1.
    EXPECT_EQ(hit.sessionTitle, "Say hello to the world");
    EXPECT_EQ(hit.projectName, "Proj");
    EXPECT_EQ(hit.role, Role::claude);
    EXPECT_EQ(hit.ts, 30);
    // The text is shorter than the snippet window, so the snippet is the whole text with no marks.
    EXPECT_EQ(hit.snippet, "HELLO back, and hello again");
}

TEST_F(HistoryStoreTest, SearchReturnsTheTwoHundredNewestHits) {
    auto store = makeStore();
    // Each startSession saves the previous conversation at once. Four conversations are then on
    // disk and the last is in memory, and the search has to merge both.
    for (int conv = 0; conv < 5; ++conv) {
        store->startSession("w", "/p", "P", Mode::solo);
        for (int i = 0; i < 50; ++i) {
            // The times run 0 to 249 with no repeats across the five conversations. The newest 200
            // are therefore 249 down to 50, whichever conversation holds them.
            const int ts = i * 5 + conv; // interleaved across conversations
            store->recordMessage("w", msg(QString("m%1").arg(ts), Role::claude, QString("needle %1").arg(ts), ts));
        }
    }
    const QList<SearchHit> hits = store->search("NEEDLE").result();
    ASSERT_EQ(hits.size(), 200);
    for (int i = 0; i < hits.size(); ++i)
        EXPECT_EQ(hits[i].ts, 249 - i);
}

TEST_F(HistoryStoreTest, SearchFindsMatchesHiddenInTheFilesBytes) {
    // Stored as other writers may store them: escapes, and the two characters whose lower case is ASCII.
    auto stored = [](const char* id, const char* rawText) {
        return QString(R"({"id":"%1","projectCwd":"/p","projectName":"P","mode":"solo","title":"","createdAt":1,)"
                       R"("updatedAt":2,"messageCount":1,"messages":[{"id":"m","n":1,"role":"user","kind":"text",)"
                       R"("text":"%2","ts":3,"lane":"claude"}]})")
            .arg(id, QString::fromUtf8(rawText))
            .toUtf8();
    };
    // The stored texts are written as other writers might write them: an escaped letter, the
    // Kelvin sign, "İ", an escaped slash and mixed case. Each can only be found by searching the
    // decoded, lower-cased text.
    ASSERT_TRUE(test::writeFile(fileOf("s_esc_1"), stored("s_esc_1", R"(say h\u0065llo)")));
    ASSERT_TRUE(test::writeFile(fileOf("s_kelvin_2"), stored("s_kelvin_2", "the \u212Aey")));
    ASSERT_TRUE(test::writeFile(fileOf("s_dot_3"), stored("s_dot_3", "\u0130stanbul")));
    ASSERT_TRUE(test::writeFile(fileOf("s_slash_4"), stored("s_slash_4", R"(path a\/b)")));
    ASSERT_TRUE(test::writeFile(fileOf("s_plain_5"), stored("s_plain_5", "PLAN 中文 Text")));
    auto store = makeStore();
    const std::pair<QString, QStringList> cases[] = {
        {"hello", {"s_esc_1"}},  {"key", {"s_kelvin_2"}},      {"i", {"s_dot_3"}}, {"a/b", {"s_slash_4"}},
        {"plan", {"s_plain_5"}}, {"中文 text", {"s_plain_5"}}, {"absent", {}},     {"文本", {}},
    };
    for (const auto& [query, sessions] : cases) {
        QStringList got;
        for (const SearchHit& h : store->search(query).result())
            got << h.sessionId;
        got.sort();
        EXPECT_EQ(got, sessions) << query.toStdString();
    }
}

namespace {

// Writes JSON text the way other writers might: any character may be a \u escape, a slash may be
// escaped, and blanks may stand between the tokens.
class LooseJson {
public:
    // Holds the caller's generator by reference, so the encoding choices made here and the content
    // choices made by the caller come from one seeded sequence.
    explicit LooseJson(QRandomGenerator& rng) : m_rng(rng) {}

    // Whether strings of the file being written get escapes all over, or only where JSON needs them.
    bool escapes = false;

    // Quote and backslash are always escaped, and so are tab and other control characters. With
    // escapes on, a slash is escaped half the time and any other character a third of the time.
    QByteArray string(const QString& text) {
        QByteArray out = "\"";
        for (const char32_t c : text.toUcs4()) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += char(c);
            } else if (c == '/' && escapes && m_rng.bounded(2)) {
                out += "\\/";
            } else if (c == '\n' && !(escapes && m_rng.bounded(2))) {
                out += "\\n";
            } else if (c == '\t') {
                out += "\\t";
            } else if (c < 0x20 || (escapes && m_rng.bounded(3) == 0)) {
                const QString units = QString::fromUcs4(&c, 1);
                for (const QChar u : units)
                    out += "\\u" + QByteArray::number(u.unicode(), 16).rightJustified(4, '0');
            } else {
                out += QString::fromUcs4(&c, 1).toUtf8();
            }
        }
        return out + '"';
    }
    QByteArray blank() {
        // Blanks appear between about one pair of tokens in five, as one of four whitespace
        // sequences.
        return m_rng.bounded(5) == 0 ? QByteArrayList{" ", "\n", "\t ", "\r\n"}[m_rng.bounded(4)] : "";
    }
    // An object from its members, in a shuffled order.
    QByteArray object(QList<std::pair<QByteArray, QByteArray>> members) {
        // The shuffle is seeded from the shared generator, so the member order repeats for a given
        // seed. Keys are written raw and never escaped.
        std::shuffle(members.begin(), members.end(), std::mt19937(m_rng.generate()));
        QByteArray out = "{" + blank();
        for (qsizetype i = 0; i < members.size(); ++i)
            out += (i ? "," + blank() : QByteArray()) + "\"" + members[i].first + "\"" + blank() + ":" + blank() +
                   members[i].second + blank();
        return out + "}";
    }

private:
    QRandomGenerator& m_rng;
};

// The search as plainly as it can be written: every file decoded whole, every text lower-cased.
QList<SearchHit> plainSearch(const QString& dir, const QStringList& ids, const QString& rawQuery) {
    // The query is trimmed and lower-cased. An empty or all-blank query gives no hits, as in the
    // search cases above.
    const QString query = rawQuery.trimmed().toLower();
    QList<SearchHit> hits;
    if (query.isEmpty())
        return hits;
    for (const QString& id : ids) {
        const QJsonDocument doc = QJsonDocument::fromJson(test::readFile(dir + "/" + id + ".json"));
        const std::optional<Session> s = fromJson<Session>(doc.object());
        // Skips the same files the list refuses: anything that is not an object, does not decode,
        // or names another id.
        if (!doc.isObject() || !s || s->id != id)
            continue;
        for (const ChatMessage& m : s->messages) {
            if (m.role == Role::system || m.text.isEmpty())
                continue;
            const QString lower = m.text.toLower();
            const qsizetype at = lower.indexOf(query);
            if (at < 0)
                continue;
            hits << SearchHit{id,
                              s->title.isEmpty() ? HistoryStore::untitledText() : s->title,
                              s->projectName,
                              m.id,
                              m.n,
                              m.role,
                              m.lane,
                              m.ts,
                              HistoryStore::snippet(m.text, graphemeCount(lower.left(at)), graphemeCount(query))};
        }
    }
    // The stable sort keeps equal times in file order, then in message order, as given by the ids
    // from sessionIds. The store has to break ties in the same way, and the result is cut to the
    // newest 200.
    std::stable_sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) { return a.ts > b.ts; });
    return hits.mid(0, 200);
}

} // namespace

TEST_F(HistoryStoreTest, SearchGivesWhatAPlainSearchGivesOnGeneratedHistories) {
    // Pieces with the cases that catch a search of raw bytes out: letters whose lower case is
    // ASCII (U+0130, the Kelvin sign), other cased letters, caseless scripts, combining marks,
    // characters JSON escapes, and the start of an escape sequence ("\n" then "eedle").
    const QStringList pieces = {
        "needle",  "NEEDLE", "Needle", "nEEdle",   "eedle",    "\needle", "\\needle", "İ",        "i",
        "ı",       "I",      "\u212A", "k",        "K",        "key",     "\u212Aey", "İstanbul", "istanbul",
        "ß",       "ẞ",      "ss",     "Σ",        "σ",        "ς",       "é",        "É",        "e\u0301",
        "中文",    "文本",   "한국어", "カタカナ", "👍🏽", "\"",      "\\",       "/",        "a/b",
        "\\u0065", "\t",     "\u0001", " ",        "  ",       "x",       "7",        "\u2028",   "\U00010400"};
    // Characters a strict reader leaves to the decoder; in some files only.
    const QStringList oddPieces = {"\x7F", QString(QChar(0xFFFE)), QString(QChar(0))};
    const QStringList queries = {"needle", "  NeEdLe ", "eedle",    "i",       "İ",      "ı",       "k",         "K",
                                 "\u212A", "key",       "istanbul", "i\u0307", "ß",      "ss",      "σ",         "ς",
                                 "Σ",      "é",         "e\u0301",  "中文",    "文本 x", "한국어",  "👍🏽",  "\"",
                                 "\\",     "/",         "a/b",      "\\u0065", "u0065",  "\t",      "x x",       "7",
                                 "ee",     "e",         "n",        "\\n",     "dle\"",  "x\u0001", "\U00010428"};
    const QStringList roles = {"user", "claude", "codex", "system"};

    // Each seed rebuilds the folder from nothing, so files from the previous seed never mix in.
    for (quint32 seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        QRandomGenerator rng(seed);
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        LooseJson json(rng);
        bool odd = false;
        const auto text = [&] {
            QString t;
            const int n = static_cast<int>(rng.bounded(12));
            for (int i = 0; i < n; ++i)
                t += odd && rng.bounded(8) == 0 ? oddPieces[rng.bounded(3)]
                                                : pieces[rng.bounded(static_cast<quint32>(pieces.size()))];
            return t;
        };
        const auto writeConversation = [&](int c) {
            // Ids are "s_<conversation in base 36>_<seed in base 36>", which keeps every file name
            // in the store's id form.
            const QString id = QStringLiteral("s_%1_%2").arg(c, 0, 36).arg(seed, 0, 36);
            // Most files as a plain writer leaves them; some with one of the things that only the
            // decoder can settle.
            json.escapes = rng.bounded(3) == 0;
            odd = rng.bounded(8) == 0;
            const bool fraction = rng.bounded(10) == 0, big = rng.bounded(10) == 0, twice = rng.bounded(10) == 0;
            QByteArrayList messages;
            // From 0 to 19 messages. A file with none is never listed and gives no hits.
            const int count = static_cast<int>(rng.bounded(20));
            for (int m = 0; m < count; ++m) {
                QList<std::pair<QByteArray, QByteArray>> members = {
                    {"id", json.string(QStringLiteral("m%1").arg(m))},
                    {"n", QByteArray::number(m)},
                    {"role", json.string(roles[rng.bounded(4)])},
                    {"kind", "\"text\""},
                    {"text", json.string(text())},
                    {"ts", QByteArray::number(rng.bounded(60))}, // equal times are common
                    {"lane", rng.bounded(2) ? "\"claude\"" : "\"codex\""}};
                // An unknown member holding a string with "}", "]", a quote and a backslash, which
                // a reader that skips values has to step over correctly.
                if (rng.bounded(6) == 0)
                    members.append(
                        std::pair<QByteArray, QByteArray>{"extra", "{\"a\":[1,{\"b\":\"}]\\\"\"}],\"c\":null}"});
                if (rng.bounded(4) == 0)
                    members.append(std::pair<QByteArray, QByteArray>{
                        "agentName", rng.bounded(2) ? QByteArray("null") : json.string(text())});
                if (rng.bounded(4) == 0)
                    members.append(std::pair<QByteArray, QByteArray>{
                        "pending", QByteArrayList{"true", "false", "null"}[rng.bounded(3)]});
                if (big && rng.bounded(4) == 0)
                    members.append(std::pair<QByteArray, QByteArray>{"big", "1.5e3"});
                // members[5] is "ts", the sixth entry of the list before any extras are appended.
                // Its value, for example 42, becomes 42.0.
                if (fraction && rng.bounded(4) == 0)
                    members[5].second += ".0"; // an integral time written as a fraction
                // A second "text" key. The decoder keeps the last one, so a match found only in
                // the first must not count.
                if (twice && rng.bounded(4) == 0)
                    members.append(std::pair<QByteArray, QByteArray>{"text", json.string(text())}); // a key twice
                messages << json.object(members);
            }
            QByteArray body = json.object({{"id", json.string(id)},
                                           {"projectCwd", json.string("/p/" + text())},
                                           {"projectName", json.string(text())},
                                           {"mode", "\"solo\""},
                                           {"title", json.string(rng.bounded(3) ? text() : QString())},
                                           {"createdAt", "1"},
                                           {"updatedAt", "2"},
                                           {"messageCount", QByteArray::number(count)},
                                           {"messages", "[" + json.blank() + messages.join("," + json.blank()) + "]"}});
            // About one file in thirty gets each of seven corruptions, and the rest are left as
            // written.
            switch (rng.bounded(30)) {
            case 0: body.chop(1); break;                                          // cut short
            case 1: body.replace("\"solo\"", "\"alone\""); break;                 // an unknown mode
            case 2: body.replace(json.string(id), "\"s_other_1\""); break;        // another conversation's id
            case 3: body.prepend("\xEF\xBB\xBF"); break;                          // a byte order mark
            case 4: body.replace("\"kind\":\"text\"", "\"kind\":\"txt\""); break; // an unknown kind
            case 5: body.replace("\"ts\":", "\"ts\":null,\"x\":"); break;         // a time that is null
            case 6: body.replace("\"lane\"", "\"lanes\""); break;                 // a member missing
            default: break;
            }
            test::writeFile(fileOf(id), body);
        };
        for (int c = 0; c < 60; ++c)
            writeConversation(c);

        // settleMs 0 here, against 1000 in the default store.
        auto store = makeStore(60000, 0);
        // The same files read the way files too large to be held are: through a small buffer.
        auto streamed = makeStreamingStore(std::array<size_t, 4>{16, 61, 509, 4096}[seed - 1]);
        const auto compare = [&](const char* pass) {
            SCOPED_TRACE(pass);
            // The ids come from the store, and plainSearch goes through them in that order, so tie
            // order among equal times follows the store's own file order.
            const QStringList ids = store->sessionIds().result();
            for (const QString& query : queries) {
                const QList<SearchHit> expected = plainSearch(dir, ids, query);
                EXPECT_EQ(store->search(query).result(), expected) << query.toStdString();
                EXPECT_EQ(streamed->search(query).result(), expected) << "streamed: " << query.toStdString();
            }
            QList<SessionMeta> rows;
            for (const QString& id : ids)
                if (const std::optional<SessionMeta> row = decodedRow(test::readFile(fileOf(id)), id))
                    rows << *row;
            // Every stored updatedAt is 2, so the stable sort leaves the rows in the order of ids.
            std::stable_sort(rows.begin(), rows.end(),
                             [](const auto& a, const auto& b) { return a.updatedAt > b.updatedAt; });
            EXPECT_EQ(streamed->list().result(), rows);
        };
        compare("first search");
        // Run a second time over the same files, so anything the stores kept from the first pass
        // must still give the same answers.
        compare("files known to the store");
        // Files rewritten, some to the same size, and removed: nothing learned of their old
        // versions may leak into the results.
        for (int c = 0; c < 60; c += 3)
            writeConversation(c);
        QFile::remove(fileOf(QStringLiteral("s_%1_%2").arg(4, 0, 36).arg(seed, 0, 36)));
        compare("after changes");
    }
}

TEST_F(HistoryStoreTest, SearchOfAFileTooLargeToHoldGivesTheSameHits) {
    // One conversation in our writer's form with more matches than a search gives, many of them
    // at equal times, and texts that run over many read buffers: some hold a control character
    // (written as a \u escape) or a letter whose lower case is ASCII, which only the decoded
    // text settles, far from the match.
    const QString id = "s_big_1";
    Session s;
    s.id = id;
    s.projectCwd = "/p";
    s.projectName = "Big";
    s.title = "A long one";
    for (int i = 0; i < 1500; ++i) {
        // Each text is repeated 1 to 60 times, since (i * 37) % 60 spreads the counts, so many
        // texts are longer than the 1024-byte buffer.
        QString text = QString("part %1 of the answer, \"quoted\" \\ / 中文\n").arg(i).repeated(1 + (i * 37) % 60);
        if (i % 7 == 0)
            text.prepend(i % 2 ? QString(QChar(1)) : QStringLiteral("\u0130stanbul "));
        // Even messages get " NeeDle " at the end when i is a multiple of 4, and in the middle
        // otherwise.
        if (i % 2 == 0)
            text.insert(i % 4 == 0 ? text.size() : text.size() / 2, QStringLiteral(" NeeDle "));
        // Every eleventh message is a system message and gives no hits. Times are i / 500, so
        // there are only three times, 0, 1 and 2, and ties are everywhere.
        s.messages << msg(QString("m%1").arg(i),
                          i % 11 == 0 ? Role::system
                          : i % 3     ? Role::claude
                                      : Role::user,
                          text, i / 500);
    }
    s.messageCount = s.messages.size();
    ASSERT_TRUE(test::writeFile(fileOf(id), QJsonDocument(toJson(s).toObject()).toJson(QJsonDocument::Compact)));
    ASSERT_GT(QFileInfo(fileOf(id)).size(), 1 << 20);

    auto streamed = makeStreamingStore(1024);
    for (const char* query : {"needle", "part 1499 of", "istanbul", "i\u0307stanbul", "\u0001part", "中文\npart 3 "}) {
        const QList<SearchHit> expected = plainSearch(dir, {id}, QString::fromUtf8(query));
        EXPECT_EQ(streamed->search(QString::fromUtf8(query)).result(), expected) << query;
        if (QByteArray(query) == "needle") {
            // Even messages that are not system messages number 750 minus 69 = 681. More than 200
            // hold the query, so the result is the 200 newest, with ties settled as plainSearch
            // settles them.
            EXPECT_EQ(expected.size(), 200);
        }
    }
    const QList<SessionMeta> rows = streamed->list().result();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().messageCount, 1500);
    EXPECT_EQ(rows.first().title, "A long one");
}

TEST_F(HistoryStoreTest, SearchSeesAFileRewrittenInPlaceAtOnce) {
    // Rewritten in place to the same size right after a search read it: the file's times may not
    // have moved on, so nothing from the first read may stand for the second.
    const QString id = "s_1_1";
    // "alpha one" and "gamma one" are the same length, so both bodies are the same size in bytes.
    const auto body = [&](const char* word) {
        return storedJson(id).replace("stored hello", QString::fromLatin1(word)).toUtf8();
    };
    ASSERT_TRUE(test::writeFile(fileOf(id), body("alpha one")));
    auto store = makeStore();
    EXPECT_EQ(store->search("alpha").result().size(), 1);
    QFile f(fileOf(id));
    // Opened read-write without truncation. The new bytes overwrite the old ones and the file's
    // size does not change.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_EQ(f.write(body("gamma one")), body("gamma one").size());
    f.close();
    EXPECT_TRUE(store->search("alpha").result().isEmpty());
    const QList<SearchHit> hits = store->search("gamma").result();
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits.first().snippet, "gamma one");
}

// Only "<id>.json" is a conversation file: a copy named ".JSON" would list it twice.
TEST_F(HistoryStoreTest, OnlyTheLowerCaseEndingNamesAConversationFile) {
    ASSERT_TRUE(test::writeFile(fileOf("s_good_1"), storedJson("s_good_1").toUtf8()));
    ASSERT_TRUE(test::writeFile(dir + "/s_good_1.JSON", storedJson("s_good_1").toUtf8()));
    ASSERT_TRUE(test::writeFile(dir + "/s_other_2.Json", storedJson("s_other_2").toUtf8()));
    auto store = makeStore();
    // ".JSON" and ".Json" are ignored, so s_good_1 is counted once and s_other_2 not at all.
    EXPECT_EQ(store->sessionIds().result(), QStringList{"s_good_1"});
    EXPECT_EQ(store->list().result().size(), 1);
    EXPECT_EQ(store->search("stored hello").result().size(), 1);
}

// The reader gives one answer whether it reads a file through a buffer of any size or reads the
// bytes held whole, and, over bytes held whole, whether it looks for a query that shows in raw
// bytes itself or is given the places of the query in the whole file (which also lie in keys,
// titles and other members, and on escaped letters).
TEST_F(HistoryStoreTest, ReaderGivesTheSameOverAFileAndOverBytesHeldWhole) {
    using Reader = HistoryScan::ConversationReader;
    // rawText is put into the JSON string as it is, so the cases write their escapes by hand.
    const auto message = [](int ts, const char* rawText, const char* more = "") {
        return QByteArray(R"({"id":"m","n":1,"role":"user","kind":"text","text":")") + rawText + R"(","ts":)" +
               QByteArray::number(ts) + R"(,"lane":"claude")" + more + "}";
    };
    // The project name holds "needle", and so can the title. Places that findAll finds there lie
    // outside any text and must not become matches. messageCount stays 1 whatever the list holds.
    const auto file = [](const QByteArrayList& messages, const QByteArray& title = "T") {
        return R"({"id":"s_r_1","projectCwd":"/p","projectName":"needle project","mode":"solo","title":")" + title +
               R"(","createdAt":1,"updatedAt":2,"messageCount":1,"messages":[)" + messages.join(',') + "]}";
    };
    // 300 messages, two in three holding "needle" followed by an escaped newline, with times i %
    // 40. There are 200 such messages, so the 200 kept matches all fall at equal times.
    QByteArrayList many;
    for (int i = 0; i < 300; ++i)
        many << message(i % 40, i % 3 ? "part of a long answer that runs over buffers needle\\n" : "x");

    struct Case {
        const char* name;
        QByteArray bytes;
        Reader::Outcome outcome;
        std::vector<qint64> needleAt; // the messages that hold "needle"
    } cases[] = {
        {"matches at the edges of a text and next to escapes",
         file({message(1, "needle"), message(2, "x NeEdLe"), message(3, "\\needle"), message(4, "\\\\needle"),
               message(5, "nee\\u0064le"), message(6, "ne\\nedle"), message(7, "needl"), message(8, "")}),
         Reader::Outcome::readable,
         {0, 1, 3, 4}},
        {"the query only in other members",
         file({message(1, "x", R"(,"agentName":"needle","extra":{"text":"needle"})"),
               QByteArray(message(2, "needle")).replace("\"role\":\"user\"", "\"role\":\"system\"")},
              "needle"),
         Reader::Outcome::readable,
         {}},
        {"a text given twice: the last one counts",
         file({message(1, "needle", R"(,"text":"other")"), message(2, "other", R"(,"text":"a needle")")}),
         Reader::Outcome::readable,
         {1}},
        {"letters whose lower case is ASCII",
         file({message(1, "\xC4\xB0stanbul"),
               message(2, "\xE2\x84\xAA"
                          "elvin"),
               message(3, "\\u00e9t\\u00E9")}),
         Reader::Outcome::readable,
         {}},
        {"more matches than are kept, over many buffers", file(many), Reader::Outcome::readable, {}},
        {"an unknown role",
         file({QByteArray(message(1, "needle")).replace("\"user\"", "\"robot\"")}),
         Reader::Outcome::unreadable,
         {}},
        {"a number with thousands of digits",
         file({message(1, "needle", ",\"x\":1." + QByteArray(5000, '0'))}),
         Reader::Outcome::undecided,
         {}},
    };
    const QString id = "s_r_1";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::writeFile(fileOf(id), c.bytes));
        // The empty query gives no matches. "i", "k" and "é" exercise letters whose raw bytes
        // differ from their lower case.
        for (const QString query : {"needle", "i", "k", "é", ""}) {
            SCOPED_TRACE(query.toStdString());
            // Two readers agree when the header's project name, title and message count match, and
            // when each match has the same index, time and objectBegin to objectEnd byte range.
            const auto same = [&](const Reader& a, const Reader& b) {
                const auto key = [](const Reader& r) {
                    QStringList out{r.header().projectName, r.header().title, QString::number(r.header().messages)};
                    for (const Reader::Match& m : r.matches())
                        out << QString("%1@%2:%3-%4").arg(m.index).arg(m.ts).arg(m.objectBegin).arg(m.objectEnd);
                    return out;
                };
                EXPECT_EQ(key(a), key(b));
            };
            Reader whole, placed;
            whole.setQuery(query, 200);
            placed.setQuery(query, 200);
            ASSERT_EQ(whole.read(c.bytes.constData(), size_t(c.bytes.size()), id), c.outcome);
            std::vector<uint32_t> hits;
            // placed is given the places of the raw query bytes in the whole file. These include
            // places in keys, the title and escaped text, which the reader has to sort out itself.
            HistoryBytes::findAll(c.bytes.constData(), size_t(c.bytes.size()), query.toUtf8(), hits);
            ASSERT_EQ(placed.read(c.bytes.constData(), size_t(c.bytes.size()), id, &hits), c.outcome);
            same(whole, placed);
            for (const size_t buffer : {size_t(16), size_t(61), size_t(256) << 10}) {
                SCOPED_TRACE(buffer);
                QFile f(fileOf(id));
                ASSERT_TRUE(f.open(QIODevice::ReadOnly));
                Reader streamed;
                streamed.setQuery(query, 200);
                // Reads from the open file's descriptor through each buffer size, and must give
                // the same outcome and the same key as reading the bytes whole.
                ASSERT_EQ(streamed.read(f.handle(), id, buffer), c.outcome);
                same(whole, streamed);
            }
            // The list of 300 messages is left out, since it keeps only 200 of its matches, which
            // are ordered by time and tie-break rather than by index.
            if (query == "needle" && c.outcome == Reader::Outcome::readable && c.bytes != file(many)) {
                std::vector<qint64> at;
                for (const Reader::Match& m : whole.matches())
                    at.push_back(m.index);
                EXPECT_EQ(at, c.needleAt);
            }
        }
    }
}
