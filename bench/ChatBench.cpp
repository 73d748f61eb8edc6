// The chat page against a plain QListView: opening a resumed conversation of 1,000 messages
// (mixed lengths, Markdown), built and painted, and the longest main-thread stall while the
// conversation grows by one message. Prints its rows in the format of the workspace table.

#include "AgentPanelView.h"
#include "AppController.h"
#include "BenchCommon.h"
#include "ChatView.h"
#include "ConversationView.h"
#include "Conversation.h"
#include "UiBenchServices.h"
#include "UiContext.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListView>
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
    case 1: return QStringLiteral("Plan:\n1. Make `index.html`\n2. Add *a little* style\n3. Check it in [the browser](https://example.org)");
    case 2: return QString(QStringLiteral("A paragraph with **bold**, _emphasis_ and `code` that wraps over a few lines. ")).repeated(4);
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

struct Row {
    const char* operation;
    const char* fixture;
    const char* reference;
    double target; // ratio
    double ours;
    double ref;
    QString note;
};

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

    bench::UiBenchServices env(home.path());
    const ControllerServices& services = env.services;
    const QString cwd = home.path() + "/project";
    QDir().mkpath(cwd);

    constexpr int count = 1000;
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
            while ((convo->builtRows() < convo->messages().size() || bar->value() != bar->maximum()) && guard.elapsed() < 60000) {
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

    const double open = bench::median(opens), list = bench::median(lists);
    std::printf("\n%-46s %-34s %11s  %-22s %11s %7s  %s\n", "operation", "fixture", "ours (ms)", "reference", "ref (ms)",
                "ratio", "target");
    std::printf("%s\n", QByteArray(140, '-').constData());
    std::printf("%-46s %-34s %11.1f  %-22s %11.1f %6.2fx  %s\n", "open chat page on a resumed conversation",
                "1,000 messages, mixed, Markdown", open, "QListView, same texts", list, open / list,
                open <= 100 ? "<= 100 ms met" : "<= 100 ms MISSED");
    const double top = *std::max_element(stallsTop.begin(), stallsTop.end());
    const double end = *std::max_element(stallsEnd.begin(), stallsEnd.end());
    std::printf("%-46s %-34s %11.1f  %-22s %11s %7s  %s\n", "longest stall: grows by one, reading at top",
                "1,000 messages", top, "-", "-", "", top <= 16 ? "<= 16 ms met" : "<= 16 ms MISSED");
    std::printf("%-46s %-34s %11.1f  %-22s %11s %7s  %s\n", "longest stall: grows by one, at the end",
                "1,000 messages, all rows built", end, "-", "-", "", end <= 16 ? "<= 16 ms met" : "<= 16 ms MISSED");
    std::fflush(stdout);
    return 0;
}
