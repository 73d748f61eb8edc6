#pragma once

#include "AppController.h"
#include "ControllerProbe.h"
#include "FakeDesktopService.h"
#include "HistoryStore.h"
#include "SettingsStore.h"
#include "TempEnv.h"
#include "UsageMeter.h"

#include <memory>

namespace tv::test {

// A controller on services of its own in a temporary home and data folder: a settings store
// whose key writes go nowhere and save quickly, a usage meter, and the fake desktop.
class ControllerFixture : public TempEnv {
protected:
    void SetUp() override {
        TempEnv::SetUp();
        settings = std::make_unique<SettingsStore>(
            [](const QString&, Lane, std::function<void()> done) { done(); }, std::chrono::milliseconds(20));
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
        TempEnv::TearDown();
    }

    ControllerServices services() { return {settings.get(), meter.get(), history.get(), &desktop}; }
    std::unique_ptr<AppController> makeController() { return std::make_unique<AppController>(services()); }

    AppController& app() { return *controller; }
    ControllerProbe probe() { return ControllerProbe{*controller}; }
    void editSettings(const std::function<void(AppSettings&)>& change) { settings->edit(change); }

    FakeDesktopService desktop;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<UsageMeter> meter;
    std::unique_ptr<HistoryStore> history;
    QString historyDir;
    std::unique_ptr<AppController> controller;
};

} // namespace tv::test
