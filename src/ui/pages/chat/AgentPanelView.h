#pragma once

// One agent pane of the chat page: the header with the connection controls, a mode bar that
// switches between the conversation and the file preview, and the content. The left pane
// (`claude`) works for the planning lane, the right pane (`codex`) for the executing lane. The
// pane derives everything from the controller and the settings; its only own state is its mode.

#include "PaneRules.h"
#include "RoundedFrame.h"
#include "Types.h"

class QVBoxLayout;

namespace tv {
class AppController;
}

namespace tv::ui {

class AgentPaneHeader;
class ComposerView;
class ConversationView;
class Divider;
class PanePreviewView;
class SegmentedControl;
class UiContext;

class AgentPanelView : public RoundedFrame {
    Q_OBJECT
public:
    AgentPanelView(AppController& app, UiContext& ui, AgentKind kind, QWidget* parent = nullptr);

    AgentKind kind() const { return m_kind; }
    PaneMode mode() const { return m_mode; }
    void setMode(PaneMode mode);

    AgentPaneHeader* header() const { return m_header; }
    SegmentedControl* modeBar() const { return m_modeBar; }
    // Present only in chat mode.
    ConversationView* conversation() const { return m_conversation; }
    // Present only in chat mode while the pane shows a composer.
    ComposerView* composer() const { return m_composer; }
    // Present only in preview mode.
    PanePreviewView* preview() const { return m_preview; }

    // The pane's accent: its current backend's colour.
    QColor accent() const;

private:
    void retranslate();
    void buildContent();
    void refreshComposerPresence();
    void refreshComposer();
    void refreshAccent();
    void openLink(const QUrl& url);

    AppController& m_app;
    UiContext& m_ui;
    const AgentKind m_kind;
    PaneMode m_mode = PaneMode::chat;

    AgentPaneHeader* m_header;
    SegmentedControl* m_modeBar;
    QWidget* m_content;
    QVBoxLayout* m_contentLayout;
    ConversationView* m_conversation = nullptr;
    Divider* m_composerDivider = nullptr;
    ComposerView* m_composer = nullptr;
    PanePreviewView* m_preview = nullptr;
};

} // namespace tv::ui
