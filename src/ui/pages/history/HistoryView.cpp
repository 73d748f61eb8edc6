#include "HistoryView.h"

#include "AppController.h"
#include "Divider.h"
#include "HistoryRow.h"
#include "HistoryStore.h"
#include "InkLabel.h"
#include "SearchRow.h"
#include "SymbolView.h"
#include "TextStyles.h"
#include "Theme.h"
#include "UiContext.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tv::ui {

namespace {

// Calls `done` with the future's result on the page's thread, unless the page is gone by then.
template <typename T, typename F>
void whenReady(QWidget* page, QFuture<T> future, F done) {
    auto* watcher = new QFutureWatcher<T>(page);
    QObject::connect(watcher, &QFutureWatcher<T>::finished, page, [watcher, done = std::move(done)]() mutable {
        watcher->deleteLater();
        if (watcher->future().isCanceled() || watcher->future().resultCount() == 0)
            done(T{});
        else
            done(watcher->future().result());
    });
    watcher->setFuture(future);
}

template <typename F>
void whenDone(QWidget* page, QFuture<void> future, F done) {
    auto* watcher = new QFutureWatcher<void>(page);
    QObject::connect(watcher, &QFutureWatcher<void>::finished, page, [watcher, done = std::move(done)]() mutable {
        watcher->deleteLater();
        done();
    });
    watcher->setFuture(future);
}

} // namespace

HistoryView::HistoryView(AppController& app, UiContext& ui, std::function<void()> onOpenChat, QWidget* parent,
                         Search search)
    : QWidget(parent), m_app(app), m_ui(ui), m_store(app.history()), m_onOpenChat(std::move(onOpenChat)),
      m_search(std::move(search)) {
    if (!m_search) {
        HistoryStore* store = m_store;
        m_search = [store](const QString& query) {
            return store ? store->search(query) : QtFuture::makeReadyFuture(QList<SearchHit>());
        };
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(10, 10, 10, 10);
    auto* glass = new SymbolView(QStringLiteral("magnifyingglass"), Ink(Tok::labelSecondary), 16, bar);
    barRow->addWidget(glass);
    m_query = new QLineEdit(bar);
    m_query->setObjectName(QStringLiteral("history.search"));
    m_query->setFrame(false);
    // A plain field: no box of its own inside the bar.
    m_query->setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; padding: 2px 0; }"));
    m_query->setFont(ui::font(TextStyle::body));
    barRow->addWidget(m_query, 1);
    column->addWidget(bar);
    column->addWidget(new Divider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("history.scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_rowsHost = new QWidget(scroll);
    auto* hostColumn = new QVBoxLayout(m_rowsHost);
    hostColumn->setContentsMargins(12, 12, 12, 12);
    hostColumn->setSpacing(8);
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(8);
    hostColumn->addLayout(m_rows);
    m_empty = new InkLabel(TextStyle::body, Tok::labelSecondary, m_rowsHost);
    m_empty->setObjectName(QStringLiteral("history.empty"));
    m_empty->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_empty->setContentsMargins(0, 40, 0, 0);
    hostColumn->addWidget(m_empty);
    hostColumn->addStretch(1);
    scroll->setWidget(m_rowsHost);
    // The scroll area fills its widget by default; the page paints the background itself.
    m_rowsHost->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
    m_scroll = scroll;
    // Rows are built as the list comes near them, so a long history opens at once.
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &HistoryView::scheduleBuildMore);
    connect(scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, &HistoryView::scheduleBuildMore);

    // Every edit searches at once; the store answers in order and the newest answer is kept.
    connect(m_query, &QLineEdit::textChanged, this, &HistoryView::startSearch);
    connect(&m_ui, &UiContext::langChanged, this, &HistoryView::retranslate);
    retranslate();
    rebuild();
    loadList();
}

bool HistoryView::searching() const { return HistoryRules::searching(m_query->text()); }

void HistoryView::retranslate() {
    m_query->setPlaceholderText(
        m_ui.pick(QStringLiteral("搜索所有对话…"), QStringLiteral("Search all conversations…")));
    m_query->setAccessibleName(m_query->placeholderText());
    findChild<QScrollArea*>(QStringLiteral("history.scroll"))
        ->setAccessibleName(m_ui.pick(QStringLiteral("历史"), QStringLiteral("History")));
    m_empty->setText(searching()
                         ? m_ui.pick(QStringLiteral("没有匹配的内容"), QStringLiteral("No matches"))
                         : m_ui.pick(QStringLiteral("还没有保存的对话"), QStringLiteral("No saved conversations yet")));
}

void HistoryView::loadList() {
    if (!m_store)
        return;
    whenReady(this, m_store->list(), [this](QList<SessionMeta> metas) {
        m_metas = std::move(metas);
        if (!searching())
            rebuild();
        Q_EMIT contentChanged();
    });
}

void HistoryView::startSearch(const QString& query) {
    const quint64 ticket = m_searches.start();
    // The list or the hits show by what the field holds now, before any answer arrives.
    rebuild();
    whenReady(this, m_search(query), [this, ticket](QList<SearchHit> hits) {
        if (!m_searches.isLatest(ticket))
            return;
        m_hits = std::move(hits);
        if (searching())
            rebuild();
        Q_EMIT contentChanged();
    });
}

void HistoryView::remove(const QString& id) {
    if (!m_store)
        return;
    // No question asked; the hits stay as they are until the next search.
    whenDone(this, m_store->remove(id), [this] { loadList(); });
}

void HistoryView::open(const QString& id) {
    if (!m_store)
        return;
    whenReady(this, m_store->get(id), [this](std::optional<Session> session) {
        // A conversation whose file vanished or does not decode opens nothing.
        if (!session)
            return;
        m_app.resume(*session);
        if (m_onOpenChat)
            m_onOpenChat();
    });
}

// Only the rows within reach of the visible area are built. While searching, the rows built stay
// and show the new hits, so a search that replaces 200 hits costs what the rows in view cost.
void HistoryView::rebuild() {
    const bool hitsShown = searching();
    int keep = 0;
    if (hitsShown)
        while (keep < m_rows->count() && qobject_cast<SearchRow*>(m_rows->itemAt(keep)->widget()))
            ++keep;
    keep = std::min({keep, int(m_hits.size()), rowsInReach()});
    while (m_rows->count() > keep) {
        QLayoutItem* item = m_rows->takeAt(m_rows->count() - 1);
        // Rows are replaced only from answers and edits, never from inside a row's own signal.
        delete item->widget();
        delete item;
    }
    for (int i = 0; i < keep; ++i)
        static_cast<SearchRow*>(m_rows->itemAt(i)->widget())->setHit(m_hits[i]);
    m_built = keep;
    m_empty->setVisible(hitsShown ? m_hits.isEmpty() : m_metas.isEmpty());
    retranslate();
    buildMore();
}

int HistoryView::shownCount() const { return int(searching() ? m_hits.size() : m_metas.size()); }

// The rows that begin less than a screen below the visible area, each counted at the least height
// a row takes, so that never too few are built.
int HistoryView::rowsInReach() const {
    if (m_rows->count() == 0)
        return 1;
    const int least = m_rows->itemAt(0)->widget()->minimumSizeHint().height() + m_rows->spacing();
    const int viewport = qMax(m_scroll->viewport()->height(), 1);
    const int reach = m_scroll->verticalScrollBar()->value() + 2 * viewport;
    return reach / qMax(least, 1) + 1;
}

void HistoryView::scheduleBuildMore() {
    if (m_buildQueued || m_built >= shownCount())
        return;
    m_buildQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_buildQueued = false;
        buildMore();
    });
}

void HistoryView::buildMore() {
    const bool hitsShown = searching();
    const int total = shownCount();
    while (m_built < total && m_built < rowsInReach()) {
        const int i = m_built;
        QWidget* made;
        if (hitsShown) {
            auto* row = new SearchRow(m_hits[i], m_rowsHost);
            connect(row, &SearchRow::openRequested, this, &HistoryView::open);
            made = row;
        } else {
            auto* row = new HistoryRow(m_metas[i], m_ui, m_rowsHost);
            connect(row, &HistoryRow::openRequested, this, &HistoryView::open);
            connect(row, &HistoryRow::deleteRequested, this, &HistoryView::remove);
            made = row;
        }
        m_rows->addWidget(made);
        made->show();
        ++m_built;
    }
}

void HistoryView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    scheduleBuildMore();
}

void HistoryView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::of(this).underPageBackground);
}

} // namespace tv::ui
