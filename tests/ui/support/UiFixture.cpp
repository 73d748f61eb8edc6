#include "UiFixture.h"

#include "SettingsStore.h"

#include <QApplication>
#include <QSettings>
#include <QTest>
#include <QVBoxLayout>

namespace tv::test {

void UiFixture::SetUp() {
    ControllerFixture::SetUp();
    // QSettings keeps its folder from the first use: point it at this test's home.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configHome());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, configHome());
    setHasOnboarded(true);
    m_appearance = std::make_unique<ui::SystemAppearance>();
    m_ui = std::make_unique<ui::UiContext>(m_appearance.get());
    m_prefs = std::make_unique<ui::UiPrefs>();
    m_updater = std::make_unique<ui::UpdaterController>(QString());
}

void UiFixture::TearDown() {
    if (m_shell) {
        m_shell->finishBlocking(20000);
        m_shell.reset();
    }
    m_host.reset();
    settle();
    m_updater.reset();
    m_prefs.reset();
    m_ui.reset();
    m_appearance.reset();
    // The controller may still have work under way: let it end before the services go.
    if (controller) {
        bool done = false;
        auto stop = [](AppController* c, bool* flag) -> QCoro::Task<> {
            co_await c->shutdown();
            *flag = true;
        };
        stop(controller.get(), &done);
        waitFor([&] { return done; });
    }
    ControllerFixture::TearDown();
}

void UiFixture::setHasOnboarded(bool on) {
    QSettings s;
    s.setValue(QStringLiteral("hasOnboarded"), on);
    s.sync();
    if (m_prefs)
        m_prefs->setHasOnboarded(on);
}

QWidget& UiFixture::host() {
    root();
    return *m_host;
}

ui::RootView& UiFixture::root() {
    if (!m_root) {
        m_host = std::make_unique<QWidget>();
        m_host->setWindowTitle(QStringLiteral("Tessarvelon"));
        auto* layout = new QVBoxLayout(m_host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        m_root = new ui::RootView(app(), *m_ui, *m_prefs, m_updater->action(), m_host.get());
        layout->addWidget(m_root);
        m_ui->attach(m_host.get());
        m_host->resize(1440, 920);
        m_host->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_host.get()));
    }
    return *m_root;
}

ui::AppShell& UiFixture::shell() {
    if (!m_shell) {
        m_shell = std::make_unique<ui::AppShell>(services(), *m_updater);
        m_shell->setQuitAction([] {});
    }
    return *m_shell;
}

void UiFixture::setLanguage(Lang lang) {
    editSettings([lang](AppSettings& s) { s.language = lang; });
}

void UiFixture::setTheme(ThemeMode mode) {
    editSettings([mode](AppSettings& s) { s.theme = mode; });
}

void UiFixture::settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

} // namespace tv::test
