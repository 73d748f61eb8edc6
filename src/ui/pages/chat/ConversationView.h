#pragma once

// The scrolling message list of one agent pane: a row per message, an activity row while the pane
// works and an empty-state text without messages. It keeps the end in view while the user reads
// at the end and leaves the position alone once they scroll up. Updates are incremental: an
// appended message adds one row, a re-posted one updates its row in place, a reset rebuilds.
// Rows are built as they come near the visible area, so a long resumed conversation opens at
// once, and rows far out of view are let go (their place kept) and built again when they come
// back.

#include "Types.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>

class QLabel;
class QPropertyAnimation;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace tv::ui {

class InkLabel;
class MessageRow;
class Spinner;
class UiContext;

class ConversationView : public QWidget {
    Q_OBJECT
public:
    explicit ConversationView(UiContext& ui, QWidget* parent = nullptr);

    // Rebuilds the list.
    void setMessages(const QList<ChatMessage>& messages);
    // Shows another conversation as a newly made list would: at its top, following its end only
    // once the end is measured in reach (another project opened, a conversation resumed).
    void openConversation(const QList<ChatMessage>& messages);
    void appendMessage(const ChatMessage& message);
    // Updates the row of the message with this id (the first one); unknown ids are appended.
    void replaceMessage(const ChatMessage& message);
    void setActivity(const QString& activity);
    void setAccent(const QColor& accent);

    const QList<ChatMessage>& messages() const { return m_messages; }
    // Whether a message with this id is in the list, its row built or not.
    bool holds(const QString& id) const { return m_index.contains(id); }
    // Whether the end of the list is within reach of the visible area.
    bool atBottom() const { return m_atBottom; }
    // The row of a message while it is built (not before it came near the visible area, nor
    // while it is far from it).
    MessageRow* rowFor(const QString& id) const;
    // Messages that have come near the visible area once: their place in the list is laid out.
    int builtRows() const { return int(m_rows.size()); }
    QScrollArea* scrollArea() const { return m_scroll; }
    QWidget* endMarker() const { return m_marker; }

    // The end counts as in reach while its top lies at most this far below the visible area.
    static constexpr int followSlack = 40;

Q_SIGNALS:
    void linkActivated(const QUrl& url);

protected:
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void retranslate();
    MessageRow* makeRow(int index, QWidget* chunk);
    MessageRow* buildRow(int index);
    bool released(qsizetype chunk) const;
    void releaseChunk(qsizetype chunk);
    void rebuildChunk(qsizetype chunk);
    void recycleChunks(int release);
    // Builds further rows while the built ones reach less than a screen below the visible area.
    void buildAhead();
    void scheduleBuildAhead();
    void showChunks();
    void contentChanged(bool animated);
    void measure();
    void follow(bool animated);
    // Brings the end back into view once the list is laid out again (the visible area changed
    // size, or the list was shown again, while the end was in reach).
    void keepEnd();
    // Takes the list's size; true when it changed with the end in reach and the end is kept.
    bool noteResize();
    void onRangeChanged();

    UiContext& m_ui;
    QColor m_accent;
    QList<ChatMessage> m_messages;
    QList<MessageRow*> m_rows;   // rows of m_messages[0 .. size), null while released
    QSet<int> m_expandedAt;      // released rows that were expanded
    QList<QWidget*> m_chunks;    // the rows' holders, in order
    QHash<QString, int> m_index; // message id to its first position
    QString m_activity;

    QScrollArea* m_scroll;
    QWidget* m_content;
    QVBoxLayout* m_layout;
    InkLabel* m_empty;
    QWidget* m_activityRow;
    Spinner* m_spinner;
    InkLabel* m_activityText;
    QWidget* m_marker;

    bool m_atBottom = true;
    bool m_followPending = false;
    bool m_followAnimated = false;
    bool m_buildQueued = false;
    bool m_filled = false;
    bool m_keepEnd = false;
    bool m_reopening = false;
    // Not shown since it was made or given another conversation: its first show is no change.
    bool m_fresh = true;
    QSize m_areaSize; // the scroll area's size when last looked at
    QPropertyAnimation* m_animation;
    QTimer* m_releaseLater;
};

} // namespace tv::ui
