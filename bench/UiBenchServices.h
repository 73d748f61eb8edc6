/*
 * Builds the services a benchmark's controller takes: a real settings store, usage meter and
 * history store rooted in the given home, plus a desktop service that never shows a dialog. The
 * members are declared so that settings, meter, history and desktop are constructed before
 * `services`, which holds their addresses, so keep that order when adding members.
 */
#pragma once

// The services a benchmark's controller runs on: settings, usage, a history folder in the
// benchmark's temporary home, a desktop that opens nothing, and no stored keys.

#include "ControllerServices.h"
#include "DesktopService.h"
#include "HistoryStore.h"
#include "SettingsStore.h"
#include "UsageMeter.h"

#include <QDir>
#include <QString>

#include <chrono>
#include <functional>

namespace tv::bench {

// Folder and save-file choices always come back empty, opening a URL reports success, and
// revealing a path calls its callback with true at once, so no benchmark ever waits on a dialog.
class QuietDesktop : public DesktopService {
public:
    std::optional<QString> chooseFolder(const QString&) override { return std::nullopt; }
    std::optional<QString> chooseSaveFile(const QString&) override { return std::nullopt; }

protected:
    bool doOpenUrl(const QUrl&) override { return true; }
    void doReveal(const QString&, Opened shown) override { shown(true); }
};

struct UiBenchServices {
    explicit UiBenchServices(const QString& home)
        : settings([](const QString&, Backend, std::function<void(bool)> done) { done(true); },
                   std::chrono::milliseconds(300)),
          history(historyOptions(home)), services{&settings, &meter, &history, &desktop,
                                                  [](Backend, QObject*, std::function<void(QString)> done) {
                                                      done(QString());
                                                  }} {}

    SettingsStore settings;
    UsageMeter meter;
    HistoryStore history;
    QuietDesktop desktop;
    ControllerServices services;

private:
    // Makes the history folder before the store is built, so the store starts on a directory that
    // already exists.
    static HistoryStore::Options historyOptions(const QString& home) {
        HistoryStore::Options options;
        options.dir = home + QStringLiteral("/history");
        QDir().mkpath(options.dir);
        return options;
    }
};

} // namespace tv::bench
