#include "ShareView.h"

#include "AppController.h"
#include "DesktopService.h"
#include "ElidedLabel.h"
#include "EmptyState.h"
#include "InkLabel.h"
#include "ShareActionCard.h"
#include "ShareRules.h"
#include "TextStyles.h"
#include "Theme.h"
#include "UiContext.h"
#include "VisibleName.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace tv::ui {

ShareView::ShareView(AppController& app, UiContext& ui, QWidget* parent) : QWidget(parent), m_app(app), m_ui(ui) {
    m_stack = new QStackedLayout(this);
    m_placeholder = new EmptyState(QStringLiteral("square.and.arrow.up"), 30, this);
    m_placeholder->setObjectName(QStringLiteral("share.placeholder"));
    m_stack->addWidget(m_placeholder);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("share.content"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* outer = new QWidget(scroll);
    auto* centre = new QHBoxLayout(outer);
    centre->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget(outer);
    column->setMaximumWidth(720);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    centre->addStretch(0);
    centre->addWidget(column, 1);
    centre->addStretch(0);
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(28, 28, 28, 28);
    col->setSpacing(18);

    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    m_title = new InkLabel(TextStyle::largeTitle, Tok::labelPrimary, column);
    m_title->setObjectName(QStringLiteral("share.title"));
    m_title->setFont(ui::font(TextStyle::largeTitle, QFont::DemiBold));
    m_name = new InkLabel(TextStyle::callout, Tok::labelSecondary, column);
    m_name->setObjectName(QStringLiteral("share.name"));
    m_path = new ElidedLabel(TextStyle::caption, Tok::labelTertiary, 1, column, Qt::ElideMiddle);
    m_path->setObjectName(QStringLiteral("share.path"));
    header->addWidget(m_title);
    header->addWidget(m_name);
    header->addWidget(m_path);
    col->addLayout(header);

    auto* actions = new QVBoxLayout;
    actions->setSpacing(10);
    for (ShareActionCard*& card : m_cards) {
        card = new ShareActionCard(column);
        actions->addWidget(card);
    }
    col->addLayout(actions);
    m_actions = actions;
    // Moved under whichever card's open failed last. The archive's path in it can be copied.
    m_openFailed = new InkLabel(TextStyle::caption, Tok::red, column);
    m_openFailed->setObjectName(QStringLiteral("share.openFailed"));
    m_openFailed->setWordWrap(true);
    m_openFailed->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_openFailed->hide();

    m_note = new InkLabel(TextStyle::caption, Tok::labelSecondary, column);
    m_note->setObjectName(QStringLiteral("share.note"));
    m_note->setWordWrap(true);
    m_note->setContentsMargins(0, 2, 0, 0);
    col->addWidget(m_note);
    col->addStretch(1);

    scroll->setWidget(outer);
    // The scroll area fills its widget with the window colour; the page paints its own.
    outer->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    m_scroll = scroll;
    m_stack->addWidget(scroll);

    connect(m_cards[0], &ShareActionCard::clicked, this,
            [this] { m_app.startTask([app = &m_app]() -> QCoro::Task<> { co_await app->exportProject(); }); });
    // The desktop's answer may come after the page is gone: the file manager is asked over the bus.
    connect(m_cards[1], &ShareActionCard::clicked, this, [this] {
        m_app.openResult([self = QPointer<ShareView>(this)](bool opened) {
            if (self)
                self->openEnded(ShareRules::Card::openResult, opened);
        });
    });
    // The folder itself, selected in its parent's window where the file manager offers that.
    connect(m_cards[2], &ShareActionCard::clicked, this, [this] {
        if (m_app.project().cwd && m_app.desktop())
            m_app.desktop()->reveal(*m_app.project().cwd, [self = QPointer<ShareView>(this)](bool shown) {
                if (self)
                    self->openEnded(ShareRules::Card::reveal, shown);
            });
    });
    connect(&m_app, &AppController::exportRevealed, this,
            [this](const QString& archive, bool shown) { openEnded(ShareRules::Card::exportZip, shown, archive); });

    // The entry page is looked for again whenever something may have changed it.
    connect(&m_app, &AppController::projectChanged, this, &ShareView::refresh);
    connect(&m_app, &AppController::exportingChanged, this, &ShareView::refresh);
    connect(&m_app, &AppController::checkpointsChanged, this, &ShareView::refresh);
    connect(&m_app, &AppController::currentCheckpointIdChanged, this, &ShareView::refresh);
    connect(&m_ui, &UiContext::langChanged, this, &ShareView::retranslate);
    retranslate();
}

void ShareView::retranslate() {
    const Lang lang = m_ui.lang();
    m_placeholder->setTitle(ShareRules::emptyTitle(lang));
    m_placeholder->setSubtitle(ShareRules::emptySubtitle(lang));
    m_title->setText(ShareRules::title(lang));
    findChild<QScrollArea*>(QStringLiteral("share.content"))->setAccessibleName(m_title->text());
    m_note->setText(ShareRules::note(lang));
    showOpenFailed();
    refresh();
}

void ShareView::openEnded(ShareRules::Card card, bool opened, const QString& archive) {
    if (opened)
        m_failedCard.reset();
    else
        m_failedCard = card;
    m_failedArchive = opened ? QString() : archive;
    showOpenFailed();
}

void ShareView::showOpenFailed() {
    if (!m_failedCard) {
        m_openFailed->hide();
        return;
    }
    for (ShareActionCard* card : m_cards) {
        if (card->card().card != *m_failedCard)
            continue;
        m_actions->removeWidget(m_openFailed);
        m_actions->insertWidget(m_actions->indexOf(card) + 1, m_openFailed);
        break;
    }
    QString text = ShareRules::openFailed(*m_failedCard, m_ui.lang());
    if (!m_failedArchive.isEmpty())
        text += QLatin1Char('\n') + visibleFileName(m_failedArchive);
    m_openFailed->setInk(ShareRules::openFailureIsError(*m_failedCard) ? Tok::red : Tok::labelSecondary);
    m_openFailed->setText(text);
    m_openFailed->show();
}

void ShareView::refresh() {
    const ProjectInfo& project = m_app.project();
    if (!project.cwd) {
        m_stack->setCurrentWidget(m_placeholder);
        return;
    }
    m_stack->setCurrentWidget(m_scroll);
    m_name->setText(visibleFileName(project.name.value_or(QString())));
    m_path->setFullText(visibleFileName(*project.cwd));
    const QList<ShareRules::CardSpec> specs =
        ShareRules::cards(m_app.exporting(), m_app.hasOpenableResult(), m_ui.lang());
    for (int i = 0; i < 3; ++i)
        m_cards[i]->setCard(specs[i]);
}

void ShareView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    refresh();
}

void ShareView::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    // Coming back to the window may find an entry page built meanwhile.
    if (e->type() == QEvent::ActivationChange && isActiveWindow())
        refresh();
}

void ShareView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::of(this).underPageBackground);
}

} // namespace tv::ui
