#pragma once

// Scenes for scripts/shots: each area registers its scenes from a source file of its own in this
// folder (no shared list to edit):
//
//   #include "Scene.h"
//   namespace { tv::shots::Registrar reg(QStringLiteral("chat"), [](tv::shots::SceneList& s) {
//       s.add(QStringLiteral("chat-connected"), [](tv::shots::Stage& st) {
//           st.window().root()->setView(tv::ui::MainView::chat);
//           ...seed the controller through st.app() / st.probe()...
//       });
//   }); }
//
// Every scene is rendered in zh/en × light/dark, each time in a fresh window on a fresh
// controller over a seeded temporary home (no network: the model endpoints are unreachable and
// no key is stored). The picture is taken after the scene function returns and the event loop
// settles (st.settle(ms) waits longer).

#include "AppController.h"
#include "ControllerProbe.h"
#include "MainWindow.h"
#include "RootView.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <functional>

namespace tv::shots {

class Stage {
public:
    virtual ~Stage() = default;
    virtual ui::MainWindow& window() = 0;
    AppController& app() { return window().controller(); }
    ControllerProbe probe() { return ControllerProbe{app()}; }
    // A fresh folder in the temporary home (for projects).
    virtual QString makeDir(const QString& name) = 0;
    // Opens a folder as the project and waits until it is open.
    virtual void openProject(const QString& path) = 0;
    // Turns the event loop for `ms` milliseconds.
    virtual void settle(int ms = 150) = 0;
    // The window size of this scene (default 1440 × 920).
    virtual void resize(const QSize& size) = 0;
    // Moves the window to the second screen, a 1366 × 768 laptop at 125 % (1093 × 614), and
    // makes it as large as that screen allows.
    virtual void useSmallScreen() = 0;
    virtual Lang lang() const = 0;
    // From now on the key store takes no key (a keyring that cannot store it).
    virtual void refuseKeyStore() = 0;
};

// Writes a file below `root`, making its folders (for seeding projects).
void put(const QString& root, const QString& rel, const QByteArray& bytes);

using SceneFn = std::function<void(Stage&)>;

struct SceneList {
    struct Entry {
        QString name;
        SceneFn fn;
    };
    QList<Entry> entries;
    void add(const QString& name, SceneFn fn) { entries.append({name, std::move(fn)}); }
};

// Registers an area's scenes at start-up.
struct Registrar {
    Registrar(const QString& area, std::function<void(SceneList&)> add);
};

// All areas' scenes, in area-name order.
SceneList allScenes();

} // namespace tv::shots
