#pragma once

// The content of a window: the sidebar, the top bar and the current page, with the tour laid
// over everything while "hasOnboarded" is false (from just after the first frame). It keeps the
// window's language and theme in step with the settings, builds the page anew on every switch
// (the chat page once: it is kept while other pages are shown), and runs the controller's
// start-up work when first shown, once it has been drawn.

#include "MainView.h"
#include "OnboardingView.h"

#include <QPointer>
#include <QWidget>

class QAction;
class QScrollArea;
class QVBoxLayout;

namespace tv {
class AppController;
}

namespace tv::ui {

class OnboardingView;
class SidebarView;
class TopBarView;
class UiContext;
class UiPrefs;

class RootView : public QWidget {
    Q_OBJECT
public:
    RootView(AppController& app, UiContext& ui, UiPrefs& prefs, QAction* checkForUpdates, QWidget* parent = nullptr);

    MainView view() const { return m_view; }
    // Switches to a page: the page shown is deleted and a new one built, except the chat page,
    // which is built on its first visit and hidden, not deleted, while another page is shown.
    // Choosing the page shown changes nothing. A page that holds unsaved text is asked first and
    // may keep the window where it is.
    void setView(MainView view);

    QWidget* page() const { return m_page; }
    // What the page stands in: it scrolls only when the window is smaller than the page needs.
    QScrollArea* pageScroll() const { return m_pageScroll; }
    SidebarView* sidebar() const { return m_sidebar; }
    TopBarView* topBar() const { return m_topBar; }
    // The tour while it is shown, else nullptr. A tour still to come after the first frame is
    // built when asked for.
    OnboardingView* tour() const;
    // Whether the start-up work has been started (once per root view, after the first paint).
    bool startedUp() const { return m_startedUp; }

Q_SIGNALS:
    void viewChanged(tv::ui::MainView view);

protected:
    void showEvent(QShowEvent* e) override;
    void paintEvent(QPaintEvent*) override;

private:
    void applySettings();
    // The switch itself, once the page shown agreed to go.
    void showView(MainView view);
    void showTour();
    void finishTour();

    AppController& m_app;
    UiContext& m_ui;
    UiPrefs& m_prefs;
    QAction* m_checkForUpdates;
    MainView m_view = MainView::start;
    SidebarView* m_sidebar;
    TopBarView* m_topBar;
    QScrollArea* m_pageScroll;
    QWidget* m_pageHost;
    QVBoxLayout* m_pageLayout;
    QPointer<QWidget> m_page;
    QPointer<QWidget> m_chatPage;
    QPointer<OnboardingView> m_tour;
    bool m_tourPending = false;
    QPointer<QWidget> m_focusBeforeTour; // given the keyboard back after a tour shown over a page

    bool m_shown = false;
    bool m_startedUp = false;
};

} // namespace tv::ui
