#include "CheckpointDetail.h"

#include "AppController.h"
#include "ChangesRules.h"
#include "ChangesView.h"
#include "DiffBody.h"
#include "Divider.h"
#include "ElidedLabel.h"
#include "EmptyState.h"
#include "FileCard.h"
#include "Icons.h"
#include "InkLabel.h"
#include "Spinner.h"
#include "UiContext.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStackedLayout>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace tv::ui {

namespace {

constexpr int kCardsPad = 14;
constexpr int kCardsSpacing = 14;

// The place of a card not made yet. Spaced like a card, which a plain spacer is not.
class CardPlace : public QSpacerItem {
public:
    explicit CardPlace(int height) : QSpacerItem(0, height, QSizePolicy::Minimum, QSizePolicy::Fixed) {}
    bool isEmpty() const override { return false; }
};

} // namespace

CheckpointDetail::CheckpointDetail(ChangesView& page, QWidget* parent) : QWidget(parent), m_page(page) {
    setObjectName(QStringLiteral("changes.detail"));
    m_stack = new QStackedLayout(this);

    m_noSelection = new EmptyState(QStringLiteral("sidebar.left"), 30, this);
    m_noSelection->setObjectName(QStringLiteral("changes.noSelection"));
    m_stack->addWidget(m_noSelection);

    m_content = new QWidget(this);
    auto* col = new QVBoxLayout(m_content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* header = new QWidget(m_content);
    header->setObjectName(QStringLiteral("changes.header"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(14, 10, 14, 10);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_label = new ElidedLabel(TextStyle::headline, Tok::labelPrimary, 1, header);
    m_label->setObjectName(QStringLiteral("changes.header.label"));
    titles->addWidget(m_label);
    m_time = new InkLabel(TextStyle::caption, Tok::labelSecondary, header);
    m_time->setObjectName(QStringLiteral("changes.header.time"));
    titles->addWidget(m_time);
    headerRow->addLayout(titles, 1);
    m_rollback = new QPushButton(header);
    m_rollback->setObjectName(QStringLiteral("changes.rollback"));
    m_rollback->setProperty("prominent", true);
    m_rollback->setCursor(Qt::PointingHandCursor);
    headerRow->addWidget(m_rollback, 0, Qt::AlignVCenter);
    col->addWidget(header);
    col->addWidget(new Divider(m_content));

    auto* bodyHost = new QWidget(m_content);
    m_body = new QStackedLayout(bodyHost);
    m_loading = new QWidget(bodyHost);
    m_loading->setObjectName(QStringLiteral("changes.loading"));
    auto* loadingCol = new QVBoxLayout(m_loading);
    m_spinner = new Spinner(20, Tok::labelSecondary, m_loading);
    loadingCol->addStretch(1);
    loadingCol->addWidget(m_spinner, 0, Qt::AlignHCenter);
    loadingCol->addStretch(1);
    m_body->addWidget(m_loading);

    m_scroll = new QScrollArea(bodyHost);
    m_scroll->setObjectName(QStringLiteral("changes.cards"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always shown: the cards are as tall as their width makes them, and a bar that appears
    // only afterwards would leave them laid out for the wider viewport, under the bar.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_cardsHost = new QWidget(m_scroll);
    m_cardsLayout = new QVBoxLayout(m_cardsHost);
    m_cardsLayout->setContentsMargins(kCardsPad, kCardsPad, kCardsPad, kCardsPad);
    m_cardsLayout->setSpacing(kCardsSpacing);
    m_cardsLayout->addStretch(1);
    m_scroll->setWidget(m_cardsHost);
    // The scroll area fills its widget with the window colour; the page's own shows through.
    m_cardsHost->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->viewport()->installEventFilter(this);
    QScrollBar* bar = m_scroll->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &CheckpointDetail::buildNearCards);
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar] {
        // Cards made above the view grew or shrank the column there: what was in view stays.
        if (const int shift = std::exchange(m_pendingShift, 0))
            bar->setValue(bar->value() + shift);
        buildNearCards();
    });
    m_body->addWidget(m_scroll);

    m_noChanges = new EmptyState(QStringLiteral("doc.plaintext"), 30, bodyHost);
    m_noChanges->setObjectName(QStringLiteral("changes.noFileChanges"));
    m_body->addWidget(m_noChanges);
    col->addWidget(bodyHost, 1);
    m_stack->addWidget(m_content);

    connect(m_rollback, &QPushButton::clicked, this, [this] {
        if (const SnapshotStore::Meta* m =
                ChangesRules::selectedManifest(m_page.app().checkpoints(), m_page.selected()))
            m_page.askRollback(*m);
    });
}

void CheckpointDetail::retranslate() {
    const UiContext& ui = m_page.ui();
    m_noSelection->setTitle(
        ui.pick(QStringLiteral("选择一个版本查看改动"), QStringLiteral("Pick a version to see what changed")));
    m_noChanges->setTitle(
        ui.pick(QStringLiteral("这一步没有改动文件"), QStringLiteral("No file changes in this step")));
    m_rollback->setText(ui.pick(QStringLiteral("回滚到此版本"), QStringLiteral("Roll back to here")));
    for (const Slot& slot : m_slots)
        if (slot.card)
            slot.card->retranslate(ui.lang());
    refresh();
}

void CheckpointDetail::refreshRollbackButton() {
    const SnapshotStore::Meta* m = ChangesRules::selectedManifest(m_page.app().checkpoints(), m_page.selected());
    const bool current = m && ChangesRules::isCurrent(*m, m_page.app().currentCheckpointId());
    m_rollback->setEnabled(m && !current && !m_page.app().rollingBack());
    m_rollback->setToolTip(
        current ? m_page.ui().pick(QStringLiteral("已是当前状态"), QStringLiteral("Already the current state"))
                : QString());
    const Theme& t = Theme::of(this);
    m_rollback->setIcon(
        Icons::icon(QStringLiteral("arrow.uturn.backward"), t.onAccent(), 14, t.prominentDisabledText()));
}

void CheckpointDetail::refresh() {
    const SnapshotStore::Meta* m = ChangesRules::selectedManifest(m_page.app().checkpoints(), m_page.selected());
    const ChangesRules::DetailShows shows = ChangesRules::detailShows(m, m_page.loading(), !m_page.cards().isEmpty());
    if (shows == ChangesRules::DetailShows::noSelection) {
        m_stack->setCurrentWidget(m_noSelection);
        return;
    }
    m_stack->setCurrentWidget(m_content);
    m_label->setFullText(m->label);
    m_scroll->setAccessibleName(m->label); // the checkpoint's cards
    m_time->setText(m_page.relTime(m->ts));
    refreshRollbackButton();
    switch (shows) {
    case ChangesRules::DetailShows::loading: m_body->setCurrentWidget(m_loading); break;
    case ChangesRules::DetailShows::cards:
        if (m_shownCards != m_page.cardsVersion())
            rebuildCards();
        m_body->setCurrentWidget(m_scroll);
        buildNearCards();
        break;
    case ChangesRules::DetailShows::noFileChanges:
        m_noChanges->setSubtitle(ChangesRules::noFileChangeSubtitle(*m, m_page.ui().lang()));
        m_body->setCurrentWidget(m_noChanges);
        break;
    case ChangesRules::DetailShows::noSelection: break;
    }
}

QList<FileCard*> CheckpointDetail::cards() const {
    QList<FileCard*> made;
    for (const Slot& slot : m_slots)
        if (slot.card)
            made << slot.card;
    return made;
}

bool CheckpointDetail::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        buildNearCards();
    return QWidget::eventFilter(watched, event);
}

void CheckpointDetail::rebuildCards() {
    m_slots.clear();
    m_pendingShift = 0;
    while (m_cardsLayout->count() > 1) { // all but the closing stretch
        QLayoutItem* item = m_cardsLayout->takeAt(0);
        delete item->widget();
        delete item;
    }
    m_shownCards = m_page.cardsVersion();
    m_scroll->verticalScrollBar()->setValue(0);
    const QList<FileCardData>& all = m_page.cards();
    if (all.isEmpty())
        return;
    m_slots.resize(static_cast<size_t>(all.size()));
    // The first card is in view from the start, and tells how tall the others will be.
    m_cardsLayout->insertItem(0, new CardPlace(0));
    makeCard(0);
    for (qsizetype i = 1; i < all.size(); ++i) {
        const int estimate = m_chrome + m_rowHeight * static_cast<int>(all[i].lines.size());
        m_slots[static_cast<size_t>(i)].estimate = estimate;
        m_cardsLayout->insertItem(static_cast<int>(i), new CardPlace(estimate));
    }
}

void CheckpointDetail::makeCard(size_t index) {
    auto* card = new FileCard(m_page.cards()[static_cast<qsizetype>(index)], m_page.ui().lang(), m_cardsHost);
    if (m_chrome < 0) {
        m_chrome = card->chromeHeight();
        m_rowHeight = card->body()->unwrappedHeight(1);
    }
    delete m_cardsLayout->takeAt(static_cast<int>(index));
    m_cardsLayout->insertWidget(static_cast<int>(index), card);
    m_slots[index].card = card;
}

void CheckpointDetail::buildNearCards() {
    if (m_slots.empty() || m_shownCards != m_page.cardsVersion() || m_body->currentWidget() != m_scroll)
        return;
    // Near: within one view's height above or below it. Positions are reckoned as the layout
    // will place the cards, from the heights made cards have and the others will have.
    const QScrollBar* bar = m_scroll->verticalScrollBar();
    const int view = m_scroll->viewport()->height();
    const int nearTop = bar->value() - view;
    const int nearBottom = bar->value() + 2 * view;
    const int width = m_scroll->viewport()->width() - 2 * kCardsPad;
    QElapsedTimer clock;
    clock.start();
    int y = kCardsPad;
    for (size_t i = 0; i < m_slots.size() && y < nearBottom; ++i) {
        Slot& slot = m_slots[i];
        if (!slot.card && y + slot.estimate > nearTop) {
            if (clock.elapsed() >= 8) {
                if (!m_buildQueued) {
                    m_buildQueued = true;
                    QTimer::singleShot(0, this, [this] {
                        m_buildQueued = false;
                        buildNearCards();
                    });
                }
                return;
            }
            makeCard(i);
            if (y < bar->value())
                m_pendingShift += slot.card->heightForWidth(width) - slot.estimate;
        }
        y += (slot.card ? slot.card->heightForWidth(width) : slot.estimate) + kCardsSpacing;
    }
}

} // namespace tv::ui
