#pragma once

#include "Types.h"

#include <QString>

#include <functional>

class QObject;

namespace tv {

class DesktopService;
class HistoryStore;
class SettingsStore;
class UsageMeter;

// What a window's controller shares with the rest of the process. There is one settings store
// and one usage meter per process, whatever the number of windows, so that two windows never
// overwrite each other's settings.json or usage.json. The history store is process-wide too;
// each window records into a conversation of its own there.
struct ControllerServices {
    SettingsStore* settings = nullptr;
    UsageMeter* usage = nullptr;
    HistoryStore* history = nullptr;
    DesktopService* desktop = nullptr;
    // Reads a provider's stored key and hands it to `done` on the calling thread (not at all once
    // `context` is gone). The key store's own reader unless a test gives another.
    using KeyReader = std::function<void(Backend provider, QObject* context, std::function<void(QString)> done)>;
    KeyReader readKey;

    // The process-wide services, created on first use on the main thread. The desktop service
    // is the one installed by the application (absent until then).
    static ControllerServices process();
    // Carries the keys of earlier versions over to the key store's current items, once per
    // process. The application calls it once its first window is up (the key store's first
    // call connects to the session bus); nothing reads or writes a key before that.
    static void carryOverKeys();
    // Installs the application's desktop service (not owned; it must outlive every controller).
    static void installDesktop(DesktopService* desktop);
};

} // namespace tv
