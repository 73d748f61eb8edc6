// The update command exists only with a real signing key, and is enabled exactly while the
// updater can check.

#include "MainWindow.h"
#include "UiFixture.h"
#include "UpdaterController.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

using namespace tv;
using namespace tv::ui;
using namespace tv::test;

namespace {

class FakeUpdateBackend : public UpdateBackend {
public:
    using UpdateBackend::UpdateBackend;
    bool can = false;
    int checks = 0;
    bool canCheckForUpdates() const override { return can; }
    void checkForUpdates() override { ++checks; }
    void set(bool on) {
        can = on;
        Q_EMIT canCheckForUpdatesChanged(on);
    }
};

class UpdaterTest : public UiFixture {};

} // namespace

TEST(Updater, NoCommandWithoutARealKey) {
    for (const char* key : {"", "REPLACE_WITH_YOUR_KEY", "REPLACE_"}) {
        bool built = false;
        UpdaterController u(QString::fromLatin1(key), [&](QObject* parent) {
            built = true;
            return new FakeUpdateBackend(parent);
        });
        EXPECT_FALSE(u.isConfigured()) << key;
        EXPECT_FALSE(built) << "no updater is ever started for " << key;
        EXPECT_FALSE(u.canCheck());
        EXPECT_FALSE(u.action()->isVisible());
    }
}

TEST(Updater, RealKeyCommandIsEnabledWhileTheUpdaterCanCheck) {
    FakeUpdateBackend* backend = nullptr;
    UpdaterController u(QStringLiteral("abc"),
                        [&](QObject* parent) { return backend = new FakeUpdateBackend(parent); });
    ASSERT_TRUE(u.isConfigured());
    ASSERT_NE(backend, nullptr);
    EXPECT_TRUE(u.action()->isVisible());
    EXPECT_FALSE(u.action()->isEnabled());
    backend->set(true);
    EXPECT_TRUE(waitFor([&] { return u.action()->isEnabled(); }));
    u.action()->trigger();
    EXPECT_EQ(backend->checks, 1);
    backend->set(false);
    EXPECT_TRUE(waitFor([&] { return !u.action()->isEnabled(); }));
    u.retitle(false);
    EXPECT_EQ(u.action()->text(), QStringLiteral("检查更新(&U)…"));
    u.retitle(true);
    EXPECT_EQ(u.action()->text(), QStringLiteral("Check for &Updates…"));
}

TEST_F(UpdaterTest, HelpMenuHasTheCommandRightAfterAboutAndHidesItWithoutAKey) {
    MainWindow* w = shell().newWindow();
    ASSERT_NE(w, nullptr);
    QMenu* help = nullptr;
    for (QAction* a : w->menuBar()->actions())
        if (a->menu() && a->menu()->actions().contains(updater().action()))
            help = a->menu();
    ASSERT_NE(help, nullptr);
    const QList<QAction*> items = help->actions();
    const int about = int(items.indexOf(w->findChild<QAction*>(QStringLiteral("menu.about"))));
    ASSERT_GE(about, 0);
    EXPECT_EQ(items.value(about + 1), updater().action());
    EXPECT_FALSE(updater().action()->isVisible());
}
