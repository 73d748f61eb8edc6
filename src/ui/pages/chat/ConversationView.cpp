#include "ConversationView.h"

#include "InkLabel.h"
#include "MessageRow.h"
#include "Spinner.h"
#include "UiContext.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace tv::ui {

namespace {

// Rows built at a time: enough to fill a screen of short messages.
constexpr int buildBatch = 16;
constexpr int chunkSize = 16;
// A chunk this many visible heights away from the visible area gives up its rows (their
// widgets and documents) and keeps only its height; within one visible height it builds them
// again.
constexpr int releaseScreens = 3;
// Letting a chunk go costs a few milliseconds: it waits a moment, one chunk at a time, unless
// more than this many chunks far away are waiting (a fast scroll through a long list).
constexpr int releaseWaiting = 4;
constexpr int releasePauseMs = 250;

// Lets the scroll area take the content's new size now instead of on its next event.
void flushLayout() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// A column that places its items at their heights for its width even while its widget is still
// shorter. Showing a row lays out every ancestor at once, each in the height it had before the row:
// a plain column would squeeze its items (every row built so far a pixel shorter, its text laid out
// again) and place them once more at their own heights a moment later, once the holder above has
// given it the new height, so that a message's cost grew with the rows built before it.
class Column : public QVBoxLayout {
public:
    using QVBoxLayout::QVBoxLayout;
    void setGeometry(const QRect& r) override {
        QRect rect = r;
        if (hasHeightForWidth())
            rect.setHeight(qMax(r.height(), heightForWidth(r.width())));
        QVBoxLayout::setGeometry(rect);
    }
};

// A holder of a few rows. Its height comes from its width (the rows' text wraps); its minimum
// says nothing, or the scroll area would take the rows' narrowest-width heights as the least
// height of the list and scroll a conversation that fits.
class Chunk : public QWidget {
public:
    using QWidget::QWidget;
    QSize minimumSizeHint() const override { return {0, 0}; }
};

} // namespace

ConversationView::ConversationView(UiContext& ui, QWidget* parent) : QWidget(parent), m_ui(ui) {
    setObjectName(QStringLiteral("conversation"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("conversation.scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(m_scroll);

    m_content = new QWidget;
    m_layout = new Column(m_content);
    m_layout->setContentsMargins(14, 14, 14, 14);
    m_layout->setSpacing(12);

    m_empty = new InkLabel(TextStyle::body, Tok::labelSecondary, m_content);
    m_empty->setObjectName(QStringLiteral("conversation.empty"));
    m_empty->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_empty->setContentsMargins(0, 40, 0, 0);
    m_layout->addWidget(m_empty);

    m_activityRow = new QWidget(m_content);
    m_activityRow->setObjectName(QStringLiteral("conversation.activity"));
    auto* activity = new QHBoxLayout(m_activityRow);
    activity->setContentsMargins(0, 0, 0, 0);
    activity->setSpacing(6);
    m_spinner = new Spinner(12, Tok::labelSecondary, m_activityRow);
    m_activityText = new InkLabel(TextStyle::caption, Tok::labelSecondary, m_activityRow);
    m_activityText->setTextFormat(Qt::PlainText);
    m_activityText->setObjectName(QStringLiteral("conversation.activity.text"));
    activity->addWidget(m_spinner, 0, Qt::AlignVCenter);
    activity->addWidget(m_activityText, 1, Qt::AlignVCenter);
    m_activityRow->hide();
    m_layout->addWidget(m_activityRow);

    m_marker = new QWidget(m_content);
    m_marker->setObjectName(QStringLiteral("conversation.bottom"));
    m_marker->setFixedHeight(1);
    m_layout->addWidget(m_marker);
    m_layout->addStretch(1);

    m_scroll->setWidget(m_content);
    // The scroll area fills its widget by default; the pane paints the background itself.
    m_content->setAutoFillBackground(false);

    m_animation = new QPropertyAnimation(m_scroll->verticalScrollBar(), "value", this);
    m_animation->setDuration(120);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    QObject::connect(m_animation, &QPropertyAnimation::finished, this, [this] { measure(); });

    QScrollBar* bar = m_scroll->verticalScrollBar();
    QObject::connect(bar, &QScrollBar::valueChanged, this, [this] {
        if (m_animation->state() != QAbstractAnimation::Running)
            measure();
        scheduleBuildAhead();
    });
    QObject::connect(bar, &QScrollBar::rangeChanged, this, [this] { onRangeChanged(); });
    m_scroll->installEventFilter(this);

    // One chunk at a time, each in a turn of its own.
    m_releaseLater = new QTimer(this);
    m_releaseLater->setSingleShot(true);
    QObject::connect(m_releaseLater, &QTimer::timeout, this, [this] {
        flushLayout();
        recycleChunks(1);
        if (m_releaseLater->isActive())
            m_releaseLater->start(0);
    });

    QObject::connect(&ui, &UiContext::langChanged, this, [this] { retranslate(); });
    retranslate();
}

void ConversationView::retranslate() {
    m_empty->setText(m_ui.pick(QStringLiteral("还没有对话。"), QStringLiteral("No messages yet.")));
    m_scroll->setAccessibleName(m_ui.pick(QStringLiteral("对话"), QStringLiteral("Conversation")));
}

MessageRow* ConversationView::rowFor(const QString& id) const {
    const int i = m_index.value(id, -1);
    return i >= 0 && i < m_rows.size() ? m_rows[i] : nullptr;
}

MessageRow* ConversationView::makeRow(int index, QWidget* chunk) {
    auto* row = new MessageRow(m_messages[index], m_accent, m_ui, chunk);
    QObject::connect(row, &MessageRow::linkActivated, this, &ConversationView::linkActivated);
    if (m_expandedAt.remove(index))
        row->setExpanded(true);
    chunk->layout()->addWidget(row);
    row->show();
    return row;
}

// Rows live in chunks of a few: showing a widget lays out every ancestor at once, so a chunk is
// filled while hidden and shown whole, and the list's own layout has few items to go through.
MessageRow* ConversationView::buildRow(int index) {
    if (m_chunks.isEmpty() || m_chunks.last()->layout()->count() >= chunkSize) {
        auto* chunk = new Chunk(m_content);
        chunk->setAttribute(Qt::WA_WState_ExplicitShowHide); // shown by us once filled
        auto* column = new Column(chunk);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        m_layout->insertWidget(1 + int(m_chunks.size()), chunk);
        m_chunks.append(chunk);
    }
    MessageRow* row = makeRow(index, m_chunks.last());
    m_rows.append(row);
    return row;
}

bool ConversationView::released(qsizetype chunk) const { return m_rows[chunk * chunkSize] == nullptr; }

// Rows far out of view cost memory for nothing: the chunk keeps its height, the messages keep
// their text, and the rows' expanded state is remembered for when they are built again.
void ConversationView::releaseChunk(qsizetype k) {
    QWidget* chunk = m_chunks[k];
    const int height = chunk->height();
    const int first = int(k) * chunkSize;
    const int end = qMin(first + chunkSize, int(m_rows.size()));
    for (int i = first; i < end; ++i) {
        if (m_rows[i]->expanded())
            m_expandedAt.insert(i);
        delete std::exchange(m_rows[i], nullptr);
    }
    chunk->setFixedHeight(height);
}

void ConversationView::rebuildChunk(qsizetype k) {
    QWidget* chunk = m_chunks[k];
    // Filled while hidden, like a new chunk; shown again before the list lays out.
    chunk->hide();
    chunk->setMinimumHeight(0);
    chunk->setMaximumHeight(QWIDGETSIZE_MAX);
    const int first = int(k) * chunkSize;
    const int end = qMin(first + chunkSize, int(m_rows.size()));
    for (int i = first; i < end; ++i)
        m_rows[i] = makeRow(i, chunk);
    chunk->show();
}

// Builds again the chunks that came near the visible area and lets go of those far from it, at
// most `release` of them now (the farthest first) and the others after a pause. A chunk built
// again above the visible area may have another height than it kept (the list is wider or
// narrower now, a message was re-posted): the list scrolls by the difference, so that what is in
// view stays where it is.
void ConversationView::recycleChunks(int release) {
    QScrollBar* bar = m_scroll->verticalScrollBar();
    const int top = bar->value();
    const int visible = qMax(m_scroll->viewport()->height(), 100);
    const int bottom = top + visible;
    QWidget* focus = QApplication::focusWidget();
    QList<std::pair<int, qsizetype>> far;  // distance, chunk
    QList<std::pair<QWidget*, int>> above; // chunks built again above the visible area, old heights
    // The last chunk takes the new rows: it stays.
    for (qsizetype k = 0; k + 1 < m_chunks.size(); ++k) {
        QWidget* chunk = m_chunks[k];
        if (chunk->isHidden())
            continue;
        const int y0 = chunk->y();
        const int y1 = y0 + chunk->height();
        const int distance = y1 <= top ? top - y1 : (y0 >= bottom ? y0 - bottom : 0);
        if (!released(k)) {
            if (distance > releaseScreens * visible && !(focus && chunk->isAncestorOf(focus)))
                far.append({distance, k});
        } else if (distance <= visible) {
            if (y1 <= top)
                above.append({chunk, chunk->height()});
            rebuildChunk(k);
        }
    }
    std::sort(far.begin(), far.end(), std::greater<>());
    const qsizetype now = std::max<qsizetype>(release, far.size() - releaseWaiting);
    for (qsizetype i = 0; i < now && i < far.size(); ++i)
        releaseChunk(far[i].second);
    // The pause counts from the first chunk left waiting: a conversation that keeps growing (a
    // day of answers arriving one after the other) would otherwise keep its rows for ever.
    if (far.size() > now && !m_releaseLater->isActive())
        m_releaseLater->start(releasePauseMs);
    if (above.isEmpty())
        return;
    flushLayout();
    int shift = 0;
    for (const auto& [chunk, old] : std::as_const(above))
        shift += chunk->height() - old;
    if (shift != 0)
        bar->setValue(top + shift);
}

void ConversationView::showChunks() {
    for (QWidget* chunk : std::as_const(m_chunks))
        if (chunk->isHidden())
            chunk->show();
}

void ConversationView::setMessages(const QList<ChatMessage>& messages) {
    m_animation->stop();
    for (QWidget* chunk : std::as_const(m_chunks))
        delete chunk;
    m_chunks.clear();
    m_rows.clear();
    m_expandedAt.clear();
    m_releaseLater->stop();
    m_messages = messages;
    m_index.clear();
    for (int i = 0; i < m_messages.size(); ++i)
        if (!m_index.contains(m_messages[i].id))
            m_index.insert(m_messages[i].id, i);
    m_empty->setVisible(m_messages.isEmpty());
    for (int i = 0; i < m_messages.size() && i < buildBatch; ++i)
        buildRow(i);
    showChunks();
    scheduleBuildAhead();
    // The first filling is not a change the list follows: it opens at its top.
    if (std::exchange(m_filled, true))
        contentChanged(true);
}

void ConversationView::openConversation(const QList<ChatMessage>& messages) {
    m_filled = false;
    m_followPending = false;
    m_followAnimated = false;
    // Measured once the new rows are laid out, not against the old conversation's layout.
    m_reopening = true;
    setMessages(messages);
    m_scroll->verticalScrollBar()->setValue(0);
    m_atBottom = true;
    m_fresh = !isVisible();
    QTimer::singleShot(0, this, [this] {
        flushLayout();
        m_reopening = false;
        measure();
    });
}

void ConversationView::appendMessage(const ChatMessage& message) {
    const bool allBuilt = m_rows.size() == m_messages.size();
    m_messages.append(message);
    if (!m_index.contains(message.id))
        m_index.insert(message.id, int(m_messages.size()) - 1);
    m_empty->hide();
    if (allBuilt) {
        buildRow(int(m_messages.size()) - 1);
        showChunks();
    }
    contentChanged(true);
}

void ConversationView::replaceMessage(const ChatMessage& message) {
    const int i = m_index.value(message.id, -1);
    if (i < 0) {
        appendMessage(message);
        return;
    }
    m_messages[i] = message;
    if (i < m_rows.size() && m_rows[i])
        m_rows[i]->setMessage(message);
    if (i == m_messages.size() - 1)
        contentChanged(false);
}

void ConversationView::setActivity(const QString& activity) {
    if (activity == m_activity)
        return;
    m_activity = activity;
    m_activityText->setText(activity);
    m_activityRow->setVisible(!activity.isEmpty());
    contentChanged(false);
}

void ConversationView::setAccent(const QColor& accent) {
    if (accent == m_accent)
        return;
    m_accent = accent;
    for (MessageRow* row : std::as_const(m_rows))
        if (row)
            row->setAccent(accent);
}

// A change of the list's content: follows after the next layout when the end was in reach.
void ConversationView::contentChanged(bool animated) {
    if (m_atBottom && m_rows.size() == m_messages.size()) {
        m_followPending = true;
        m_followAnimated = m_followAnimated || animated;
    }
    QTimer::singleShot(0, this, [this] {
        if (!m_followPending)
            return;
        flushLayout();
        if (!m_followPending)
            return;
        m_followPending = false;
        follow(std::exchange(m_followAnimated, false));
    });
}

void ConversationView::follow(bool animated) {
    QScrollBar* bar = m_scroll->verticalScrollBar();
    const int target = bar->maximum();
    if (animated && bar->value() != target) {
        m_animation->stop();
        m_animation->setStartValue(bar->value());
        m_animation->setEndValue(target);
        m_animation->start();
        return;
    }
    if (m_animation->state() == QAbstractAnimation::Running) {
        m_animation->setEndValue(target);
        return;
    }
    bar->setValue(target);
    measure();
}

void ConversationView::onRangeChanged() {
    if (m_followPending) {
        m_followPending = false;
        follow(std::exchange(m_followAnimated, false));
    } else if (m_animation->state() == QAbstractAnimation::Running) {
        m_animation->setEndValue(m_scroll->verticalScrollBar()->maximum());
    } else {
        measure();
    }
    scheduleBuildAhead();
}

// The end marker's top, measured from the visible area's top, against the visible height. Only
// the geometry of the list as shown decides: a hidden list's is stale, and while rows below the
// built ones wait to be built the end lies further down than the marker, so a marker in reach
// decides nothing until they are there.
void ConversationView::measure() {
    if (!isVisible() || m_keepEnd || m_reopening || noteResize())
        return;
    const int top = m_marker->y() - m_scroll->verticalScrollBar()->value();
    const bool inReach = top <= m_scroll->viewport()->height() + followSlack;
    if (inReach && m_rows.size() < m_messages.size()) {
        scheduleBuildAhead();
        return;
    }
    m_atBottom = inReach;
}

// The list's area changed size from outside (the pane's composer came or went, the window was
// resized): where the end was in reach it stays in view. The scroll bar coming and going with the
// content's height is no such change, so the area's size counts, not the visible part's.
bool ConversationView::noteResize() {
    if (!isVisible())
        return false;
    const QSize size = m_scroll->size();
    const bool resized = m_areaSize.isValid() && size != m_areaSize;
    m_areaSize = size;
    if (!resized || !m_atBottom)
        return false;
    keepEnd();
    return m_keepEnd;
}

void ConversationView::keepEnd() {
    if (m_keepEnd || m_rows.size() < m_messages.size())
        return;
    m_keepEnd = true;
    QTimer::singleShot(0, this, [this] {
        flushLayout();
        m_keepEnd = false;
        follow(false);
    });
}

void ConversationView::scheduleBuildAhead() {
    if (m_buildQueued || (m_rows.size() == m_messages.size() && m_chunks.size() < 2))
        return;
    m_buildQueued = true;
    QTimer::singleShot(0, this, [this] { buildAhead(); });
}

void ConversationView::buildAhead() {
    m_buildQueued = false;
    flushLayout();
    recycleChunks(0);
    // The rows built last are laid out now: where the end is may be decided.
    if (m_animation->state() != QAbstractAnimation::Running)
        measure();
    if (m_rows.size() == m_messages.size())
        return;
    const QScrollBar* bar = m_scroll->verticalScrollBar();
    const int below = (m_marker->y() - bar->value()) - m_scroll->viewport()->height();
    if (below > m_scroll->viewport()->height())
        return;
    const int end = qMin(int(m_messages.size()), int(m_rows.size()) + buildBatch);
    for (int i = int(m_rows.size()); i < end; ++i)
        buildRow(i);
    showChunks();
    // Again once these are laid out: a screen of short rows may not be enough.
    scheduleBuildAhead();
}

void ConversationView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    scheduleBuildAhead();
}

// A list shown again (its page or window came back) may have grown meanwhile: where it was at the
// end, the end is brought into view. A new list opens at its top.
void ConversationView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (std::exchange(m_fresh, false))
        return;
    if (m_atBottom)
        keepEnd();
}

// The area's size is taken as soon as it changes, so that a later scroll by the user is measured
// as a scroll, not as a resize.
bool ConversationView::eventFilter(QObject* watched, QEvent* e) {
    if (watched == m_scroll && e->type() == QEvent::Resize)
        noteResize();
    return QWidget::eventFilter(watched, e);
}

} // namespace tv::ui
