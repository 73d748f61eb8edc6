#pragma once

// One window: its own controller, interface context and root view, the menus (File: New Window,
// Close Window, Quit; Help: About, Check for Updates…). Closing it shuts its controller down
// first (every pane, run and child process stops, the history is written) and deletes the
// controller only after that has finished; the window hides at once meanwhile.

#include <QMainWindow>
#include <QPointer>

#include <memory>

class QMessageBox;
class QScreen;

namespace tv {
class AppController;
struct ControllerServices;
} // namespace tv

namespace tv::ui {

class AppShell;
class RootView;
class UiContext;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(AppShell& shell, const ControllerServices& services);
    ~MainWindow() override;

    AppController& controller() const { return *m_app; }
    UiContext& ui() const { return *m_ui; }
    RootView* root() const { return m_root; }
    // The first show places the window first (placeFirst).
    void setVisible(bool visible) override;

    // Shuts the controller down (once); emits shutDownFinished when done.
    void beginShutdown();

Q_SIGNALS:
    void shutDownFinished();

private Q_SLOTS:
    void onShutdownFinished();

protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    // The first size and place, fitted to the screen, once the native window (and with it the
    // frame, where the platform knows it) exists: before the first show lays the content out,
    // so that it is laid out once, at the size it is shown at.
    void placeFirst();
    // The content's minimum follows the screen the window is on (its available area, its scale).
    void followScreen();
    void fitMinimum();
    // Once the platform knows the frame it draws (a Wayland compositor without server-side
    // decorations: Qt draws the title bar after the first show), window and frame are kept
    // inside the screen.
    void fitFrame();
    void buildMenus();
    void showAbout();
    void retranslateMenus();

    AppShell& m_shell;
    std::unique_ptr<AppController> m_app;
    UiContext* m_ui;
    RootView* m_root;
    bool m_shuttingDown = false;
    bool m_placed = false;
    bool m_screenFollowed = false;
    QPointer<QScreen> m_followedScreen;
    QMetaObject::Connection m_screenChange[3];

    QMenu* m_fileMenu = nullptr;
    QMenu* m_helpMenu = nullptr;
    QAction* m_newWindow = nullptr;
    QAction* m_closeWindow = nullptr;
    QAction* m_quit = nullptr;
    QAction* m_about = nullptr;
    QPointer<QMessageBox> m_aboutBox;
};

} // namespace tv::ui
