#pragma once

#include "AppController.h"
#include "ControllerProbe.h"
#include "FakeDesktopService.h"
#include "HistoryStore.h"
#include "PathResolver.h"
#include "SettingsStore.h"
#include "TempEnv.h"
#include "UsageMeter.h"

#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>

namespace tv::test {

// A controller on services of its own in a temporary home and data folder: a settings store
// whose key writes go nowhere (counted, and refused on demand) and save quickly, a usage meter,
// and the fake desktop.
class ControllerFixture : public TempEnv {
protected:
    void SetUp() override {
        TempEnv::SetUp();
        // No test runs the real login shell; executables come from a folder of the test's own.
        setSearchPath(makeDir(QStringLiteral("bin")));
        settings = std::make_unique<SettingsStore>(
            [this](const QString& key, Backend, std::function<void(bool)> done) {
                {
                    std::lock_guard lock(keyMutex);
                    keysWritten << key;
                }
                ++keyWrites;
                done(!keyWritesFail);
            },
            std::chrono::milliseconds(20));
        meter = std::make_unique<UsageMeter>();
        HistoryStore::Options options;
        historyDir = makeDir(QStringLiteral("history"));
        options.dir = historyDir;
        options.saveDelayMs = 30;
        history = std::make_unique<HistoryStore>(options);
        controller = makeController();
    }
    void TearDown() override {
        controller.reset();
        meter.reset();
        history.reset();
        settings.reset();
        PathResolver::overrideForTesting(std::nullopt, std::nullopt);
        TempEnv::TearDown();
    }

    ControllerServices services() {
        // The stored keys arrive from the event loop, as the key store's answers do.
        auto reader = [this](Backend provider, QObject* context, std::function<void(QString)> done) {
            ++keyReads;
            QTimer::singleShot(0, context, [key = storedKeys[provider], done] { done(key); });
        };
        return {settings.get(), meter.get(), history.get(), &desktop, reader};
    }
    void setSearchPath(const QString& path) { PathResolver::overrideForTesting(EnvMap{}, path); }
    std::unique_ptr<AppController> makeController() { return std::make_unique<AppController>(services()); }

    AppController& app() { return *controller; }
    ControllerProbe probe() { return ControllerProbe{*controller}; }
    void editSettings(const std::function<void(AppSettings&)>& change) { settings->edit(change); }

    FakeDesktopService desktop;
    PerBackend<QString> storedKeys; // what the key store holds
    int keyReads = 0;
    // Key writes of the settings saves (made on the save thread), and whether they fail.
    std::atomic<int> keyWrites{0};
    std::atomic<bool> keyWritesFail{false};
    // The keys those writes were given, in order.
    QStringList writtenKeys() {
        std::lock_guard lock(keyMutex);
        return keysWritten;
    }
    std::mutex keyMutex;
    QStringList keysWritten;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<UsageMeter> meter;
    std::unique_ptr<HistoryStore> history;
    QString historyDir;
    std::unique_ptr<AppController> controller;
};

} // namespace tv::test
