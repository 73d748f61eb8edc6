// Chat messages and pane activity: the one way a message enters a pane, and the activity
// setter from which a pane's busy flag follows.

#include "AppController.h"

#include "HistoryStore.h"

#include <QDateTime>
#include <QThread>

namespace tv {

QList<ChatMessage> AppController::messagesOf(AgentKind pane) const {
    QList<ChatMessage> out;
    for (const ChatMessage& m : m_messages)
        if (m.lane == pane)
            out << m;
    return out;
}

QString AppController::post(Role role, MsgKind kind, const QString& text, bool pending, std::optional<QString> id,
                            AgentKind lane, std::optional<QString> agentName, bool record) {
    Q_ASSERT(QThread::currentThread() == thread());
    const QString messageId =
        id ? *id : QStringLiteral("m%1_%2").arg(m_msgSeq).arg(QDateTime::currentMSecsSinceEpoch());

    qint64 n = 0;
    if (auto known = m_msgN.constFind(messageId); known != m_msgN.constEnd()) {
        n = *known;
    } else {
        n = ++m_msgSeq;
        m_msgN.insert(messageId, n);
    }

    ChatMessage message;
    message.id = messageId;
    message.n = n;
    message.role = role;
    message.kind = kind;
    message.text = text;
    message.ts = QDateTime::currentMSecsSinceEpoch();
    message.lane = lane;
    message.agentName = std::move(agentName);
    message.pending = pending;

    if (auto row = m_messageRow.constFind(messageId); row != m_messageRow.constEnd()) {
        m_messages[*row] = message;
        Q_EMIT messageReplaced(*row);
    } else {
        m_messageRow.insert(messageId, int(m_messages.size()));
        m_messages.append(message);
        Q_EMIT messageAdded(int(m_messages.size()) - 1);
    }
    if (record)
        recordInHistory(message);
    return messageId;
}

void AppController::recordInHistory(const ChatMessage& message) {
    HistoryStore* history = m_services.history;
    if (!history)
        return;
    m_tasks.spawn([history, window = m_window, message]() -> QCoro::Task<> {
        history->recordMessage(window, message);
        co_return;
    });
}

void AppController::replaceMessages(QList<ChatMessage> messages) {
    if (messages.isEmpty() && m_messages.isEmpty())
        return;
    m_messages = std::move(messages);
    m_messageRow.clear();
    for (int row = 0; row < m_messages.size(); ++row)
        if (!m_messageRow.contains(m_messages[row].id))
            m_messageRow.insert(m_messages[row].id, row);
    Q_EMIT messagesReset();
}

void AppController::setActivity(AgentKind pane, const QString& text) {
    Q_ASSERT(QThread::currentThread() == thread());
    m_ownActivity[pane] = text;
    showActivity(pane);
}

void AppController::showActivity(AgentKind pane) {
    // A rollback shows itself in the right pane without taking the pane from a turn that runs
    // there: once it is over the pane shows the turn's own text again, and stays busy.
    const QString text =
        pane == AgentKind::codex && !m_rollbackActivity.isEmpty() ? m_rollbackActivity : m_ownActivity[pane];
    if (text != m_activity[pane]) {
        m_activity[pane] = text;
        Q_EMIT activityChanged(pane);
    }
    const bool busy = !text.isEmpty();
    if (busy != m_busy[pane]) {
        m_busy[pane] = busy;
        Q_EMIT busyChanged(pane);
    }
}

} // namespace tv
