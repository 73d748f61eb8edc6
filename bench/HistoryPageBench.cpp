// The history page on a day's history of 1,000 conversations: the main thread's processor time
// of a search typed into the page, from the edit to the hits built, laid out and painted, for
// the first search of a page and for each later one that replaces 200 hits with 200 others;
// beside it, the store's own search of the same text. Prints its rows in the format of the
// workspace table, with the jitter of an idle event loop of the same run.
//
// Usage: tessarvelon_history_page_bench [--rounds N]

#include "AppController.h"
#include "BenchCommon.h"
#include "Conversation.h"
#include "HistoryStore.h"
#include "HistoryView.h"
#include "UiBenchServices.h"
#include "UiContext.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace tv;

namespace {

constexpr int kConversations = 1000;
constexpr int kMessages = 24;
const char* const kQueries[] = {"alpha", "beta", "gamma", "delta"};

const char* const kWords[] = {"the",   "page",   "button", "style", "colour", "index.html", "works",  "now",
                              "a",     "list",   "of",     "items", "with",   "**bold**",   "`code`", "页面",
                              "按钮",  "样式",   "✅",      "🎉",     "and",    "then",       "review", "passed",
                              "fixed", "layout", "dark",   "mode",  "header"};

QString messageText(QRandomGenerator& rng, int index) {
    QString out = QString::fromLatin1(kQueries[index % 4]) + QLatin1Char(' ');
    const int bytes = 200 + int(rng.bounded(1300));
    while (out.size() < bytes) {
        out += QString::fromUtf8(kWords[rng.bounded(quint32(std::size(kWords)))]);
        out += rng.bounded(12) == 0 ? QLatin1Char('\n') : QLatin1Char(' ');
    }
    return out;
}

// A day's conversations as files of the store's own form.
bool writeHistory(const QString& dir) {
    QRandomGenerator rng(11);
    const qint64 t0 = 1'750'000'000'000;
    for (int c = 0; c < kConversations; ++c) {
        Session s;
        s.createdAt = t0 + qint64(c) * 60'000;
        s.id = HistoryStore::genId(s.createdAt, quint32(c + 1));
        s.projectCwd = QStringLiteral("/home/u/project%1").arg(c % 7);
        s.projectName = QStringLiteral("project%1").arg(c % 7);
        s.mode = c % 2 ? Mode::collab : Mode::solo;
        s.title = QStringLiteral("Make a small page number %1 with a list and a dark mode").arg(c);
        for (int m = 0; m < kMessages; ++m) {
            ChatMessage msg;
            msg.id = QStringLiteral("c%1m%2").arg(c).arg(m);
            msg.n = m + 1;
            msg.role = m % 2 ? Role::claude : Role::user;
            msg.lane = m % 3 ? AgentKind::claude : AgentKind::codex;
            msg.ts = s.createdAt + m * 1000;
            msg.text = messageText(rng, m);
            s.messages << msg;
        }
        s.updatedAt = s.messages.last().ts;
        s.messageCount = kMessages;
        QFile f(dir + QLatin1Char('/') + s.id + QStringLiteral(".json"));
        if (!f.open(QIODevice::WriteOnly) ||
            f.write(QJsonDocument(toJson(s).toObject()).toJson(QJsonDocument::Compact)) < 0)
            return false;
    }
    return true;
}

// Runs the event loop without spinning until `done` holds (checked after each signal of the
// page) or the time is up.
bool waitForPage(ui::HistoryView& page, const std::function<bool()>& done, int timeoutMs = 60000) {
    if (done())
        return true;
    QEventLoop loop;
    QObject::connect(&page, &ui::HistoryView::contentChanged, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

bool showsHitsOf(const ui::HistoryView& page, const QString& query) {
    return page.hits().size() == 200 && page.hits().first().snippet.contains(query, Qt::CaseInsensitive);
}

constexpr int settleMs = 200;

// The main thread's time from the edit to the hits of `query` shown and settled, less what the
// same settling costs idle.
double searchOnPage(ui::HistoryView& page, QLineEdit* field, const QString& query, bool* ok) {
    return bench::mainThreadMs(
        [&] {
            field->setText(query); // pasted: one edit, one search
            *ok = waitForPage(page, [&] { return showsHitsOf(page, query); }) && *ok;
        },
        settleMs);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int rounds = bench::roundsArg(argc, argv, 5);
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tessarvelon-history-page-bench-XXXXXX"));
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("tessarvelon.app=false"));
    const QString dir = home.path() + QStringLiteral("/history");
    QDir().mkpath(dir);
    std::fprintf(stderr, "history page bench: writing %d conversations...\n", kConversations);
    if (!writeHistory(dir)) {
        std::fprintf(stderr, "history page bench: cannot write the history\n");
        return 1;
    }
    bench::UiBenchServices env(home.path());
    AppController controller(env.services);
    ui::UiContext ui;
    ui.setThemeMode(ThemeMode::light);
    QWidget window;
    window.resize(1200, 800);
    ui.attach(&window);
    window.show();
    QCoreApplication::processEvents();

    std::vector<double> firsts, laters, store;
    bool ok = true;
    for (int round = 0; round <= rounds; ++round) {
        auto* page = new ui::HistoryView(controller, ui, {}, &window);
        page->setGeometry(window.rect());
        page->show();
        waitForPage(*page, [&] { return !page->metas().isEmpty(); });
        bench::idleFor(settleMs);
        auto* field = page->findChild<QLineEdit*>(QStringLiteral("history.search"));
        for (int k = 0; k < 3; ++k) {
            const QString query = QString::fromLatin1(kQueries[(round + k) % 4]);
            const double v = searchOnPage(*page, field, query, &ok);
            if (round == 0)
                continue; // the first round warms the file cache and the fonts
            (k == 0 ? firsts : laters).push_back(v);
        }
        delete page;
        if (round == 0)
            continue;
        QElapsedTimer t;
        t.start();
        const QList<SearchHit> hits = env.history.search(QString::fromLatin1(kQueries[round % 4])).result();
        store.push_back(double(t.nsecsElapsed()) / 1e6);
        ok = ok && hits.size() == 200;
    }
    const double jitter = bench::idleJitterMs(1000);

    const QString fixture =
        QStringLiteral("%1 conversations, %2 msgs").arg(kConversations).arg(kConversations * kMessages);
    const char* head = "\n%-46s %-32s %11s  %-30s %11s %7s  %s\n";
    const char* line = "%-46s %-32s %8.1f ms  %-30s %8.1f ms %7.1f  %s\n";
    std::printf(head, "operation", "fixture", "ours", "reference", "ref", "jitter", "target");
    std::printf("%s\n", QByteArray(160, '-').constData());
    auto verdict = [](const std::vector<double>& v) {
        const double worst = v.empty() ? -1 : *std::max_element(v.begin(), v.end());
        return QByteArray("<= 100 ms") + (worst >= 0 && worst <= 100 ? " met" : " MISSED") + " (worst " +
               QByteArray::number(worst, 'f', 1) + " ms)";
    };
    const double storeMs = bench::median(store);
    std::printf(line, "history page: first search, main thread", qPrintable(fixture), bench::median(firsts),
                "the store's own search", storeMs, jitter, verdict(firsts).constData());
    std::printf(line, "history page: 200 hits replaced, main thread", qPrintable(fixture), bench::median(laters),
                "the store's own search", storeMs, jitter, verdict(laters).constData());
    std::printf("(200 hits each; the store searches on its own threads; jitter: the longest extra wait of an idle "
                "event loop in this run, ms)%s\n",
                ok ? "" : " WRONG: a search did not show its 200 hits");
    std::fflush(stdout);
    return ok ? 0 : 1;
}
