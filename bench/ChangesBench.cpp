// The changes page's checkpoint detail on a large change: the longest time the main thread went
// without handling its events, from the click on a timeline row through scrolling to the last
// card, against a QPlainTextEdit that shows the same diff lines and is scrolled the same way. Runs
// offscreen in a temporary home; prints its rows in the format of the workspace table, with the
// same meter over an idle event loop of the same run (what the machine itself adds).
//
// Usage: tessarvelon_bench_ui [--rounds N]

#include "AppController.h"
#include "BenchCommon.h"
#include "ChangesView.h"
#include "CheckpointDetail.h"
#include "DiffBody.h"
#include "FileCard.h"
#include "FileCardData.h"
#include "OffMain.h"
#include "TimelineRow.h"
#include "UiBenchServices.h"
#include "UiContext.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace tv;

namespace {

constexpr int kLines = 20000;

// Source-like lines, numbered so that every line is distinct.
QByteArray lines(int count, int changeEvery, int salt) {
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        out += "  const value" + QByteArray::number(i) + " = compute(" + QByteArray::number(i * 7 % 1000) + ");";
        if (changeEvery > 0 && i % changeEvery == 0)
            out += " // edited " + QByteArray::number(salt);
        out += '\n';
    }
    return out;
}

bool write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

void runFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Scrolls a bar down one page at a time, a frame's worth of events after each step, until it is
// at the end and `done` holds.
bool scrollThrough(QScrollBar* bar, const std::function<bool()>& done) {
    QElapsedTimer guard;
    guard.start();
    while (guard.elapsed() < 120000) {
        runFor(16);
        if (bar->value() >= bar->maximum() && done())
            return true;
        bar->setValue(bar->value() + bar->pageStep());
    }
    return false;
}

struct Result {
    bool ok = false;
    QString failure;
    double ours = 0; // longest stall, opening and scrolling through (worst round)
    double reference = 0;
    double idle = 0;
};

// One checkpoint that edits every hundredth line of `files` files of 20,000 lines each.
Result runCase(const QString& root, AppController& app, ui::UiContext& uictx, int files, int rounds) {
    Result r;
    const QString project = root + QStringLiteral("/project-%1").arg(files);
    auto path = [&](int i) { return project + QStringLiteral("/src/big-%1.js").arg(i, 2, 10, QLatin1Char('0')); };
    for (int i = 0; i < files; ++i)
        write(path(i), lines(kLines, 0, i));
    const auto before = SnapshotStore::snapshot(project, QStringLiteral("Before"), 1'700'000'000);
    for (int i = 0; i < files; ++i)
        write(path(i), lines(kLines, 100, 100 + i));
    const auto after = SnapshotStore::snapshot(project, QStringLiteral("After"), 1'700'000'100);
    if (!before || !after) {
        r.failure = QStringLiteral("could not make the checkpoints");
        return r;
    }

    QWidget window;
    window.resize(1440, 900);
    auto* page = new ui::ChangesView(app, uictx, &window);
    page->resize(window.size());
    uictx.attach(&window);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        r.failure = QStringLiteral("the window was not shown");
        delete page;
        return r;
    }
    app.setProject(QUrl::fromLocalFile(project));

    auto rowOf = [&](const QString& id) {
        return page->findChild<ui::TimelineRow*>(QStringLiteral("changes.row.") + id);
    };
    auto* detail = page->findChild<ui::CheckpointDetail*>();
    auto* bar = page->findChild<QScrollArea*>(QStringLiteral("changes.cards"))->verticalScrollBar();
    auto loadedAll = [&](const QString& id) {
        return page->loadedId() == id && !page->loading() && detail->cards().size() == page->cards().size();
    };
    auto isLoaded = [&](const QString& id) { return page->loadedId() == id && !page->loading(); };
    if (!bench::waitUntil([&] { return rowOf(after->id) && isLoaded(after->id); })) {
        r.failure = QStringLiteral("the page did not load");
        delete page;
        return r;
    }

    // The same diff lines in one stock text view, for the reference.
    QString text;
    for (const FileCardData& card : page->cards()) {
        text += card.path + QLatin1Char('\n');
        for (const DiffLine& line : card.lines)
            text += DiffBody::marker(line.kind) + QLatin1Char(' ') + line.text + QLatin1Char('\n');
    }

    bench::StallMeter stalls;
    std::vector<double> ours, refs, lengths;
    for (int round = 0; round <= rounds; ++round) {
        // From the other checkpoint, so that every round makes the cards anew.
        QTest::mouseClick(rowOf(before->id), Qt::LeftButton);
        bench::waitUntil([&] { return isLoaded(before->id); });
        runFor(50);

        QElapsedTimer length;
        length.start();
        stalls.start();
        QTest::mouseClick(rowOf(after->id), Qt::LeftButton);
        const bool shown = bench::waitUntil([&] { return isLoaded(after->id) && !detail->cards().isEmpty(); }) &&
                           scrollThrough(bar, [&] { return loadedAll(after->id); });
        const double stall = stalls.stop();
        if (!shown) {
            r.failure = QStringLiteral("the cards were not all shown (loaded %1, loading %2, cards %3 of %4)")
                            .arg(page->loadedId().value_or(QString()))
                            .arg(page->loading())
                            .arg(detail->cards().size())
                            .arg(page->cards().size());
            delete page;
            return r;
        }
        const double ms = static_cast<double>(length.nsecsElapsed()) / 1e6;

        // Reference: a plain text view in the same window, filled and scrolled through likewise.
        auto* plain = new QPlainTextEdit(&window);
        plain->setReadOnly(true);
        plain->setGeometry(251, 60, window.width() - 251, window.height() - 60);
        plain->show();
        runFor(50);
        stalls.start();
        plain->setPlainText(text);
        scrollThrough(plain->verticalScrollBar(), [] { return true; });
        const double ref = stalls.stop();
        delete plain;

        if (round > 0) { // the first round warms the caches
            ours.push_back(stall);
            refs.push_back(ref);
            lengths.push_back(ms);
        }
    }
    // The same meter over an idle event loop as long as one round of ours.
    stalls.start();
    runFor(static_cast<int>(bench::median(lengths)));
    r.idle = stalls.stop();
    r.ours = *std::max_element(ours.begin(), ours.end());
    r.reference = *std::max_element(refs.begin(), refs.end());
    r.ok = true;
    delete page;
    return r;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/tessarvelon-bench-ui-XXXXXX"));
    // Nothing of the user's own home is read or written.
    qputenv("HOME", tmp.path().toUtf8());
    qputenv("XDG_DATA_HOME", (tmp.path() + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (tmp.path() + QStringLiteral("/.config")).toUtf8());
    QApplication qapp(argc, argv);
    const int rounds = bench::roundsArg(argc, argv, 5);

    bench::UiBenchServices env(tmp.path());
    AppController app(env.services);
    ui::UiContext uictx;
    uictx.setLang(Lang::en);

    std::printf("\n%-46s %-34s %11s  %-22s %11s %7s  %-14s %s\n", "operation", "fixture", "ours (ms)", "reference",
                "ref (ms)", "ratio", "target", "idle loop (ms)");
    std::printf("%s\n", QByteArray(158, '-').constData());
    int failed = 0;
    for (int files : {2, 20}) {
        const Result r = runCase(tmp.path(), app, uictx, files, rounds);
        if (!r.ok) {
            std::fprintf(stderr, "bench: %d files: %s\n", files, qPrintable(r.failure));
            ++failed;
            continue;
        }
        const QByteArray fixture = QByteArray::number(files) + " files x 20,000 lines, 1% changed";
        std::printf("%-46s %-34s %11.1f  %-22s %11.1f %6.2fx  %-14s %.1f\n",
                    "checkpoint detail: longest stall, open+scroll", fixture.constData(), r.ours,
                    "QPlainTextEdit, same", r.reference, r.ours / r.reference,
                    r.ours <= 50.0 ? "<= 50 ms met" : "<= 50 ms MISSED", r.idle);
    }
    std::fflush(stdout);
    waitForBackgroundWork();
    return failed ? 1 : 0;
}
