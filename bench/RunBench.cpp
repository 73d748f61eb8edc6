// The run page while a dev server prints 20,000 lines in one second: the longest stall of the
// main thread (a 1 ms timer on it measures the gaps), and whether the log panel then holds
// exactly the last 800 lines. Prints its rows in the format of the workspace table.

#include "AppController.h"
#include "BenchCommon.h"
#include "RunLogPanel.h"
#include "RunView.h"
#include "UiBenchServices.h"
#include "UiContext.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace tv;

namespace {

// Serves a small page and, once the preview has loaded it, prints 20,000 lines in 200 bursts, 5 ms
// apart.
const char* kServer = R"(
import http.server, sys, threading, time
class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"<!doctype html><h1>bench</h1><p>a page while the log runs</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Page)
threading.Thread(target=server.serve_forever, daemon=True).start()
print("Serving on http://127.0.0.1:%d/" % server.server_port, flush=True)
time.sleep(2.0)  # the preview has loaded by then
start = time.time()
for burst in range(200):
    sys.stdout.write("".join("[dev] line %05d: compiled module %d of the app in 3 ms\n" % (burst * 100 + i, i) for i in range(100)))
    sys.stdout.flush()
    pause = start + (burst + 1) * 0.005 - time.time()
    if pause > 0:
        time.sleep(pause)
time.sleep(3600)
)";

// The outcome of one round; a non-empty `failure` makes main stop and exit with 1, and `receiveMs`
// is -1 when the first or last line was never seen.
struct Round {
    double longestStallMs = 0;
    double receiveMs = 0; // first to last of the 20,000 lines on the main thread
    bool last800 = false;
    QString failure;
};

// Builds a fresh controller, theme and run page for each round, waits for a run plan, presses Run,
// waits for the served URL, opens the log and then measures the stall while the script prints.
Round runOnce(const ControllerServices& services, const QString& cwd) {
    Round r;
    AppController controller(services);
    ui::UiContext ui;
    ui.setThemeMode(ThemeMode::light);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    controller.setProject(QUrl::fromLocalFile(cwd));
    auto* page = new ui::RunView(controller, ui, &window);
    layout->addWidget(page);
    ui.attach(&window);
    window.resize(1280, 800);
    window.show();
    // The controller must first detect how to run the project folder that holds the `app.py`
    // written by main; without a plan the Run button would have nothing to start.
    if (!bench::waitUntil([&] { return controller.run().plan.has_value(); }, 15000)) {
        r.failure = QStringLiteral("no run plan detected");
        return r;
    }
    // Run as a person would: the Run button, which also opens the log for a process run.
    page->findChild<QPushButton*>(QStringLiteral("run.run"))->click();
    // Ends on either the URL or a failed status, so a crashing script fails here at once instead
    // of after 15 s; the failed case and the timeout both reach the failure branch because the URL
    // is checked again.
    if (!bench::waitUntil(
            [&] { return controller.run().url.has_value() || controller.run().status == RunStatus::failed; }, 15000) ||
        !controller.run().url) {
        r.failure = QStringLiteral("server did not start: ") + controller.run().message;
        controller.stopRun();
        return r;
    }
    if (!page->showLogs()) {
        r.failure = QStringLiteral("the log did not open");
        return r;
    }

    bench::StallMeter meter;
    qint64 firstLine = -1, lastLine = -1;
    // `meter` is the connection's context, so the handler is disconnected once the meter goes out
    // of scope. The first line restarts the meter, so `lastLine` is read on the same clock and
    // `receiveMs` is their difference in nanoseconds over 1e6.
    QObject::connect(&controller, &AppController::runLogAppended, &meter, [&](const QString& line) {
        // The stall meter runs while the lines come in (the preview has loaded before).
        if (line.startsWith(QLatin1String("[dev] line 00000")))
            firstLine = meter.restart();
        if (line.startsWith(QLatin1String("[dev] line 19999")))
            lastLine = meter.nsecsElapsed();
    });
    meter.start();
    const bool all = bench::waitUntil([&] { return lastLine >= 0; }, 30000);
    // Let the panel and the window catch up and paint, still measuring.
    bench::waitUntil([] { return false; }, 300);
    const double longest = meter.longestMs();
    meter.stop();
    // The meter's timer ticks every 1 ms, so one tick's gap counts as no stall: a longest gap of
    // 13.4 ms gives 12.4 ms, and anything under 1 ms clamps to 0.
    r.longestStallMs = std::max(0.0, longest - 1.0);
    r.receiveMs = all && firstLine >= 0 ? (lastLine - firstLine) / 1e6 : -1;
    // Flushes first so that lines still pending in the panel count in the check below.
    page->logPanel()->flush();
    const QStringList shown = page->logPanel()->lines();
    r.last800 = all && shown.size() == 800 && shown == controller.run().logs &&
                shown.last().startsWith(QLatin1String("[dev] line 19999")) &&
                shown.first().startsWith(QLatin1String("[dev] line 19200"));
    if (!all)
        r.failure = QStringLiteral("not all lines arrived");
    // Stops the server and lets the event loop run 300 ms so the process is gone before the next
    // round starts one on the same script.
    controller.stopRun();
    bench::waitUntil([] { return false; }, 300);
    return r;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Lets the preview's web engine run without its sandbox and, unless flags are already set,
    // without the GPU, which the offscreen platform does not provide.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    int rounds = bench::roundsArg(argc, argv, 3);
    QTemporaryDir home(QDir::tempPath() + "/tessarvelon-run-bench-XXXXXX");
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    QApplication app(argc, argv);

    bench::UiBenchServices env(home.path());
    const ControllerServices& services = env.services;
    const QString cwd = home.path() + "/project";
    QDir().mkpath(cwd);
    QFile script(cwd + "/app.py");
    if (!script.open(QIODevice::WriteOnly) || script.write(kServer) < 0)
        return 1;
    script.close();

    std::vector<double> stalls, receives;
    int kept = 0;
    // Any failed round ends the run with exit code 1 before the table is printed.
    for (int i = 0; i < rounds; ++i) {
        const Round r = runOnce(services, cwd);
        if (!r.failure.isEmpty()) {
            std::fprintf(stderr, "run bench: %s\n", qPrintable(r.failure));
            return 1;
        }
        stalls.push_back(r.longestStallMs);
        receives.push_back(r.receiveMs);
        kept += r.last800 ? 1 : 0;
    }
    const double worst = *std::max_element(stalls.begin(), stalls.end());
    std::printf("\n%-46s %-34s %11s  %s\n", "operation", "fixture", "ours (ms)", "note");
    std::printf("%s\n", QByteArray(120, '-').constData());
    std::printf("%-46s %-34s %11.1f  %s\n", "run page: longest main-thread stall", "dev server, 20,000 lines in 1 s",
                bench::median(stalls, 0),
                qPrintable(QStringLiteral("median of %1 rounds, worst %2 ms (target 50); lines received over %3 ms")
                               .arg(rounds)
                               .arg(worst, 0, 'f', 1)
                               .arg(bench::median(receives, 0), 0, 'f', 0)));
    std::printf("%-46s %-34s %11s  %s\n", "run page: log holds the last 800 lines", "same",
                kept == rounds ? "yes" : "NO", qPrintable(QStringLiteral("%1 of %2 rounds").arg(kept).arg(rounds)));
    // Exits 0 only when every round's panel held exactly the last 800 lines; the stall figures
    // never change the exit code.
    return kept == rounds ? 0 : 1;
}
