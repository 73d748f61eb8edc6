#include "MainWindow.h"

#include "AppController.h"
#include "AppShell.h"
#include "Metrics.h"
#include "RootView.h"
#include "SettingsStore.h"
#include "UiContext.h"
#include "UpdaterController.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>

#include <qcoro/qcorotask.h>

namespace tv::ui {

namespace {
// The window's first client geometry: the wanted size shrunk so that it and its frame fit the
// available area (a laptop's 768 pixels, a panel), but never below the minimum; centred there,
// with the title bar kept on screen when even the minimum does not fit.
QRect firstGeometry(QSize wanted, QSize minimum, QMargins frame, QRect available) {
    const QSize room = available.size().shrunkBy(frame);
    const QSize size = wanted.boundedTo(room).expandedTo(minimum);
    const QSize outer = size.grownBy(frame);
    const int left = available.left() + std::max(0, (available.width() - outer.width()) / 2);
    const int top = available.top() + std::max(0, (available.height() - outer.height()) / 2);
    return QRect(QPoint(left + frame.left(), top + frame.top()), size);
}

// The content's least size on a screen: the designed minimum, made smaller where the screen's
// available area (less the window's frame and menu bar) is smaller: a high scale factor, a small
// laptop, a window tiled to half the screen.
QSize fittedMinimum(QSize designed, QRect available, QMargins frame, int menuBar) {
    const QSize room = available.size().shrunkBy(frame) - QSize(0, menuBar);
    return designed.boundedTo(room.expandedTo(QSize(1, 1)));
}

// The part of the screen a window may take: its available area, less the panels on it. A Wayland
// compositor does not tell its clients where its panels are (to Qt the whole output is available
// there), so room is left for the usual ones: 64 pixels across and down take a top bar (32 in
// GNOME and weston), a bottom panel (44 in Plasma) with a floating one's gap, or a dock.
QRect usableArea(const QScreen& s) {
    const QRect available = s.availableGeometry();
    if (available != s.geometry() || !QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return available;
    constexpr int panels = 32; // on each side
    return available.marginsRemoved(QMargins(panels, panels, panels, panels));
}

QCoro::Task<> shutDownThenNotify(QPointer<MainWindow> window, AppController* app) {
    co_await app->shutdown();
    if (window)
        QMetaObject::invokeMethod(window, "onShutdownFinished", Qt::QueuedConnection);
}
} // namespace

MainWindow::MainWindow(AppShell& shell, const ControllerServices& services) : QMainWindow(nullptr), m_shell(shell) {
    setAttribute(Qt::WA_DeleteOnClose, false); // deleted by the shell once the controller is down
    setWindowTitle(QStringLiteral("Tessarvelon"));
    m_app = std::make_unique<AppController>(services);
    m_ui = new UiContext(&shell.appearance(), this);
    // The theme goes on the empty window, in the mode the settings ask for: every widget made
    // after it is styled once, where a style sheet put on a full window styles everything again.
    m_ui->setThemeMode(m_app->settings().theme);
    m_ui->attach(this);
    m_root = new RootView(*m_app, *m_ui, shell.prefs(), shell.updater().action(), this);
    setCentralWidget(m_root);
    buildMenus();
    QObject::connect(m_ui, &UiContext::langChanged, this, &MainWindow::retranslateMenus);
    retranslateMenus();
    // The sizes are the content's: the menu bar comes on top of them (the root view carries the
    // minimum of 1040 × 640, less where the screen is smaller). The first show fits this into
    // the screen.
    resize(metrics::windowDefaultWidth, metrics::windowDefaultHeight + menuBar()->sizeHint().height());
}

void MainWindow::followScreen() {
    QWindow* native = windowHandle();
    if (!native)
        return;
    if (!m_screenFollowed) {
        m_screenFollowed = true;
        QObject::connect(native, &QWindow::screenChanged, this, &MainWindow::followScreen);
    }
    QScreen* s = native->screen();
    if (s != m_followedScreen) {
        QObject::disconnect(m_screenChange[0]);
        QObject::disconnect(m_screenChange[1]);
        QObject::disconnect(m_screenChange[2]);
        m_followedScreen = s;
        if (s) {
            // A scale change gives the screen a new size in device-independent pixels.
            m_screenChange[0] = QObject::connect(s, &QScreen::availableGeometryChanged, this, &MainWindow::fitMinimum);
            m_screenChange[1] = QObject::connect(s, &QScreen::geometryChanged, this, &MainWindow::fitMinimum);
            m_screenChange[2] = QObject::connect(s, &QScreen::logicalDotsPerInchChanged, this, &MainWindow::fitMinimum);
        }
    }
    fitMinimum();
}

void MainWindow::fitMinimum() {
    const QScreen* s = windowHandle() ? windowHandle()->screen() : screen();
    if (!s)
        return;
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const QSize designed(metrics::windowMinWidth, metrics::windowMinHeight);
    m_root->setMinimumSize(fittedMinimum(designed, usableArea(*s), frame, menuBar()->sizeHint().height()));
}

void MainWindow::setVisible(bool visible) {
    if (visible && !m_placed && !isVisible())
        placeFirst();
    QMainWindow::setVisible(visible);
}

void MainWindow::placeFirst() {
    // Placed once, so that a later hide and show keeps where the user put it.
    m_placed = true;
    create();
    followScreen();
    const QScreen* s = screen();
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    // The least size is the content's, polished as it will be shown and with the minimum just
    // fitted to this screen; the first size may be as small as that.
    ensurePolished();
    if (s)
        setGeometry(firstGeometry(size(), minimumSizeHint().expandedTo(minimumSize()), frame, usableArea(*s)));
    if (frame.isNull())
        QTimer::singleShot(0, this, &MainWindow::fitFrame);
}

void MainWindow::showEvent(QShowEvent* e) {
    followScreen();
    QMainWindow::showEvent(e);
}

void MainWindow::fitFrame() {
    const QScreen* s = screen();
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (!s || frame.isNull() || isMaximized() || isFullScreen())
        return;
    fitMinimum();
    if (layout())
        layout()->activate();
    const QSize room = usableArea(*s).size().shrunkBy(frame);
    if (width() > room.width() || height() > room.height())
        resize(size().boundedTo(room).expandedTo(minimumSize()));
}

MainWindow::~MainWindow() {
    // The root view and its pages go before the controller they read.
    delete takeCentralWidget();
}

void MainWindow::buildMenus() {
    m_fileMenu = menuBar()->addMenu(QString());
    m_newWindow = m_fileMenu->addAction(QString(), &m_shell, [this] { m_shell.newWindow(); });
    m_newWindow->setObjectName(QStringLiteral("menu.newWindow"));
    m_newWindow->setShortcut(QKeySequence::New);
    m_closeWindow = m_fileMenu->addAction(QString(), this, [this] { close(); });
    m_closeWindow->setObjectName(QStringLiteral("menu.closeWindow"));
    m_closeWindow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    m_fileMenu->addSeparator();
    m_quit = m_fileMenu->addAction(QString(), &m_shell, [this] { m_shell.requestQuit(); });
    m_quit->setObjectName(QStringLiteral("menu.quit"));
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quit->setMenuRole(QAction::QuitRole);

    m_helpMenu = menuBar()->addMenu(QString());
    m_about = m_helpMenu->addAction(QString(), this, &MainWindow::showAbout);
    m_about->setObjectName(QStringLiteral("menu.about"));
    m_about->setMenuRole(QAction::AboutRole);
    // The update command stands directly after About (invisible when not configured).
    m_helpMenu->addAction(m_shell.updater().action());
    for (QMenu* m : {m_fileMenu, m_helpMenu})
        m->setAttribute(Qt::WA_WindowPropagation);
    // F10 opens the first menu, as on the Linux desktops.
    auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), this);
    f10->setObjectName(QStringLiteral("menu.f10"));
    QObject::connect(f10, &QShortcut::activated, this,
                     [this] { menuBar()->setActiveAction(m_fileMenu->menuAction()); });
}

void MainWindow::showAbout() {
    if (m_aboutBox) {
        m_aboutBox->raise();
        return;
    }
    // Opened, not run in a loop of its own: the window may be closed or the application quit
    // while it shows, and the box then goes with the window.
    auto* box =
        new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Tessarvelon"),
                        QStringLiteral("Tessarvelon ") + QCoreApplication::applicationVersion(), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("about"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (!windowIcon().isNull())
        box->setIconPixmap(windowIcon().pixmap(64, 64));
    m_aboutBox = box;
    box->open();
}

void MainWindow::retranslateMenus() {
    // Access keys as Linux desktops write them: after the word in Chinese, on a letter in English.
    const UiContext& u = *m_ui;
    m_fileMenu->setTitle(u.pick(QStringLiteral("文件(&F)"), QStringLiteral("&File")));
    m_newWindow->setText(u.pick(QStringLiteral("新建窗口(&N)"), QStringLiteral("&New Window")));
    m_closeWindow->setText(u.pick(QStringLiteral("关闭窗口(&C)"), QStringLiteral("&Close Window")));
    m_quit->setText(u.pick(QStringLiteral("退出 Tessarvelon(&Q)"), QStringLiteral("&Quit Tessarvelon")));
    m_helpMenu->setTitle(u.pick(QStringLiteral("帮助(&H)"), QStringLiteral("&Help")));
    m_about->setText(u.pick(QStringLiteral("关于 Tessarvelon(&A)"), QStringLiteral("&About Tessarvelon")));
    m_shell.updater().retitle(u.lang() == Lang::en);
}

void MainWindow::beginShutdown() {
    if (m_shuttingDown)
        return;
    m_shuttingDown = true;
    shutDownThenNotify(QPointer<MainWindow>(this), m_app.get());
}

void MainWindow::onShutdownFinished() { Q_EMIT shutDownFinished(); }

void MainWindow::closeEvent(QCloseEvent* e) {
    // The window goes away at once; its controller is deleted by the shell once shut down.
    e->accept();
    m_shell.windowClosing(this);
}

} // namespace tv::ui
