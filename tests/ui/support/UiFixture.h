#pragma once

// A window's worth of interface on a real controller in a temporary home (no network, no
// dialogs: the fake desktop answers the choosers). `root()` is a root view in a top-level host
// of 1440 × 920 with the theme attached; `shell()` is an application shell on the same services
// for tests with several windows or the quit.

#include "AppShell.h"
#include "ControllerFixture.h"
#include "MainWindow.h"
#include "RootView.h"
#include "SystemAppearance.h"
#include "UiContext.h"
#include "UiFind.h"
#include "UiPrefs.h"
#include "UpdaterController.h"
#include "WaitFor.h"

#include <QWidget>

#include <memory>

namespace tv::test {

class UiFixture : public ControllerFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // The tour is off unless a test turns it on before building the root.
    void setHasOnboarded(bool on);

    // The window host with a root view on the fixture's controller (built on first use).
    ui::RootView& root();
    QWidget& host();
    ui::UiContext& ui() { return *m_ui; }
    ui::UiPrefs& prefs() { return *m_prefs; }
    ui::UpdaterController& updater() { return *m_updater; }

    // An application shell on the fixture's services (built on first use; its quit ends nothing).
    ui::AppShell& shell();

    // The language and theme as the settings page would set them.
    void setLanguage(Lang lang);
    void setTheme(ThemeMode mode);

    // Waits until every posted event is handled and every deleteLater has run.
    static void settle();

private:
    std::unique_ptr<ui::SystemAppearance> m_appearance;
    std::unique_ptr<ui::UiContext> m_ui;
    std::unique_ptr<ui::UiPrefs> m_prefs;
    std::unique_ptr<ui::UpdaterController> m_updater;
    std::unique_ptr<QWidget> m_host;
    ui::RootView* m_root = nullptr;
    std::unique_ptr<ui::AppShell> m_shell;
};

} // namespace tv::test
