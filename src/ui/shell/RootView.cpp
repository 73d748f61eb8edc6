#include "RootView.h"

#include "AppController.h"
#include "Divider.h"
#include "LeaveGuard.h"
#include "Metrics.h"
#include "OnboardingView.h"
#include "PageFactory.h"
#include "SettingsStore.h"
#include "SidebarView.h"
#include "Theme.h"
#include "TopBarView.h"
#include "UiContext.h"
#include "UiPrefs.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace tv::ui {

RootView::RootView(AppController& app, UiContext& ui, UiPrefs& prefs, QAction* checkForUpdates, QWidget* parent)
    : QWidget(parent), m_app(app), m_ui(ui), m_prefs(prefs), m_checkForUpdates(checkForUpdates) {
    setObjectName(QStringLiteral("root"));
    // The window starts with the focus here, so no control shows a focus ring until Tab.
    setFocusPolicy(Qt::ClickFocus);
    setAccessibleName(QStringLiteral("Tessarvelon")); // what a screen reader says on that first focus
    // It fills itself with an opaque colour: the window need not paint its own background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(metrics::windowMinWidth, metrics::windowMinHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_sidebar = new SidebarView(ui, this);
    row->addWidget(m_sidebar);
    row->addWidget(new Divider(this, Qt::Vertical));
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    m_topBar = new TopBarView(app, ui, this);
    column->addWidget(m_topBar);
    column->addWidget(new Divider(this, Qt::Horizontal));
    // The page fills what is left; where that is less than the page needs (a window on a small
    // or highly scaled screen) it scrolls as a whole instead of being squeezed.
    m_pageScroll = new QScrollArea(this);
    m_pageScroll->setObjectName(QStringLiteral("root.pageScroll"));
    m_pageScroll->setFrameShape(QFrame::NoFrame);
    m_pageScroll->setWidgetResizable(true);
    m_pageScroll->setFocusPolicy(Qt::NoFocus);
    m_pageScroll->viewport()->setAutoFillBackground(false);
    m_pageHost = new QWidget;
    m_pageHost->setObjectName(QStringLiteral("root.pageHost"));
    m_pageLayout = new QVBoxLayout(m_pageHost);
    m_pageLayout->setContentsMargins(0, 0, 0, 0);
    m_pageLayout->setSpacing(0);
    m_pageScroll->setWidget(m_pageHost);
    m_pageHost->setAutoFillBackground(false);
    column->addWidget(m_pageScroll, 1);
    row->addLayout(column, 1);

    QObject::connect(m_sidebar, &SidebarView::viewChosen, this, &RootView::setView);
    QObject::connect(m_sidebar, &SidebarView::newProjectClicked, this, [this] { m_app.pickProject(); });
    QObject::connect(m_topBar, &TopBarView::pickRequested, this, [this] { m_app.pickProject(); });
    QObject::connect(&m_app.settingsStore(), &SettingsStore::settingsChanged, this, &RootView::applySettings);
    QObject::connect(&m_prefs, &UiPrefs::hasOnboardedChanged, this, [this](bool on) {
        if (on)
            finishTour();
        else
            showTour();
    });
    applySettings();

    // The first page is built as any later one.
    m_view = MainView::settings; // differs from start, so setView builds it
    setView(MainView::start);
    // The tour of a first start fades in from nothing, so the first frame shows the window
    // without it: it is built once that frame has been drawn, not before.
    m_tourPending = !m_prefs.hasOnboarded();
}

OnboardingView* RootView::tour() const {
    // Asked before the first frame (a test, a picture): it is there as it will be after.
    if (m_tourPending)
        const_cast<RootView*>(this)->showTour();
    return m_tour;
}

void RootView::applySettings() {
    const AppSettings& s = m_app.settings();
    m_ui.setLang(s.language);
    m_ui.setThemeMode(s.theme);
}

void RootView::setView(MainView view) {
    if (view == m_view && m_page)
        return;
    auto* guard = dynamic_cast<LeaveGuard*>(m_page.data());
    if (!guard) {
        showView(view);
        return;
    }
    // The page may ask the user first (unsaved text); it stays, and stays marked, until it agrees.
    QPointer<RootView> self(this);
    QPointer<QWidget> page = m_page;
    guard->requestLeave([self, page, view](bool go) {
        if (!self)
            return;
        if (go && self->m_page == page)
            self->showView(view);
        else
            self->m_sidebar->setView(self->m_view);
    });
}

void RootView::showView(MainView view) {
    m_view = view;
    if (m_page) {
        m_pageLayout->removeWidget(m_page);
        m_page->hide();
        // The chat page is kept while other pages are shown: its panes go on following their
        // conversations, with the scroll position, the composer's text and each pane's mode.
        if (m_page != m_chatPage)
            m_page->deleteLater(); // later: a page may be switching away from inside its own handler
    }
    if (view == MainView::chat && m_chatPage) {
        m_page = m_chatPage;
    } else {
        PageContext context{m_app, m_ui, m_prefs, m_checkForUpdates, [self = QPointer<RootView>(this)](MainView v) {
                                if (self)
                                    self->setView(v);
                            }};
        m_page = makePage(view, context, m_pageHost);
        if (view == MainView::chat)
            m_chatPage = m_page;
    }
    m_pageLayout->addWidget(m_page);
    m_page->show();
    m_sidebar->setView(view);
    if (m_tour)
        m_tour->raise();
    Q_EMIT viewChanged(view);
}

void RootView::showTour() {
    m_tourPending = false;
    if (m_tour)
        return;
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        m_focusBeforeTour = focused;
    m_tour = new OnboardingView(m_ui, this);
    QObject::connect(m_tour, &OnboardingView::finished, this, [this] { m_prefs.setHasOnboarded(true); });
    auto* effect = new QGraphicsOpacityEffect(m_tour);
    effect->setOpacity(0.0);
    m_tour->setGraphicsEffect(effect);
    m_tour->show();
    m_tour->raise();
    auto* fade = new QPropertyAnimation(effect, "opacity", m_tour);
    fade->setDuration(180);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    QObject::connect(fade, &QPropertyAnimation::finished, m_tour, [tour = m_tour] {
        if (tour)
            tour->setGraphicsEffect(nullptr); // crisp text once faded in
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

namespace {

// The first control of `page` in the order of Tab that takes typed text and can take it now.
QWidget* firstField(QWidget* page) {
    if (!page)
        return nullptr;
    QWidget* w = page;
    for (int guard = 0; guard < 10000; ++guard) {
        w = w->nextInFocusChain();
        if (!w || w == page)
            return nullptr;
        if (page->isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
            w->testAttribute(Qt::WA_InputMethodEnabled))
            return w;
    }
    return nullptr;
}

} // namespace

void RootView::finishTour() {
    m_tourPending = false;
    if (!m_tour)
        return;
    QPointer<OnboardingView> tour = m_tour;
    m_tour = nullptr;
    // It stops taking input at once and fades out; the keyboard goes where the first thing to
    // type is (the start page's idea field), not to whatever follows the tour in the window.
    tour->release();
    QWidget* next = m_view == MainView::start ? firstField(m_page) : nullptr;
    if (!next && m_focusBeforeTour && m_focusBeforeTour->isVisible() && m_focusBeforeTour->isEnabled())
        next = m_focusBeforeTour;
    if (!next)
        next = firstField(m_page);
    m_focusBeforeTour = nullptr;
    if (next)
        next->setFocus(Qt::OtherFocusReason);
    auto* effect = new QGraphicsOpacityEffect(tour);
    effect->setOpacity(1.0);
    tour->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", tour);
    fade->setDuration(180);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    QObject::connect(fade, &QPropertyAnimation::finished, tour, [tour] {
        if (tour) {
            tour->hide();
            tour->deleteLater();
        }
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void RootView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (m_shown)
        return;
    m_shown = true;
    // A tour takes the focus itself when it shows.
    if (!m_tour && !m_tourPending)
        setFocus(Qt::OtherFocusReason);
}

void RootView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::of(this).underPageBackground);
    if (m_startedUp)
        return;
    // The start-up work starts its threads and a login shell: once the window has been drawn,
    // so that on a busy or single processor they do not hold up its first picture. The tour
    // comes first, so that its fade starts with the window.
    m_startedUp = true;
    QTimer::singleShot(0, this, [this] {
        if (m_tourPending)
            showTour();
        m_app.beginStartup();
    });
}

} // namespace tv::ui
