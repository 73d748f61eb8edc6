#pragma once

// The chat page: the left and the right agent pane side by side.

#include <QWidget>

namespace tv {
class AppController;
}

namespace tv::ui {

class AgentPanelView;
class UiContext;

class ChatView : public QWidget {
    Q_OBJECT
public:
    ChatView(AppController& app, UiContext& ui, QWidget* parent = nullptr);

    AgentPanelView* leftPane() const { return m_left; }
    AgentPanelView* rightPane() const { return m_right; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    AgentPanelView* m_left;
    AgentPanelView* m_right;
};

} // namespace tv::ui
