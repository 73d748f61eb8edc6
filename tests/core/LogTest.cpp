/*
 * Tests the JSON-lines log. Log::formatLine turns an event name, fields and a timestamp into one
 * compact line, and a Log opened on a path appends such lines through record, with drain called
 * before anything is checked. The tests cover key order, fields that JSON cannot hold, appends
 * from several runs and threads, and a log file that cannot be opened.
 */
#include "Log.h"
#include "AppPaths.h"
#include "TempEnv.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSize>

#include <limits>
#include <thread>
#include <vector>

using namespace tv;

class LogTest : public test::TempEnv {};

TEST_F(LogTest, LineFormIsCompactWithSortedKeys) {
    const QString line = Log::formatLine("history.delete", {{"id", "abc"}}, "2025-03-01T08:15:30Z");
    // Keys come out sorted, so the caller's "id" lands between "evt" and "t".
    EXPECT_EQ(line, R"({"evt":"history.delete","id":"abc","t":"2025-03-01T08:15:30Z"})");
    EXPECT_EQ(Log::formatLine("x.y", {}, "T"), R"({"evt":"x.y","t":"T"})");
    // A caller's "t" and "evt" are replaced.
    EXPECT_EQ(Log::formatLine("x.y", {{"t", "mine"}, {"evt", "no"}, {"n", 3}}, "T"), R"({"evt":"x.y","n":3,"t":"T"})");
}

// A field that JSON cannot hold is never written as a null or a guess: the line keeps the name.
TEST_F(LogTest, FieldsThatJsonCannotHoldGiveTheNameOnlyLine) {
    // The fallback line keeps only "evt": no "t", and even the valid "scope" field is dropped.
    const QString nameOnly = R"({"evt":"memory.set"})";
    struct Row {
        const char* what;
        QVariant value;
    };
    const Row rows[] = {
        {"not a number", std::numeric_limits<double>::quiet_NaN()},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"a value of another kind", QVariant::fromValue(QSize(1, 2))},
        {"an empty value", QVariant()},
        {"text with half a surrogate pair", QString(QChar(0xD800)) + "x"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // A single bad field among good ones is enough to reduce the whole line to the name-only
        // form.
        EXPECT_EQ(Log::formatLine("memory.set", {{"scope", "global"}, {"bad", r.value}}, "T"), nameOnly);
    }
    EXPECT_EQ(Log::formatLine("memory.set", {{"scope", "global"}, {"len", qint64(3)}, {"ok", true}}, "T"),
              R"({"evt":"memory.set","len":3,"ok":true,"scope":"global","t":"T"})");
}

TEST_F(LogTest, AppendsAcrossRunsAndThreadsWithoutLosingLines) {
    const QString path = AppPaths::logFile();
    {
        // Closing the first Log before opening the second checks that a new run appends to the
        // file rather than truncating it.
        Log first(path);
        first.record("run.one", {{"k", "v"}});
    }
    {
        Log log(path);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&log, t] {
                // 8 threads write 200 padded lines each, so interleaved writes would split lines
                // and fail the JSON parse below.
                for (int i = 0; i < 200; ++i)
                    log.record("thread.line", {{"thread", t}, {"i", i}, {"pad", QString(50, QChar('a' + t))}});
            });
        for (auto& th : threads)
            th.join();
        log.drain();
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    // 1 line from the first run, plus 1600 from the threads, plus the empty piece after the final
    // line feed, gives 1602.
    ASSERT_EQ(lines.size(), 1 + 8 * 200 + 1); // last element is after the final line feed
    EXPECT_TRUE(lines.last().isEmpty());
    EXPECT_TRUE(lines.first().contains("run.one"));
    const QRegularExpression iso("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$");
    // The final empty piece is skipped; every other piece must be a whole JSON object.
    for (int i = 0; i + 1 < lines.size(); ++i) {
        QJsonParseError err;
        const QJsonObject o = QJsonDocument::fromJson(lines[i], &err).object();
        ASSERT_EQ(err.error, QJsonParseError::NoError) << lines[i].constData();
        EXPECT_TRUE(iso.match(o["t"].toString()).hasMatch());
    }
}

TEST_F(LogTest, UnwritableLogFolderFailsNothing) {
    // A regular file where the folder should be: root cannot be stopped by permissions.
    ASSERT_TRUE(test::writeFile(appData() + "/blocked", "x"));
    // The parent of this path is a regular file, so the log cannot be opened; record and drain
    // must still return normally.
    Log log(appData() + "/blocked/tessarvelon.log");
    log.record("still.fine");
    log.drain();
    SUCCEED();
}
