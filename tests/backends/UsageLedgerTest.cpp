/*
 * Tests the pricing table, the ledger's sums and strict JSON decoding, the date keys that
 * CostStore files usage under, and CostStore's saving and loading of usage.json in the temporary
 * app data folder of TempEnv. EventCapture replaces the Qt message handler to collect log lines of
 * one category, so a test can check that a damaged file is reported exactly once. decode and
 * ledgerOfDays build ledgers from JSON text or from numbered day keys. Every CostStore case goes
 * through CostStore's static functions, which all act on the same usage.json under appData().
 */
#include "UsageLedger.h"
#include "AppPaths.h"
#include "CostStore.h"
#include "Pricing.h"
#include "TempEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMutex>

#include <limits>

using namespace tv;
using tv::test::readFile;
using tv::test::writeFile;

namespace {

// Collects the event-log lines mirrored to the "tessarvelon.app" category.
class EventCapture {
public:
    // s_lines is static because a Qt message handler is a plain function with no object to write
    // to. Clearing it drops lines left by an earlier capture.
    EventCapture() {
        s_lines.clear();
        // The previous handler comes back in the destructor. While this capture is installed,
        // messages are not forwarded to it.
        m_previous = qInstallMessageHandler(&EventCapture::handler);
    }
    ~EventCapture() { qInstallMessageHandler(m_previous); }
    QStringList lines() const {
        QMutexLocker lock(&s_mutex);
        return s_lines;
    }

private:
    // The mutex guards s_lines because the handler runs on whichever thread logs.
    static void handler(QtMsgType, const QMessageLogContext& ctx, const QString& msg) {
        if (ctx.category && QByteArray(ctx.category) == "tessarvelon.app") {
            QMutexLocker lock(&s_mutex);
            s_lines << msg;
        }
    }
    static inline QMutex s_mutex;
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

std::optional<UsageLedger> decode(const char* json) {
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    return fromJson<UsageLedger>(doc.object());
}

// Day keys are "2024-" plus the index padded to six digits; for example, i = 7 gives
// "2024-000007". Keys are therefore distinct, and day i holds i input and output tokens, a cost of
// i * 0.5 and the given call count.
UsageLedger ledgerOfDays(int count, qint64 calls) {
    UsageLedger l;
    for (int i = 0; i < count; ++i)
        l.days.insert(QStringLiteral("2024-%1").arg(i, 6, 10, QLatin1Char('0')), DayUsage{i, i, i * 0.5, calls});
    return l;
}

class CostStoreTest : public tv::test::TempEnv {};

} // namespace

// Model names match regardless of case, only the backend's own rows count, and the first matching
// row decides. An empty or unknown model falls back to the backend's default rate.
TEST(Pricing, FirstMatchingRowOfTheBackendWins) {
    struct Row {
        Backend backend;
        const char* model;
        double in;
        double out;
    };
    const Row rows[] = {
        {Backend::claude, "claude-opus-4-8", 5, 25},
        {Backend::claude, "claude-sonnet-4-6", 3, 15},
        {Backend::claude, "claude-haiku-4-5", 1, 5},
        {Backend::claude, "CLAUDE-HAIKU-4-5", 1, 5},
        {Backend::claude, "claude-next", 5, 25},
        {Backend::claude, "", 5, 25},
        {Backend::codex, "gpt-4o-mini", 0.15, 0.6},
        {Backend::codex, "GPT-4O-MINI", 0.15, 0.6},
        {Backend::codex, "o3-mini", 0.15, 0.6}, // "mini" comes before "o3"
        {Backend::codex, "o3-pro", 15, 60},
        {Backend::codex, "o1-preview", 15, 60},
        {Backend::codex, "gpt-4o", 2.5, 10},
        {Backend::codex, "", 2.5, 10},
        {Backend::codex, "sonnet", 2.5, 10}, // another backend's words mean nothing here
        {Backend::deepseek, "deepseek-v4-flash", 0.27, 1.1},
        {Backend::deepseek, "deepseek-v4-pro", 0.55, 2.2},
        {Backend::deepseek, "mini", 0.55, 2.2},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Pricing::rate(r.backend, QString::fromUtf8(r.model)), (Pricing::Rate{r.in, r.out}))
            << toString(r.backend).toStdString() << " " << r.model;

    // Rates are per million tokens, so 1M input at 3 plus 1M output at 15 gives 18.
    EXPECT_DOUBLE_EQ(Pricing::rate(Backend::claude, "claude-sonnet-4-6").cost(1'000'000, 1'000'000), 18.0);
    // 2,000 input tokens at 0.15 per million cost 0.0003, and 500 output tokens at 0.6 per million
    // cost 0.0003.
    EXPECT_DOUBLE_EQ(Pricing::rate(Backend::codex, "gpt-4o-mini").cost(2'000, 500), 0.0003 + 0.0003);
}

TEST(UsageLedger, SumsByPrefixAndOverAllDays) {
    UsageLedger l;
    l.days.insert("2025-02-28", {1, 2, 0.5, 1});
    l.days.insert("2025-03-01", {10, 20, 1.25, 2});
    l.days.insert("2025-03-31", {100, 200, 2.0, 3});
    l.days.insert("2025-04-01", {1000, 2000, 4.0, 4});
    // cost sums the days whose key starts with the prefix. For "2025-03" that is 1.25 + 2.0 =
    // 3.25, and a full day key matches only that day.
    EXPECT_DOUBLE_EQ(l.cost("2025-03"), 3.25);
    EXPECT_DOUBLE_EQ(l.cost("2025-05"), 0);
    EXPECT_DOUBLE_EQ(l.cost("2025-03-31"), 2.0);
    // total adds every field over all days. An empty ledger gives a zero DayUsage.
    EXPECT_EQ(l.total(), (DayUsage{1111, 2222, 7.75, 10}));
    EXPECT_EQ(UsageLedger{}.total(), DayUsage{});
}

TEST(CostStoreKeys, FollowTheGivenTimeZone) {
    // 2025-03-08 01:30 UTC; one hour before midnight of March 1st in UTC+8.
    const QDateTime instant(QDate(2025, 3, 8), QTime(1, 30), QTimeZone::utc());
    // 16:30 UTC on February 28 is 08:30 the same day at UTC-8 but 00:30 on March 1 at UTC+8, so
    // the month keys differ.
    const QDateTime monthEdge(QDate(2025, 2, 28), QTime(16, 30), QTimeZone::utc());
    const QTimeZone west = QTimeZone(-8 * 3600);
    const QTimeZone east = QTimeZone(8 * 3600);
    // 01:30 UTC on March 8 is 17:30 on March 7 at UTC-8 and 09:30 on March 8 at UTC+8.
    EXPECT_EQ(CostStore::dayKey(instant, west), "2025-03-07");
    EXPECT_EQ(CostStore::dayKey(instant, east), "2025-03-08");
    EXPECT_EQ(CostStore::monthKey(monthEdge, west), "2025-02");
    EXPECT_EQ(CostStore::monthKey(monthEdge, east), "2025-03");
    // A year below 1000 is zero-padded to four digits.
    EXPECT_EQ(CostStore::dayKey(QDateTime(QDate(987, 1, 2), QTime(12, 0), QTimeZone::utc()), QTimeZone::utc()),
              "0987-01-02");
}

// Extra fields are accepted. Any of the following rejects the whole ledger: a missing or
// non-object days, a day that is not an object, a missing field, a field of the wrong JSON type, a
// fractional count, or a negative value. All zeros are accepted.
TEST(UsageLedgerJson, DecodingIsStrict) {
    struct Row {
        const char* json;
        bool reads;
    };
    const Row rows[] = {
        {R"({"days":{}})", true},
        {R"({"days":{"2025-03-07":{"input":1,"output":2,"cost":0,"calls":3}}})", true},
        {R"({"days":{"2025-03-07":{"input":1,"output":2,"cost":0.25,"calls":3,"extra":true}}})", true},
        {R"({})", false},
        {R"({"days":[]})", false},
        {R"({"days":null})", false},
        {R"({"days":{"2025-03-07":{"input":1,"output":2,"cost":0.25}}})", false},
        {R"({"days":{"2025-03-07":{"input":1,"output":2,"cost":0.25,"calls":"3"}}})", false},
        {R"({"days":{"2025-03-07":{"input":1.5,"output":2,"cost":0.25,"calls":3}}})", false},
        {R"({"days":{"2025-03-07":{"input":1,"output":2,"cost":"0.25","calls":3}}})", false},
        {R"({"days":{"2025-03-07":{"input":1,"output":2,"cost":0.25,"calls":null}}})", false},
        {R"({"days":{"2025-03-06":{"input":1,"output":2,"cost":0.25,"calls":3},"2025-03-07":7}})", false},
        // Counts and costs are never negative; a damaged file must not lower the month's spending.
        {R"({"days":{"2025-03-07":{"input":-1,"output":2,"cost":0.25,"calls":3}}})", false},
        {R"({"days":{"2025-03-07":{"input":1,"output":-2,"cost":0.25,"calls":3}}})", false},
        {R"({"days":{"2025-03-07":{"input":1,"output":2,"cost":-0.25,"calls":3}}})", false},
        {R"({"days":{"2025-03-07":{"input":1,"output":2,"cost":0.25,"calls":-3}}})", false},
        {R"({"days":{"2025-03-07":{"input":0,"output":0,"cost":0,"calls":0}}})", true},
    };
    for (const Row& r : rows)
        EXPECT_EQ(decode(r.json).has_value(), r.reads) << r.json;
}

// Days of a damaged file whose counts are near the largest integer add up to that largest
// integer, never to a wrapped (negative) total.
TEST(UsageLedger, TotalsStopAtTheLargestCount) {
    // Each 9e18 fits in qint64, but their sum does not. The totals of input and calls stop at
    // kMax, while output adds to 1 + 2 = 3 and cost to 0.5 + 0.25 = 0.75.
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    const char* json =
        R"({"days":{"2025-03-06":{"input":9000000000000000000,"output":1,"cost":0.5,"calls":9000000000000000000},
                                       "2025-03-07":{"input":9000000000000000000,"output":2,"cost":0.25,"calls":9000000000000000000}}})";
    const auto ledger = decode(json);
    ASSERT_TRUE(ledger);
    EXPECT_EQ(ledger->total(), (DayUsage{kMax, 3, 0.75, kMax}));
    // += saturates each field on its own: kMax - 1 plus 5 stops at kMax, while output, cost and
    // calls add as usual.
    DayUsage day{kMax - 1, 0, 0, 0};
    day += DayUsage{5, 7, 0.5, 1};
    EXPECT_EQ(day, (DayUsage{kMax, 7, 0.5, 1}));
}

TEST(UsageLedgerJson, RoundTripsLargeCountsExactly) {
    UsageLedger l;
    // 2^53 + 1, written two ways, is the smallest integer a double cannot hold. Equality after the
    // round trip requires the counts to stay exact through JSON.
    l.days.insert("2025-03-07", {(qint64(1) << 53) + 1, 9'007'199'254'740'993, 12.345, 42});
    const QByteArray bytes = QJsonDocument(toJson(l).toObject()).toJson(QJsonDocument::Compact);
    EXPECT_EQ(fromJson<UsageLedger>(QJsonDocument::fromJson(bytes).object()), l);
}

TEST_F(CostStoreTest, SavesCompactlyAndLoadsBack) {
    // With no file present, load returns an empty ledger and moves nothing aside.
    EXPECT_EQ(CostStore::load(), UsageLedger{});
    EXPECT_FALSE(QFile::exists(appData() + "/usage.json.bad"));

    UsageLedger l;
    l.days.insert("2025-03-07", {120, 45, 0.0012, 2});
    CostStore::save(l);
    const QByteArray bytes = readFile(appData() + "/usage.json");
    // A compact save contains no newline.
    EXPECT_FALSE(bytes.contains('\n')) << bytes.constData();
    EXPECT_EQ(CostStore::load(), l);

    CostStore::save(UsageLedger{});
    // An empty ledger saves as exactly an empty days object.
    EXPECT_EQ(readFile(appData() + "/usage.json"), R"({"days":{}})");
}

TEST_F(CostStoreTest, UnreadableFileIsMovedAsideBeforeAnySave) {
    struct Row {
        const char* name;
        QByteArray content;
    };
    const Row rows[] = {
        {"not JSON", "{\"days\":"},
        {"one bad day", R"({"days":{"2025-03-07":{"input":1,"output":2,"cost":0.5}}})"},
        {"an array", "[]"},
        {"empty", ""},
    };
    const QString file = appData() + "/usage.json";
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh capture per row means the count of one below covers only this row's load.
        EventCapture events;
        ASSERT_TRUE(writeFile(file, r.content));
        // As an older version left it: readable by others.
        ASSERT_TRUE(
            QFile::setPermissions(file, AppPaths::kPrivateFile | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        // An unreadable file loads as an empty ledger, is renamed to usage.json.bad with private
        // permissions, and logs one usage.load.error line.
        EXPECT_EQ(CostStore::load(), UsageLedger{});
        EXPECT_FALSE(QFile::exists(file));
        EXPECT_EQ(readFile(file + ".bad"), r.content);
        // 0x7077 keeps the owner, group and other bits and leaves out Qt's separate user bits. The
        // check therefore shows that group and other read were removed from the moved copy.
        const QFileDevice::Permissions ownerGroupOther(0x7077);
        EXPECT_EQ(QFile::permissions(file + ".bad") & ownerGroupOther, AppPaths::kPrivateFile);
        ASSERT_EQ(events.lines().size(), 1);
        EXPECT_TRUE(events.lines()[0].contains("\"evt\":\"usage.load.error\"")) << events.lines()[0].toStdString();

        // The next save writes a fresh file and leaves the moved copy alone.
        UsageLedger l;
        l.days.insert("2025-03-08", {1, 1, 0.1, 1});
        // This save creates a new usage.json; the .bad copy stays byte for byte as it was.
        CostStore::save(l);
        EXPECT_EQ(CostStore::load(), l);
        EXPECT_EQ(readFile(file + ".bad"), r.content);
        // Removing the fresh file lets the next row start from its own content.
        QFile::remove(file);
    }
}

TEST_F(CostStoreTest, FailedSaveRaisesNothing) {
    // A regular file where the data folder should be: nothing can be written below it.
    const QString blocker = makeDir("blocked") + "/data";
    ASSERT_TRUE(writeFile(blocker, "x"));
    // Points the data root at the regular file, so nothing can be created below it.
    AppPaths::overrideRootForTesting(blocker);
    CostStore::save(ledgerOfDays(2, 1));
    CostStore::saveInBackground(ledgerOfDays(2, 1));
    // Lets the background save finish, so the checks below see its outcome.
    CostStore::waitForSaves();
    EXPECT_EQ(readFile(blocker), "x");
    EXPECT_EQ(CostStore::load(), UsageLedger{});
}

TEST_F(CostStoreTest, QueuedSavesLeaveTheNewestLedger) {
    // A large ledger first, a small one after it: were the saves run side by side, the slow
    // older write would land last.
    const UsageLedger older = ledgerOfDays(20000, 1);
    // Six saves alternate a 20,000-day ledger with a 3-day one. Only saves that run one after
    // another, in the order given, leave the small newest ledger on disk.
    const UsageLedger newer = ledgerOfDays(3, 2);
    for (int i = 0; i < 3; ++i) {
        CostStore::saveInBackground(older);
        CostStore::saveInBackground(newer);
    }
    // Waits for all queued saves before loading.
    CostStore::waitForSaves();
    EXPECT_EQ(CostStore::load(), newer);
}
