#pragma once

// What the root view hands every page it builds.

#include "MainView.h"

#include <functional>

class QAction;

namespace tv {
class AppController;
}

namespace tv::ui {

class UiContext;
class UiPrefs;

struct PageContext {
    AppController& app; // the window's controller
    UiContext& ui;      // the window's language and theme
    UiPrefs& prefs;     // "hasOnboarded" (the settings page's tour replay)
    // The update command (one action, also in the Help menu); nullptr when updates are not
    // configured, and then the settings page shows no update row.
    QAction* checkForUpdates = nullptr;
    // Switches the window to another page (start → chat after a build starts, history → chat).
    std::function<void(MainView)> navigate;
};

} // namespace tv::ui
