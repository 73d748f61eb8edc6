/*
 * Builds one agent pane: the header, a two-segment mode bar and a content area whose views are
 * rebuilt on every mode switch. The constructor connects controller, settings and UI signals to
 * small handlers; message signals carry a row into the controller's shared message list, and only
 * rows whose lane equals the pane's kind reach the conversation. The view pointers are nulled
 * whenever the content is torn down, so every handler first checks the one it needs. Whether a
 * composer exists follows `showsComposer` for the current app mode, and `refreshComposer` pushes
 * busy, disabled and placeholder state into it.
 */
#include "AgentPanelView.h"

#include "AgentPaneHeader.h"
#include "AppController.h"
#include "AppSettings.h"
#include "ComposerView.h"
#include "ConversationView.h"
#include "DesktopService.h"
#include "Divider.h"
#include "InlineMarkdown.h"
#include "PanePreviewView.h"
#include "SegmentedControl.h"
#include "SettingsStore.h"
#include "UiContext.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tv::ui {

AgentPanelView::AgentPanelView(AppController& app, UiContext& ui, AgentKind kind, QWidget* parent)
    : RoundedFrame(Tok::controlBackground, 12, Ink(Tok::separator), parent), m_app(app), m_ui(ui), m_kind(kind) {
    setObjectName(QStringLiteral("pane.") + toString(kind));
    auto* column = new QVBoxLayout(this);
    // One pixel inside the border, so no child paints over the rounded edge.
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    auto* headerBox = new QWidget(this);
    auto* headerLayout = new QVBoxLayout(headerBox);
    headerLayout->setContentsMargins(11, 7, 11, 8);
    m_header = new AgentPaneHeader(app, ui, kind, headerBox);
    headerLayout->addWidget(m_header);
    column->addWidget(headerBox);
    column->addWidget(new Divider(this));

    auto* bar = new QWidget(this);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(11, 6, 11, 6);
    m_modeBar = new SegmentedControl({QStringLiteral("chat"), QStringLiteral("preview")}, bar);
    m_modeBar->setObjectName(QStringLiteral("pane.mode"));
    m_modeBar->setFixedWidth(150);
    m_modeBar->setCurrent(0);
    barLayout->addWidget(m_modeBar);
    barLayout->addStretch(1);
    column->addWidget(bar);
    column->addWidget(new Divider(this));

    m_content = new QWidget(this);
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_contentLayout->setSpacing(0);
    column->addWidget(m_content, 1);

    // Segment 0 maps to chat and any other index to preview; `setMode` ignores the mode already
    // shown, so the views survive a click on the current segment.
    QObject::connect(m_modeBar, &SegmentedControl::activated, this,
                     [this](int index) { setMode(index == 0 ? PaneMode::chat : PaneMode::preview); });

    // Messages arrive one by one; only the pane's own reach its conversation.
    QObject::connect(&app, &AppController::messageAdded, this, [this](int row) {
        // The row indexes the controller's list of all lanes' messages; a row outside it, or a
        // pane in preview mode with no conversation, is ignored.
        if (!m_conversation || row < 0 || row >= m_app.messages().size())
            return;
        const ChatMessage& m = m_app.messages()[row];
        if (m.lane == m_kind)
            m_conversation->appendMessage(m);
    });
    QObject::connect(&app, &AppController::messageReplaced, this, [this](int row) {
        if (!m_conversation || row < 0 || row >= m_app.messages().size())
            return;
        const ChatMessage& m = m_app.messages()[row];
        if (m.lane == m_kind)
            m_conversation->replaceMessage(m);
        else if (m_conversation->holds(m.id))
            m_conversation->setMessages(m_app.messagesOf(m_kind)); // moved to the other pane
    });
    // Another conversation (a project opened, one resumed from the history) opens at its top.
    QObject::connect(&app, &AppController::messagesReset, this, [this] {
        // `openConversation` rather than `setMessages`, so the new list opens at its top instead
        // of following its end.
        if (m_conversation)
            m_conversation->openConversation(m_app.messagesOf(m_kind));
    });
    QObject::connect(&app, &AppController::activityChanged, this, [this](AgentKind pane) {
        if (pane == m_kind && m_conversation)
            m_conversation->setActivity(m_app.activity()[m_kind]);
    });
    // Busy state is not filtered by pane: `paneBusy` derives this pane's share from the kind, the
    // app mode and the controller's busy state.
    QObject::connect(&app, &AppController::busyChanged, this, [this] { refreshComposer(); });
    QObject::connect(&app, &AppController::sessionAuthChanged, this, [this](AgentKind pane) {
        if (pane == m_kind)
            refreshComposer();
    });
    QObject::connect(&app, &AppController::projectChanged, this, [this] { refreshComposer(); });
    // A mode change can add or remove the composer, not only change its state.
    QObject::connect(&app, &AppController::modeChanged, this, [this] { refreshComposerPresence(); });
    QObject::connect(&app, &AppController::composerSeedChanged, this, [this](AgentKind pane) {
        if (m_composer && pane == m_kind)
            m_composer->consumeSeed();
    });
    // A settings change can switch the lane's backend or connect method, which changes both the
    // placeholder and the accent colour.
    QObject::connect(&app.settingsStore(), &SettingsStore::settingsChanged, this, [this] {
        refreshComposer();
        refreshAccent();
    });
    QObject::connect(&ui, &UiContext::themeChanged, this, [this] { refreshAccent(); });
    QObject::connect(&ui, &UiContext::langChanged, this, [this] { retranslate(); });

    // Content first, so that `retranslate`, through `refreshComposer`, already finds the composer
    // it fills in.
    buildContent();
    retranslate();
}

QColor AgentPanelView::accent() const { return m_ui.theme().backendAccent(m_app.backend(m_kind)); }

void AgentPanelView::setMode(PaneMode mode) {
    if (mode == m_mode)
        return;
    m_mode = mode;
    // Keeps the bar in step when the mode is set from outside rather than by a click.
    m_modeBar->setCurrent(mode == PaneMode::chat ? 0 : 1);
    buildContent();
}

// Leaving a mode discards its views with their state; the new ones start afresh.
void AgentPanelView::buildContent() {
    // Each widget is hidden so it disappears at once, and deleted later so that a view whose own
    // signal led here is not destroyed while that call is still running.
    while (QLayoutItem* item = m_contentLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // Nulled before anything new is built, so the signal handlers skip the pane until the new
    // views exist.
    m_conversation = nullptr;
    m_composer = nullptr;
    m_composerDivider = nullptr;
    m_preview = nullptr;

    // Preview mode has no conversation and therefore no composer; only the preview view is built.
    if (m_mode == PaneMode::preview) {
        m_preview = new PanePreviewView(m_app, m_ui, m_content);
        m_contentLayout->addWidget(m_preview, 1);
        m_preview->show();
        return;
    }
    // The conversation starts from the lane's current messages and activity; the composer below it
    // depends on the app mode.
    m_conversation = new ConversationView(m_ui, m_content);
    m_conversation->setAccent(accent());
    m_conversation->setMessages(m_app.messagesOf(m_kind));
    m_conversation->setActivity(m_app.activity()[m_kind]);
    QObject::connect(m_conversation, &ConversationView::linkActivated, this, &AgentPanelView::openLink);
    m_contentLayout->addWidget(m_conversation, 1);
    m_conversation->show();
    refreshComposerPresence();
}

void AgentPanelView::refreshComposerPresence() {
    if (!m_conversation)
        return;
    const bool wanted = showsComposer(m_kind, m_app.mode());
    // Nothing to add or remove; the existing composer (if any) only gets its state refreshed.
    if (wanted == (m_composer != nullptr)) {
        refreshComposer();
        return;
    }
    if (!wanted) {
        // Taken out of the layout before deletion so the conversation takes back the space at
        // once.
        m_contentLayout->removeWidget(m_composerDivider);
        m_contentLayout->removeWidget(m_composer);
        m_composerDivider->deleteLater();
        m_composer->deleteLater();
        m_composerDivider->hide();
        m_composer->hide();
        m_composerDivider = nullptr;
        m_composer = nullptr;
        return;
    }
    m_composerDivider = new Divider(m_content);
    m_composer = new ComposerView(m_ui, m_content);
    m_contentLayout->addWidget(m_composerDivider);
    m_contentLayout->addWidget(m_composer);
    m_composerDivider->show();
    m_composer->show();
    QObject::connect(m_composer, &ComposerView::sendRequested, this,
                     [this](const QString& text) { m_app.send(text, m_kind); });
    QObject::connect(m_composer, &ComposerView::stopRequested, this, [this] { m_app.abort(m_kind); });
    // The seed binding reads and writes the controller's seed for this pane; `consumeSeed` writes
    // an empty string back after taking a seed over.
    AppController* app = &m_app;
    const AgentKind pane = m_kind;
    m_composer->setSeed(ComposerView::Seed{[app, pane] { return app->composerSeed(pane); },
                                           [app, pane](const QString& text) { app->setComposerSeed(text, pane); }});
    refreshComposer();
}

void AgentPanelView::refreshComposer() {
    if (!m_composer)
        return;
    // Input is blocked according to `composerDisabled` for the lane's connection and whether a
    // project is open; the placeholder also depends on whether the lane connects with an API key
    // and on its backend.
    const bool connected = m_app.sessionAuth(m_kind).connected;
    const bool hasProject = m_app.project().cwd.has_value();
    m_composer->setBusy(paneBusy(m_kind, m_app.mode(), m_app.busy()));
    m_composer->setInputDisabled(composerDisabled(connected, hasProject));
    PlaceholderState state;
    state.hasProject = hasProject;
    state.connected = connected;
    state.mode = m_app.mode();
    state.isKey = m_app.settings().connectMethod(laneOf(m_kind)) == ConnectMethod::key;
    state.backend = m_app.backend(m_kind);
    m_composer->setPlaceholder(composerPlaceholder(state, m_ui.lang()));
}

void AgentPanelView::refreshAccent() {
    if (m_conversation)
        m_conversation->setAccent(accent());
}

void AgentPanelView::openLink(const QUrl& url) {
    // Only links `isOpenableLink` accepts, and only when the controller has a desktop service.
    if (isOpenableLink(url))
        if (DesktopService* desktop = m_app.desktop())
            desktop->openLink(url);
}

void AgentPanelView::retranslate() {
    const Lang lang = m_ui.lang();
    // Placeholder texts are language-dependent too, so the composer is refreshed after the segment
    // titles.
    m_modeBar->setTexts({paneModeTitle(PaneMode::chat, lang), paneModeTitle(PaneMode::preview, lang)});
    refreshComposer();
}

} // namespace tv::ui
