// Renders every registered scene to PNG files: <dir>/<scene>-<lang>-<theme>.png.
// Run through scripts/shots DIR, which sets up the offscreen screen and a temporary home.
// Options: a scene name filter (substring) after the folder.

#include "Scene.h"

#include "AppPaths.h"
#include "AppShell.h"
#include "ControllerServices.h"
#include "DesktopService.h"
#include "HistoryStore.h"
#include "PathResolver.h"
#include "SettingsStore.h"
#include "TextStyles.h"
#include "UiPrefs.h"
#include "UpdaterController.h"
#include "UsageMeter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMap>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>

namespace tv::shots {

namespace {

std::map<QString, std::function<void(SceneList&)>>& registry() {
    static std::map<QString, std::function<void(SceneList&)>> r;
    return r;
}

// A desktop that opens nothing: the choosers answer from presets.
class ShotDesktop : public DesktopService {
public:
    std::optional<QString> folder;
    std::optional<QString> chooseFolder(const QString&) override { return folder; }
    std::optional<QString> chooseSaveFile(const QString&) override { return std::nullopt; }

protected:
    bool doOpenUrl(const QUrl&) override { return true; }
    void doReveal(const QString&, Opened shown) override { shown(true); }
};

class ShotStage : public Stage {
public:
    ShotStage(ui::MainWindow& w, ShotDesktop& d, const QString& home, Lang l,
              std::shared_ptr<std::atomic<bool>> refuseKeys)
        : m_w(w), m_desktop(d), m_home(home), m_lang(l), m_refuseKeys(std::move(refuseKeys)) {}
    ui::MainWindow& window() override { return m_w; }
    QString makeDir(const QString& name) override {
        const QString path = m_home + QStringLiteral("/projects/") + name;
        QDir().mkpath(path);
        return QFileInfo(path).canonicalFilePath();
    }
    void openProject(const QString& path) override {
        app().setProject(QUrl::fromLocalFile(path));
        QElapsedTimer t;
        t.start();
        while (app().project().cwd != path && t.elapsed() < 5000)
            QTest::qWait(20);
        settle(300);
    }
    void settle(int ms) override { QTest::qWait(ms); }
    void resize(const QSize& size) override { m_w.resize(size); }
    void useSmallScreen() override {
        QScreen* small = nullptr;
        for (QScreen* s : QGuiApplication::screens())
            if (s->name() == QStringLiteral("small"))
                small = s;
        if (!small || !m_w.windowHandle())
            return;
        m_w.windowHandle()->setScreen(small);
        m_w.move(small->availableGeometry().topLeft());
        settle(50);
        m_w.resize(small->availableGeometry().size().shrunkBy(m_w.windowHandle()->frameMargins()));
        settle(150);
    }
    Lang lang() const override { return m_lang; }
    void refuseKeyStore() override { *m_refuseKeys = true; }

private:
    ui::MainWindow& m_w;
    ShotDesktop& m_desktop;
    QString m_home;
    Lang m_lang;
    std::shared_ptr<std::atomic<bool>> m_refuseKeys;
};

} // namespace

void put(const QString& root, const QString& rel, const QByteArray& bytes) {
    const QString path = root + QLatin1Char('/') + rel;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

Registrar::Registrar(const QString& area, std::function<void(SceneList&)> add) { registry()[area] = std::move(add); }

SceneList allScenes() {
    SceneList list;
    for (auto& [area, add] : registry())
        add(list);
    return list;
}

} // namespace tv::shots

int main(int argc, char* argv[]) {
    using namespace tv;
    if (argc < 2) {
        std::fprintf(stderr, "usage: tessarvelon_shots DIR [scene-filter]\n");
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessarvelon"));
    QApplication::setOrganizationName(QStringLiteral("Tessarvelon"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setFont(ui::baseFont());
    QApplication::setQuitOnLastWindowClosed(false);

    const QString outDir = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const QString filter = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    QDir().mkpath(outDir);

    int written = 0;
    const shots::SceneList scenes = shots::allScenes();
    for (const auto& scene : scenes.entries) {
        if (!filter.isEmpty() && !scene.name.contains(filter))
            continue;
        for (Lang lang : {Lang::zh, Lang::en}) {
            for (ThemeMode theme : {ThemeMode::light, ThemeMode::dark}) {
                // A fresh home per picture: no state leaks from one scene into the next.
                QTemporaryDir home;
                qputenv("HOME", home.path().toLocal8Bit());
                qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toLocal8Bit());
                qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
                AppPaths::overrideRootForTesting(home.path() + QStringLiteral("/.local/share/Tessarvelon"));
                QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                                   home.path() + QStringLiteral("/.config"));
                PathResolver::overrideForTesting(EnvMap{}, home.path() + QStringLiteral("/bin"));
                {
                    QSettings s;
                    s.setValue(QStringLiteral("hasOnboarded"), !scene.name.startsWith(QStringLiteral("tour")));
                    s.sync();
                }
                auto refuseKeys = std::make_shared<std::atomic<bool>>(false);
                SettingsStore settings(
                    [refuseKeys](const QString&, Backend, std::function<void(bool)> done) { done(!*refuseKeys); },
                    std::chrono::milliseconds(20));
                settings.edit([&](AppSettings& s) {
                    s.language = lang;
                    s.theme = theme;
                    s.proxyMode = ProxyMode::none;
                });
                UsageMeter meter;
                HistoryStore::Options ho;
                ho.dir = home.path() + QStringLiteral("/history");
                HistoryStore history(ho);
                shots::ShotDesktop desktop;
                ControllerServices services{&settings, &meter, &history, &desktop,
                                            [](Backend, QObject* ctx, std::function<void(QString)> done) {
                                                QMetaObject::invokeMethod(
                                                    ctx, [done] { done(QString()); }, Qt::QueuedConnection);
                                            }};
                ui::UpdaterController updater{QString()};
                {
                    ui::AppShell shell(services, updater);
                    shell.setQuitAction([] {});
                    ui::MainWindow* w = shell.newWindow();
                    w->move(0, 0);
                    QTest::qWaitForWindowExposed(w);
                    QTest::qWait(200);
                    shots::ShotStage stage(*w, desktop, home.path(), lang, refuseKeys);
                    scene.fn(stage);
                    QTest::qWait(250);
                    const QRect area = w->frameGeometry();
                    const QPixmap shot = w->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
                    const QString file =
                        QStringLiteral("%1/%2-%3-%4.png")
                            .arg(outDir, scene.name, toString(lang),
                                 theme == ThemeMode::dark ? QStringLiteral("dark") : QStringLiteral("light"));
                    if (shot.save(file)) {
                        ++written;
                        std::printf("%s\n", qPrintable(file));
                    } else {
                        std::fprintf(stderr, "could not write %s\n", qPrintable(file));
                    }
                    shell.finishBlocking(20000);
                }
                PathResolver::overrideForTesting(std::nullopt, std::nullopt);
                AppPaths::overrideRootForTesting(QString());
            }
        }
    }
    std::printf("%d pictures\n", written);
    return written > 0 ? 0 : 1;
}
