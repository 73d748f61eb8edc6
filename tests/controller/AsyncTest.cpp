#include "CancelToken.h"
#include "FakeDesktopService.h"
#include "Latch.h"
#include "LogCapture.h"
#include "OffMain.h"
#include "TaskGroup.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QThread>

#include <stdexcept>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

using namespace tv;
using namespace std::chrono_literals;

namespace {

// Something that can be stopped, as a provider stream or a child process is.
class FakeHandle : public QObject {
public:
    int cancels = 0;
    void cancel() { ++cancels; }
};

} // namespace

TEST(CancelToken, StopReachesWhatIsRegisteredExactlyOnce) {
    auto token = CancelToken::create();
    QStringList calls;
    auto first = token->onCancel([&] { calls << "first"; });
    auto dropped = token->onCancel([&] { calls << "dropped"; });
    auto second = token->onCancel([&] { calls << "second"; });
    FakeHandle live;
    auto* gone = new FakeHandle;
    auto liveReg = token->cancels(&live);
    auto goneReg = token->cancels(gone);
    delete gone; // the awaited object may be gone by the time of the stop

    dropped.reset(); // the work finished waiting on it
    EXPECT_FALSE(token->isCancelled());
    token->cancel();
    token->cancel();
    EXPECT_TRUE(token->isCancelled());
    EXPECT_EQ(calls, QStringList({"first", "second"}));
    EXPECT_EQ(live.cancels, 1);

    // Registering on a stopped token stops the new work at once.
    auto late = token->onCancel([&] { calls << "late"; });
    EXPECT_EQ(calls.last(), "late");
}

// A registration that touched its token after the token is gone would crash here, or be
// reported by the sanitizer run (scripts/test --sanitize).
TEST(CancelToken, RegistrationOutlivingItsTokenIsHarmless) {
    CancelToken::Registration reg;
    {
        auto token = CancelToken::create();
        reg = token->onCancel([] {});
    }
    reg.reset();
    SUCCEED();
}

TEST(CancelToken, SleepEndsEarlyOnlyWhenStopped) {
    struct Row {
        const char* name;
        int cancelAfterMs; // -1: never, 0: before the sleep starts
        bool expectFull;
    };
    const Row rows[] = {{"undisturbed", -1, true}, {"stopped midway", 50, false}, {"stopped before", 0, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto token = CancelToken::create();
        if (r.cancelAfterMs == 0)
            token->cancel();
        else if (r.cancelAfterMs > 0)
            QTimer::singleShot(r.cancelAfterMs, [token] { token->cancel(); });
        // A timer due before a full sleep would end: timers fire in the order they are due, so it
        // has fired once the sleep is over, unless the sleep was cut short.
        QObject scope;
        bool earlierFired = false;
        QTimer::singleShot(140ms, Qt::PreciseTimer, &scope, [&] { earlierFired = true; });
        // A stopped sleep is one no test run would see the end of.
        const std::chrono::milliseconds wait = r.expectFull ? 150ms : std::chrono::milliseconds(2 * test::kWaitMs);
        const bool full = QCoro::waitFor(sleepUnlessCancelled(wait, token));
        EXPECT_EQ(full, r.expectFull);
        if (r.expectFull) {
            EXPECT_TRUE(earlierFired) << "the sleep ended early";
        }
    }
}

TEST(Latch, WaitersResumeFromTheEventLoopNotInsideOpen) {
    Latch latch;
    QStringList trace;
    auto waiter = [&]() -> QCoro::Task<> {
        co_await latch.wait();
        trace << "resumed";
    };
    waiter();
    latch.open();
    trace << "open returned";
    ASSERT_TRUE(test::waitFor([&] { return trace.size() == 2; }));
    EXPECT_EQ(trace, QStringList({"open returned", "resumed"}));
    // Waiting on an open latch does not block.
    QCoro::waitFor(latch.wait());
}

TEST(TaskGroup, SpawnStartsAfterTheCurrentCallAndCountsUntilDone) {
    TaskGroup group;
    QStringList trace;
    Latch gate;
    group.spawn([&]() -> QCoro::Task<> {
        trace << "a starts";
        co_await gate.wait();
        trace << "a ends";
    });
    group.spawn([&]() -> QCoro::Task<> {
        trace << "b runs";
        co_return;
    });
    group.spawn([&]() -> QCoro::Task<> {
        trace << "c throws";
        throw std::runtime_error("boom");
        co_return;
    });
    trace << "spawn returned";
    EXPECT_EQ(group.live(), 3);

    ASSERT_TRUE(test::waitFor([&] { return group.live() == 1; }));
    EXPECT_EQ(trace, QStringList({"spawn returned", "a starts", "b runs", "c throws"}));

    bool drained = false;
    auto waitDrained = [&]() -> QCoro::Task<> {
        co_await group.drained();
        drained = true;
    };
    waitDrained();
    test::drainEvents();
    EXPECT_FALSE(drained);
    gate.open();
    ASSERT_TRUE(test::waitFor([&] { return drained; }));
    EXPECT_EQ(group.live(), 0);
    EXPECT_EQ(trace.last(), "a ends");
}

TEST(TaskGroup, CancellableTaskSeesItsStopAndIsMarkedFinished) {
    TaskGroup group;
    bool sawStop = false;
    auto body = [&](CancelTokenPtr token) -> QCoro::Task<> {
        const bool full = co_await sleepUnlessCancelled(10s, token);
        sawStop = !full && token->isCancelled();
    };
    TaskHandlePtr one = group.spawnCancellable(body);
    TaskHandlePtr two = group.spawnCancellable(body);
    EXPECT_FALSE(one->isFinished());
    test::drainEvents(); // both have started and sleep
    one->cancel();
    ASSERT_TRUE(test::waitFor([&] { return one->isFinished(); }));
    EXPECT_TRUE(sawStop);
    EXPECT_FALSE(two->isFinished());
    EXPECT_EQ(group.live(), 1);

    group.cancelAll();
    QCoro::waitFor(two->waitFinished());
    EXPECT_TRUE(two->isCancelled());
    EXPECT_EQ(group.live(), 0);
    one->cancel(); // harmless on a finished handle
}

TEST(TaskGroup, HandleStoppedBeforeItsWorkStartsStillFinishes) {
    TaskGroup group;
    bool ran = false;
    TaskHandlePtr h = group.spawnCancellable([&](CancelTokenPtr token) -> QCoro::Task<> {
        ran = true;
        EXPECT_TRUE(token->isCancelled());
        co_return;
    });
    h->cancel();
    QCoro::waitFor(h->waitFinished());
    EXPECT_TRUE(ran);
}

// Work a caller awaits: it starts inside the call, counts until it ends, is stopped by
// cancelAll, and its caller's wait ends even when the group is gone by then.
TEST(TaskGroup, TrackedWorkStartsAtOnceAndItsCallerOutlivesTheGroup) {
    auto group = std::make_unique<TaskGroup>();
    QStringList trace;
    auto work = group->track([&](CancelTokenPtr token) -> QCoro::Task<QString> {
        trace << "starts";
        const bool full = co_await sleepUnlessCancelled(10s, token);
        trace << (full ? "slept" : "stopped");
        co_return QStringLiteral("value");
    });
    EXPECT_EQ(trace, QStringList({"starts"}));
    EXPECT_EQ(group->live(), 1);
    group->cancelAll();
    QCoro::waitFor(group->drained());
    EXPECT_EQ(trace, QStringList({"starts", "stopped"}));
    group.reset();
    EXPECT_EQ(QCoro::waitFor(std::move(work)), QStringLiteral("value"));

    // A closed group starts no new work: the caller gets an empty value at once. Hand-offs
    // (a message for the history) still go through.
    TaskGroup closed;
    closed.close();
    bool ran = false;
    auto none = closed.track([&](CancelTokenPtr) -> QCoro::Task<QString> {
        ran = true;
        co_return QStringLiteral("never");
    });
    EXPECT_TRUE(QCoro::waitFor(std::move(none)).isEmpty());
    TaskHandlePtr handle = closed.spawnCancellable([&](CancelTokenPtr) -> QCoro::Task<> {
        ran = true;
        co_return;
    });
    EXPECT_TRUE(handle->isFinished());
    test::drainEvents();
    EXPECT_FALSE(ran);
    EXPECT_EQ(closed.live(), 0);
    bool handedOff = false;
    closed.spawn([&]() -> QCoro::Task<> {
        handedOff = true;
        co_return;
    });
    QCoro::waitFor(closed.drained());
    EXPECT_TRUE(handedOff);
}

TEST(OffMain, RunsElsewhereAndResumesOnTheCallingThread) {
    QThread* const main = QThread::currentThread();
    QThread* workThread = nullptr;
    QThread* resumedOn = nullptr;
    auto task = [&]() -> QCoro::Task<int> {
        auto job = [&workThread] {
            workThread = QThread::currentThread();
            return 41 + 1;
        };
        const int v = co_await offMain(std::move(job));
        resumedOn = QThread::currentThread();
        co_return v;
    };
    EXPECT_EQ(QCoro::waitFor(task()), 42);
    EXPECT_NE(workThread, main);
    EXPECT_EQ(resumedOn, main);

    // A closure without a value works the same way.
    bool done = false;
    QCoro::waitFor(offMain([&done] { done = true; }));
    EXPECT_TRUE(done);
}

TEST(DesktopService, OnlyWebAddressesReachTheBrowser) {
    struct Row {
        const char* url;
        bool opened;
    };
    const Row rows[] = {
        {"https://example.org/login?code=1", true},
        {"http://127.0.0.1:5173/", true},
        {"HTTPS://Example.org", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.org/", false},
        {"http://", false},
        {"x-open-me:run", false},
    };
    for (const Row& r : rows) {
        test::FakeDesktopService desktop;
        EXPECT_EQ(desktop.openInBrowser(QUrl(QString::fromUtf8(r.url))), r.opened) << r.url;
        EXPECT_EQ(desktop.opened.size(), r.opened ? 1 : 0) << r.url;
    }
    test::FakeDesktopService desktop;
    EXPECT_FALSE(desktop.openFile(QStringLiteral("relative/index.html")));
    EXPECT_TRUE(desktop.opened.isEmpty());
    EXPECT_TRUE(desktop.openFile(QStringLiteral("/tmp/p/index.html")));
    EXPECT_EQ(desktop.opened, QList<QUrl>({QUrl::fromLocalFile("/tmp/p/index.html")}));
}

TEST(DesktopService, MessageLinksOpenOnlyWebAndMailAddresses) {
    struct Row {
        const char* url;
        bool opened;
    };
    const Row rows[] = {
        {"https://example.org/a", true},
        {"http://example.org", true},
        {"mailto:someone@example.org", true},
        {"MAILTO:x@y.org", true},
        {"mailto:", false},
        {"file:///home/me/.ssh/id_rsa", false},
        {"javascript:alert(1)", false},
        {"data:text/html,<b>x</b>", false},
        {"x-open-me:run", false},
    };
    for (const Row& r : rows) {
        test::FakeDesktopService desktop;
        EXPECT_EQ(desktop.openLink(QUrl(QString::fromUtf8(r.url))), r.opened) << r.url;
        EXPECT_EQ(desktop.opened.size(), r.opened ? 1 : 0) << r.url;
    }
}

// What could not be opened is logged, a web address only as far as where it leads: its user part
// and query may carry a token.
TEST(DesktopService, AFailedOpenIsLoggedWithoutWhatTheAddressCarries) {
    test::FakeDesktopService desktop;
    desktop.opensFail = true;
    test::LogCapture log;
    EXPECT_TRUE(desktop.openInBrowser(QUrl(QStringLiteral("https://me:pw@example.org/cb?token=abc#top"))));
    EXPECT_TRUE(desktop.openLink(QUrl(QStringLiteral("mailto:a@example.org?subject=key"))));
    std::optional<bool> opened, shown, relative;
    EXPECT_TRUE(desktop.openFile(QStringLiteral("/tmp/p/index.html"), [&](bool ok) { opened = ok; }));
    desktop.reveal(QStringLiteral("/tmp/p"), [&](bool ok) { shown = ok; });
    desktop.reveal(QStringLiteral("p"), [&](bool ok) { relative = ok; });
    EXPECT_EQ(opened, std::optional<bool>(false));
    EXPECT_EQ(shown, std::optional<bool>(false));
    EXPECT_EQ(relative, std::optional<bool>(false));
    EXPECT_EQ(desktop.revealed, QStringList{QStringLiteral("/tmp/p")});

    QStringList logged;
    for (const QJsonObject& e : log.events(QStringLiteral("desktop.open.failed")))
        logged << e.value(QStringLiteral("what")).toString() + QLatin1Char(' ') +
                      e.value(QStringLiteral("target")).toString();
    EXPECT_EQ(logged, (QStringList{QStringLiteral("browser https://example.org/cb"),
                                   QStringLiteral("link mailto:a@example.org"),
                                   QStringLiteral("file /tmp/p/index.html"), QStringLiteral("reveal /tmp/p")}));

    log.clear();
    desktop.opensFail = false;
    EXPECT_TRUE(desktop.openInBrowser(QUrl(QStringLiteral("https://example.org/"))));
    desktop.openFile(QStringLiteral("/tmp/p/index.html"), [&](bool ok) { opened = ok; });
    desktop.reveal(QStringLiteral("/tmp/p"), [&](bool ok) { shown = ok; });
    EXPECT_EQ(opened, std::optional<bool>(true));
    EXPECT_EQ(shown, std::optional<bool>(true));
    EXPECT_TRUE(log.events().isEmpty());
}
