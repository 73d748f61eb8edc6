#include "StartView.h"

#include "AdaptiveGrid.h"
#include "AppController.h"
#include "AutoGrowTextEdit.h"
#include "CardButton.h"
#include "Icons.h"
#include "InkLabel.h"
#include "RoundedFrame.h"
#include "SymbolView.h"
#include "UiContext.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tv::ui {

namespace {

// A child that lets the card take its clicks, with everything inside it.
void passClicks(QWidget* w) {
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
    for (QWidget* child : w->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

} // namespace

StartView::StartView(AppController& app, UiContext& ui, std::function<void()> onStarted, QWidget* parent)
    : QWidget(parent), m_app(app), m_ui(ui), m_onStarted(std::move(onStarted)) {
    // It fills itself with an opaque colour: nothing behind it needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("start.scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    auto* centre = new QHBoxLayout(page);
    centre->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget(page);
    column->setMaximumWidth(880);
    centre->addStretch(0);
    centre->addWidget(column, 1);
    centre->addStretch(0);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(28, 28, 28, 28);
    stack->setSpacing(22);

    // Hero
    auto* hero = new QVBoxLayout;
    hero->setSpacing(6);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(new SymbolView(QStringLiteral("sparkles"), Tok::accent, 26, column));
    m_title = new InkLabel(TextStyle::largeTitle, Tok::labelPrimary, column);
    m_title->setFont(tv::ui::font(TextStyle::largeTitle, QFont::DemiBold));
    m_title->setObjectName(QStringLiteral("start.title"));
    titleRow->addWidget(m_title, 1);
    hero->addLayout(titleRow);
    m_subtitle = new InkLabel(TextStyle::body, Tok::labelSecondary, column);
    m_subtitle->setWordWrap(true);
    m_subtitle->setObjectName(QStringLiteral("start.subtitle"));
    hero->addWidget(m_subtitle);
    stack->addLayout(hero);

    // Free-form goal
    auto* freeform = new QVBoxLayout;
    freeform->setSpacing(8);
    auto* goalRow = new QHBoxLayout;
    goalRow->setSpacing(10);
    auto* box = new RoundedFrame(Tok::textBackground, 11, Ink(Tok::separator), column);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(12, 12, 12, 12);
    m_goal = new AutoGrowTextEdit(1, 4, box);
    m_goal->setObjectName(QStringLiteral("start.goal"));
    boxLayout->addWidget(m_goal);
    goalRow->addWidget(box, 1, Qt::AlignBottom);
    m_start = new QPushButton(column);
    m_start->setObjectName(QStringLiteral("start.start"));
    m_start->setProperty("prominent", true);
    m_start->setIconSize(QSize(16, 16));
    m_start->setStyleSheet(QStringLiteral("QPushButton { padding: 6px 10px; }"));
    goalRow->addWidget(m_start, 0, Qt::AlignBottom);
    freeform->addLayout(goalRow);
    m_hint = new QWidget(column);
    m_hint->setObjectName(QStringLiteral("start.hint"));
    auto* hintRow = new QHBoxLayout(m_hint);
    hintRow->setContentsMargins(0, 0, 0, 0);
    hintRow->setSpacing(4);
    hintRow->addWidget(new SymbolView(QStringLiteral("folder"), Tok::labelTertiary, 12, m_hint));
    m_hintText = new InkLabel(TextStyle::caption, Tok::labelTertiary, m_hint);
    hintRow->addWidget(m_hintText, 1);
    freeform->addWidget(m_hint);
    stack->addLayout(freeform);

    // Templates
    auto* templates = new QVBoxLayout;
    templates->setSpacing(12);
    m_heading = new InkLabel(TextStyle::headline, Tok::labelPrimary, column);
    templates->addWidget(m_heading);
    auto* gridHost = new QWidget(column);
    m_grid = new AdaptiveGrid(240, 12, gridHost);
    m_grid->setContentsMargins(0, 0, 0, 0);
    for (const AppTemplate& tpl : TemplateLibrary::all()) {
        auto* card = new CardButton(12, gridHost);
        card->setObjectName(QStringLiteral("start.template.") + tpl.id);
        auto* cardRow = new QHBoxLayout(card);
        cardRow->setContentsMargins(12, 12, 12, 12);
        cardRow->setSpacing(12);
        auto* tile = new RoundedFrame(Theme::iconTile(), 9, std::nullopt, card);
        tile->setFixedSize(34, 34);
        auto* tileLayout = new QVBoxLayout(tile);
        tileLayout->setContentsMargins(0, 0, 0, 0);
        tileLayout->addWidget(new SymbolView(tpl.icon, Tok::accent, pixelSize(TextStyle::title2) + 2, tile), 0,
                              Qt::AlignCenter);
        cardRow->addWidget(tile, 0, Qt::AlignTop);
        auto* texts = new QWidget(card);
        auto* textColumn = new QVBoxLayout(texts);
        textColumn->setContentsMargins(0, 0, 0, 0);
        textColumn->setSpacing(3);
        auto* title = new InkLabel(TextStyle::callout, Tok::labelPrimary, texts);
        title->setFont(tv::ui::font(TextStyle::callout, QFont::DemiBold));
        auto* desc = new InkLabel(TextStyle::caption, Tok::labelSecondary, texts);
        desc->setWordWrap(true);
        textColumn->addWidget(title);
        textColumn->addWidget(desc);
        textColumn->addStretch(1);
        cardRow->addWidget(texts, 1);
        passClicks(tile);
        passClicks(texts);
        m_grid->addWidget(card);
        m_cards << card;
        m_cardTitles << title;
        m_cardDescs << desc;
        QObject::connect(card, &QAbstractButton::clicked, this, [this, tpl] { start(tpl); });
    }
    templates->addWidget(gridHost);
    stack->addLayout(templates);
    stack->addStretch(1);
    scroll->setWidget(page);
    // The scroll area fills its widget by default; the page paints the background itself.
    page->setAutoFillBackground(false);

    QObject::connect(m_goal, &AutoGrowTextEdit::submitted, this, &StartView::startFreeform);
    QObject::connect(m_goal, &QPlainTextEdit::textChanged, this, &StartView::refreshStart);
    QObject::connect(m_start, &QPushButton::clicked, this, &StartView::startFreeform);
    QObject::connect(&app, &AppController::projectChanged, this, &StartView::refreshHint);
    QObject::connect(&ui, &UiContext::langChanged, this, [this] { retranslate(); });
    QObject::connect(&ui, &UiContext::themeChanged, this, [this] { refreshStartIcon(); });
    refreshStartIcon();
    retranslate();
    refreshHint();
    refreshStart();
}

void StartView::startFreeform() {
    const QString goal = m_goal->toPlainText().trimmed();
    if (goal.isEmpty())
        return;
    // The controller may ask for a folder in a modal dialog first; the page can be gone after it.
    QPointer<StartView> self(this);
    const bool started = m_app.startGuided(goal, {});
    if (!self || !started)
        return;
    m_goal->clear();
    if (m_onStarted)
        m_onStarted();
}

void StartView::start(const AppTemplate& tpl) {
    const Lang lang = m_ui.lang();
    const QString goal = pick(lang, tpl.goalZh, tpl.goalEn);
    QPointer<StartView> self(this);
    const bool started = m_app.startGuided(goal, tpl.files(lang));
    if (self && started && m_onStarted)
        m_onStarted();
}

void StartView::retranslate() {
    const Lang lang = m_ui.lang();
    m_title->setText(pick(lang, QStringLiteral("你想做点什么？"), QStringLiteral("What do you want to make?")));
    findChild<QScrollArea*>(QStringLiteral("start.scroll"))
        ->setAccessibleName(pick(lang, QStringLiteral("开始"), QStringLiteral("Start")));
    m_subtitle->setText(pick(
        lang,
        QStringLiteral("用大白话描述你的想法，或从下面的模板开始。Tessarvelon 会规划、动手、自检，做出来给你看。"),
        QStringLiteral(
            "Describe your idea in plain words, or start from a template. Tessarvelon will plan, build, and self-check it for you.")));
    m_goal->setPlaceholder(pick(lang, QStringLiteral("例如：做一个记录每天喝水量的小网页"),
                                QStringLiteral("e.g. a little web app to track how much water I drink each day")));
    m_goal->setAccessibleName(m_goal->placeholderText());
    m_start->setText(pick(lang, QStringLiteral("开始制作"), QStringLiteral("Start building")));
    m_hintText->setText(pick(lang, QStringLiteral("点击后会先让你选择一个项目文件夹。"),
                             QStringLiteral("You'll pick a project folder first.")));
    m_heading->setText(pick(lang, QStringLiteral("或者，从模板开始"), QStringLiteral("Or start from a template")));
    const QList<AppTemplate>& all = TemplateLibrary::all();
    for (int i = 0; i < all.size() && i < m_cards.size(); ++i) {
        m_cardTitles[i]->setText(pick(lang, all[i].titleZh, all[i].titleEn));
        m_cardDescs[i]->setText(pick(lang, all[i].descZh, all[i].descEn));
        m_cards[i]->setAccessibleName(m_cardTitles[i]->text());
    }
}

void StartView::refreshHint() { m_hint->setVisible(!m_app.project().cwd.has_value()); }

void StartView::refreshStartIcon() {
    const Theme& t = m_ui.theme();
    m_start->setIcon(Icons::icon(QStringLiteral("arrow.up.circle.fill"), t.onAccent(), 16, t.prominentDisabledText()));
}

void StartView::refreshStart() { m_start->setEnabled(!m_goal->toPlainText().trimmed().isEmpty()); }

void StartView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::of(this).underPageBackground);
}

} // namespace tv::ui
