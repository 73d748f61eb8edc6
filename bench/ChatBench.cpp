// The chat page against stock widgets: opening a resumed conversation of 1,000 messages (mixed
// lengths, Markdown), built and painted, against a QListView; the longest main-thread stall while
// the conversation grows by one message; a long answer re-posted while expanded and expanded by
// its button, against a QPlainTextEdit; and the resident memory once every row of the long
// conversation is built, against a QListView (each in a fresh process). Prints its rows in the
// format of the workspace table, with the jitter of an idle event loop of the same run.

#include "AgentPanelView.h"
#include "AppController.h"
#include "BenchCommon.h"
#include "ChatView.h"
#include "Conversation.h"
#include "ConversationView.h"
#include "IconButton.h"
#include "MessageRow.h"
#include "SelectableText.h"
#include "UiBenchServices.h"
#include "UiContext.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace tv;

namespace {

// Mixed lengths with inline Markdown: short replies, paragraphs, a few long collapsed answers.
QString messageText(int i) {
    switch (i % 7) {
    case 0: return QStringLiteral("Okay, **do it** now (%1).").arg(i);
    case 1:
        return QStringLiteral(
            "Plan:\n1. Make `index.html`\n2. Add *a little* style\n3. Check it in [the browser](https://example.org)");
    case 2:
        return QString(QStringLiteral("A paragraph with **bold**, _emphasis_ and `code` that wraps over a few lines. "))
            .repeated(4);
    case 3: return QString(QStringLiteral("line of a long answer with `code`\n")).repeated(40);
    case 4: return QStringLiteral("✅ Pass — looks good.");
    case 5: return QString(QStringLiteral("词语和句子，")).repeated(30);
    default: return QStringLiteral("📄 Wrote 1 file(s): index.html");
    }
}

Session seededSession(const QString& cwd, int count) {
    Session s;
    s.id = QStringLiteral("bench");
    s.projectCwd = cwd;
    s.projectName = QStringLiteral("bench");
    s.title = QStringLiteral("bench");
    for (int i = 0; i < count; ++i) {
        ChatMessage m;
        m.id = QStringLiteral("b%1").arg(i);
        m.n = i + 1;
        m.role = i % 3 == 0 ? Role::user : Role::claude;
        m.text = messageText(i);
        m.lane = AgentKind::claude;
        s.messages << m;
    }
    s.messageCount = count;
    return s;
}

double ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

// Runs the event loop for `forMs`, returning the longest single pass through it.
double longestPass(int forMs) {
    QElapsedTimer total;
    total.start();
    double longest = 0;
    while (total.elapsed() < forMs) {
        QElapsedTimer pass;
        pass.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        longest = std::max(longest, ms(pass));
    }
    return longest;
}

// Lines of a long answer as a model writes them: prose with inline Markdown and now and then a
// fenced code block (a code span over several lines here).
QString answerLines(int from, int count) {
    QString s;
    for (int i = from; i < from + count; ++i) {
        switch (i % 10) {
        case 3: s += QStringLiteral("```\n"); break;
        case 4: s += QStringLiteral("const value%1 = compute(%1);\n").arg(i); break;
        case 5: s += QStringLiteral("```\n"); break;
        default: s += QStringLiteral("%1. A line of the answer with `code`, **bold** and _emphasis_ words.\n").arg(i);
        }
    }
    return s;
}

// Counts the paints a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Three short messages, then the long answer of the left pane.
Session answerSession(const QString& cwd, const QString& answer) {
    Session s = seededSession(cwd, 3);
    ChatMessage m;
    m.id = QStringLiteral("answer");
    m.n = 4;
    m.role = Role::claude;
    m.text = answer;
    m.lane = AgentKind::claude;
    m.pending = true;
    s.messages << m;
    s.messageCount = 4;
    return s;
}

// The chat page of a window on a resumed session, and the left pane's conversation.
struct ChatPage {
    ChatPage(const ControllerServices& services, const Session& session) : controller(services) {
        controller.resume(session);
        ui.setThemeMode(ThemeMode::light);
        window.resize(1200, 800);
        ui.attach(&window);
        page = new ui::ChatView(controller, ui, &window);
        page->setGeometry(window.rect());
        window.show();
        QCoreApplication::processEvents();
        convo = page->leftPane()->conversation();
    }
    AppController controller;
    ui::UiContext ui;
    QWidget window;
    ui::ChatView* page = nullptr;
    ui::ConversationView* convo = nullptr;
};

constexpr int repostGrowth = 40; // lines of a 5-second stretch of streaming

// Ours: the last answer of the left pane, expanded and read at the end, re-posted `reposts` times,
// each time `repostGrowth` lines longer. Returns the main thread's time of each re-post.
std::vector<double> repostOurs(const ControllerServices& services, const QString& cwd, int lines, int reposts) {
    std::vector<double> out;
    QString text = answerLines(1, lines);
    ChatPage chat(services, answerSession(cwd, text));
    ui::ConversationView* convo = chat.convo;
    ui::MessageRow* row = nullptr;
    bench::waitUntil([&] { return (row = convo->rowFor(QStringLiteral("answer"))) != nullptr; }, 10000);
    if (!row)
        return out;
    row->setExpanded(true);
    QScrollBar* bar = convo->scrollArea()->verticalScrollBar();
    bench::waitUntil(
        [&] {
            bar->setValue(bar->maximum());
            return convo->atBottom() && !row->text()->writing();
        },
        20000);
    bench::idleFor(300);
    ChatMessage m = convo->messages().last();
    for (int k = 0; k < reposts; ++k) {
        text += answerLines(lines + 1 + k * repostGrowth, repostGrowth);
        m.text = text;
        out.push_back(bench::mainThreadMs([&] { convo->replaceMessage(m); }, 250));
        if (row->text()->toPlainText().count(u'\n') != text.count(u'\n'))
            std::fprintf(stderr, "chat bench: the re-posted text is not shown\n");
    }
    return out;
}

// Reference: a QPlainTextEdit of the box's size with the same text, the same lines appended.
std::vector<double> repostReference(int lines, int reposts) {
    std::vector<double> out;
    QWidget window;
    window.resize(600, 800);
    auto* edit = new QPlainTextEdit(&window);
    edit->setReadOnly(true);
    edit->setGeometry(0, 0, 540, 420);
    edit->setPlainText(answerLines(1, lines));
    window.show();
    bench::idleFor(300);
    for (int k = 0; k < reposts; ++k) {
        QString tail = answerLines(lines + 1 + k * repostGrowth, repostGrowth);
        tail.chop(1);
        out.push_back(bench::mainThreadMs([&] { edit->appendPlainText(tail); }, 250));
    }
    return out;
}

// Ours: the expand button of a collapsed long answer, from the click to the first paint of the
// expanded text, or the longest stall after it when that is longer.
double expandOurs(const ControllerServices& services, const QString& cwd, int lines) {
    Session s = answerSession(cwd, answerLines(1, lines));
    s.messages.last().pending = false;
    ChatPage chat(services, s);
    ui::MessageRow* row = nullptr;
    bench::waitUntil([&] { return (row = chat.convo->rowFor(QStringLiteral("answer"))) != nullptr; }, 10000);
    if (!row || !row->expandButton())
        return -1;
    bench::idleFor(300);
    PaintCounter painted(row->text()->viewport());
    QElapsedTimer t;
    t.start();
    row->expandButton()->click();
    // The box eases open from here on; its frames count among the stalls after.
    bench::waitUntil([&] { return painted.paints > 0; }, 20000);
    const double shown = ms(t);
    return std::max(shown, longestPass(500));
}

// Reference: a QPlainTextEdit of the box's size given the same text.
double expandReference(int lines) {
    QWidget window;
    window.resize(600, 800);
    window.show();
    bench::idleFor(200);
    QElapsedTimer t;
    t.start();
    auto* edit = new QPlainTextEdit(&window);
    edit->setReadOnly(true);
    edit->setGeometry(0, 0, 540, 420);
    PaintCounter painted(edit->viewport());
    edit->setPlainText(answerLines(1, lines));
    edit->show();
    bench::waitUntil([&] { return painted.paints > 0; }, 20000);
    const double shown = ms(t);
    return std::max(shown, longestPass(500));
}

// In a fresh process: the chat page on the 1,000-message conversation with every row built (the
// user has scrolled to the end), or the reference list with the same texts scrolled to its end.
// Prints "rss <kB>".
int memoryProbe(const QByteArray& which, const ControllerServices& services, const QString& cwd, int count) {
    const Session session = seededSession(cwd, count);
    if (which == "ours") {
        ChatPage chat(services, session);
        ui::ConversationView* convo = chat.convo;
        QScrollBar* bar = convo->scrollArea()->verticalScrollBar();
        if (!bench::waitUntil(
                [&] {
                    bar->setValue(bar->maximum());
                    return convo->builtRows() == convo->messages().size() && bar->value() == bar->maximum();
                },
                120000))
            return 1;
        bench::idleFor(500);
        chat.window.repaint();
        std::printf("rss %lld\n", static_cast<long long>(bench::procStatusKb("VmRSS")));
    } else {
        ui::UiContext ui;
        ui.setThemeMode(ThemeMode::light);
        QWidget window;
        window.resize(1200, 800);
        ui.attach(&window);
        QStringList texts;
        for (const ChatMessage& m : session.messages)
            texts << m.text;
        auto* list = new QListView(&window);
        list->setWordWrap(true);
        list->setModel(new QStringListModel(texts, list));
        list->setGeometry(0, 0, 560, 800);
        window.show();
        QCoreApplication::processEvents();
        list->scrollToBottom();
        bench::idleFor(500);
        window.repaint();
        std::printf("rss %lld\n", static_cast<long long>(bench::procStatusKb("VmRSS")));
    }
    std::fflush(stdout);
    return 0;
}

double probeRssMb(const char* which) {
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--memory-probe"), QString::fromLatin1(which)});
    if (!p.waitForFinished(180000) || p.exitCode() != 0)
        return -1;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (line.startsWith("rss "))
            return line.mid(4).toDouble() / 1024.0;
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int rounds = bench::roundsArg(argc, argv, 5);
    QTemporaryDir home(QDir::tempPath() + "/tessarvelon-chat-bench-XXXXXX");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    QApplication app(argc, argv);
    // The benchmark's conversation is never saved (its id is no stored one's): the history store
    // says so on every message, which would only bury the table.
    QLoggingCategory::setFilterRules(QStringLiteral("tessarvelon.app=false"));

    bench::UiBenchServices env(home.path());
    const ControllerServices& services = env.services;
    const QString cwd = home.path() + "/project";
    QDir().mkpath(cwd);

    constexpr int count = 1000;
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--memory-probe")
            return memoryProbe(argv[i + 1], services, cwd, count);
    const Session session = seededSession(cwd, count);
    QStringList texts;
    for (const ChatMessage& m : session.messages)
        texts << m.text;

    std::vector<double> opens, lists, stallsTop, stallsEnd;
    for (int round = 0; round <= rounds; ++round) {
        AppController controller(services);
        controller.resume(session);
        ui::UiContext ui;
        ui.setThemeMode(ThemeMode::light);

        // Ours: the chat page on the resumed conversation, built, laid out and painted.
        {
            QWidget window;
            window.resize(1200, 800);
            ui.attach(&window);
            window.show();
            QCoreApplication::processEvents();
            QElapsedTimer t;
            t.start();
            auto* page = new ui::ChatView(controller, ui, &window);
            page->setGeometry(window.rect());
            page->show();
            QCoreApplication::processEvents();
            window.repaint();
            const double open = ms(t);

            // Growth by one while the user reads at the top (rows below are not built yet).
            longestPass(200);
            ui::ConversationView* convo = page->leftPane()->conversation();
            auto postOne = [&](const QString& id) {
                ChatMessage m;
                m.id = id;
                m.n = count + 1;
                m.role = Role::claude;
                m.text = QStringLiteral("One more **message** arrives.");
                m.lane = AgentKind::claude;
                QElapsedTimer p;
                p.start();
                convo->appendMessage(m);
                const double call = ms(p);
                return std::max(call, longestPass(300));
            };
            stallsTop.push_back(postOne(QStringLiteral("top%1").arg(round)));

            // Growth by one while the user reads at the end (every row built).
            QScrollBar* bar = convo->scrollArea()->verticalScrollBar();
            QElapsedTimer guard;
            guard.start();
            while ((convo->builtRows() < convo->messages().size() || bar->value() != bar->maximum()) &&
                   guard.elapsed() < 60000) {
                bar->setValue(bar->maximum());
                QCoreApplication::processEvents();
            }
            longestPass(200);
            stallsEnd.push_back(postOne(QStringLiteral("end%1").arg(round)));
            if (round > 0)
                opens.push_back(open);
            delete page;
        }

        // Reference: a QListView with the same texts.
        {
            QWidget window;
            window.resize(1200, 800);
            ui.attach(&window);
            window.show();
            QCoreApplication::processEvents();
            QElapsedTimer t;
            t.start();
            auto* model = new QStringListModel(texts, &window);
            auto* list = new QListView(&window);
            list->setWordWrap(true);
            list->setModel(model);
            list->setGeometry(0, 0, 560, 800);
            list->show();
            QCoreApplication::processEvents();
            window.repaint();
            if (round > 0)
                lists.push_back(ms(t));
        }
    }
    stallsTop.erase(stallsTop.begin());
    stallsEnd.erase(stallsEnd.begin());

    // A long answer re-posted while expanded, and expanded by its button.
    std::vector<double> repost1k, repost3k, repostRef1k, repostRef3k, expands, expandRefs;
    constexpr int reposts = 4;
    for (int round = 0; round < rounds; ++round) {
        for (double v : repostOurs(services, cwd, 1000, reposts))
            repost1k.push_back(v);
        for (double v : repostOurs(services, cwd, 3000, reposts))
            repost3k.push_back(v);
        for (double v : repostReference(1000, reposts))
            repostRef1k.push_back(v);
        for (double v : repostReference(3000, reposts))
            repostRef3k.push_back(v);
        expands.push_back(expandOurs(services, cwd, 3000));
        expandRefs.push_back(expandReference(3000));
    }
    // Resident memory, each in a process of its own.
    std::vector<double> rssOurs, rssList;
    for (int round = 0; round < std::min(rounds, 3); ++round) {
        rssOurs.push_back(probeRssMb("ours"));
        rssList.push_back(probeRssMb("list"));
    }
    const double jitter = bench::idleJitterMs(1000);

    const double open = bench::median(opens), list = bench::median(lists);
    const char* head = "\n%-44s %-36s %11s  %-26s %11s %7s %7s  %s\n";
    const char* line = "%-44s %-36s %8.1f %s  %-26s %8.1f %s %6.2fx %7.1f  %s\n";
    const char* lineNoRef = "%-44s %-36s %8.1f %s  %-26s %11s %7s %7.1f  %s\n";
    auto verdict = [](double v, double target, const char* unit) {
        return QByteArray("<= ") + QByteArray::number(target, 'f', 0) + ' ' + unit +
               (v >= 0 && v <= target ? " met" : " MISSED");
    };
    std::printf(head, "operation", "fixture", "ours", "reference", "ref", "ratio", "jitter", "target");
    std::printf("%s\n", QByteArray(160, '-').constData());
    std::printf(line, "open chat page on a resumed conversation", "1,000 messages, mixed, Markdown", open, "ms",
                "QListView, same texts", list, "ms", open / list, jitter, verdict(open, 100, "ms").constData());
    const double top = *std::max_element(stallsTop.begin(), stallsTop.end());
    const double end = *std::max_element(stallsEnd.begin(), stallsEnd.end());
    std::printf(lineNoRef, "longest stall: grows by one, reading at top", "1,000 messages", top, "ms", "-", "-", "",
                jitter, verdict(top, 16, "ms").constData());
    std::printf(lineNoRef, "longest stall: grows by one, at the end", "1,000 messages, all rows built", end, "ms", "-",
                "-", "", jitter, verdict(end, 16, "ms").constData());
    // The median re-post, with the worst one beside the verdict.
    auto repostRow = [&](const char* fixture, const std::vector<double>& ours, const std::vector<double>& ref) {
        const double o = bench::median(ours), r = bench::median(ref);
        const double worst = ours.empty() ? -1 : *std::max_element(ours.begin(), ours.end());
        std::printf(line, "re-post an expanded answer: main thread", fixture, o, "ms", "QPlainTextEdit appends", r,
                    "ms", o / r, jitter,
                    (verdict(o, 16, "ms") + " (worst " + QByteArray::number(worst, 'f', 1) + " ms)").constData());
    };
    repostRow("1,000 lines, 40 more each time", repost1k, repostRef1k);
    repostRow("3,000 lines, 40 more each time", repost3k, repostRef3k);
    const double expand = bench::median(expands), expandRef = bench::median(expandRefs);
    std::printf(line, "expand a long answer: click to painted", "3,000 lines", expand, "ms",
                "QPlainTextEdit, same text", expandRef, "ms", expand / expandRef, jitter,
                verdict(expand, 150, "ms").constData());
    const double rss = bench::median(rssOurs), rssRef = bench::median(rssList);
    std::printf(line, "resident memory, every row built", "1,000 messages, scrolled to the end", rss, "MB",
                "QListView, same texts", rssRef, "MB", rss / rssRef, jitter, verdict(rss, 130, "MB").constData());
    std::printf("(jitter: the longest extra wait of an idle event loop in this run, ms)\n");
    std::fflush(stdout);
    return 0;
}
