/*
 * Lays out the chat page: the `claude` pane on the left and the `codex` pane on the right with
 * equal stretch, 12-pixel margins and gap, over the theme's under-page background.
 */
#include "ChatView.h"

#include "AgentPanelView.h"
#include "Theme.h"

#include <QHBoxLayout>
#include <QPainter>

namespace tv::ui {

ChatView::ChatView(AppController& app, UiContext& ui, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    m_left = new AgentPanelView(app, ui, AgentKind::claude, this);
    m_right = new AgentPanelView(app, ui, AgentKind::codex, this);
    row->addWidget(m_left, 1);
    row->addWidget(m_right, 1);
}

void ChatView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::of(this).underPageBackground);
}

} // namespace tv::ui
