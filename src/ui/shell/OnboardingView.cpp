/*
 * Runs the first-run tour as an overlay: a static list of five bilingual pages feeds one card
 * whose symbol, title, body, dots and two buttons are refilled by retranslate. m_step is the only
 * state. goTo clamps it and refills the card, and the language signal refills it in place. The
 * left and right buttons, Return and Escape either move m_step or emit finished; nothing here
 * removes the tour itself. Three painted helpers draw the card with its shadow, the page dots and
 * the symbol's badge.
 */
#include "OnboardingView.h"
#include "Icons.h"

#include "AccessibleWidgets.h"
#include "InkLabel.h"
#include "Metrics.h"
#include "RoundedFrame.h"
#include "SymbolView.h"
#include "UiContext.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace tv::ui {

namespace {

// The card: the window background, opaque (a blur of the page behind is not available here, and
// a see-through card lets the page show through its text), radius 18, a separator line inside
// the edge, and a soft shadow painted around it.
class TourCard : public QWidget {
public:
    explicit TourCard(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("tour.card")); }
    // The constructor sets the card's layout margins from this value, so its content sits exactly
    // inside the rectangle that paintEvent draws.
    static constexpr int kShadow = 30; // margin kept for the shadow

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Theme& t = Theme::of(this);
        // The card is inset by 30 px at the sides, 18 at the top and 42 at the bottom. Together
        // with the 12 px downward offset below, this leaves about 30 px of shadow room on every
        // side of the dropped shadow.
        const QRectF card = QRectF(rect()).adjusted(kShadow, kShadow - 12, -kShadow, -kShadow - 12);
        // Shadow: black 25 % spread over ~30 px, offset 12 down.
        for (int i = 0; i < 10; ++i) {
            const qreal grow = 3.0 * i;
            // This gives alpha 12 for the innermost layer (0.25·255/10·10/5 = 12.75) and falls to
            // 1 for the outermost (i = 9).
            QColor c(0, 0, 0, int(0.25 * 255 / 10.0 * (10 - i) / 5.0));
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            // The corner radius grows with the ring, so every layer stays concentric with the
            // card's 18 px corners.
            p.drawRoundedRect(card.translated(0, 12).adjusted(-grow, -grow, grow, grow), 18 + grow, 18 + grow);
        }
        paintRounded(p, card, metrics::radiusTour, t.windowBackground, t.separator);
    }
};

// Five dots, the current one in the accent colour, the others the secondary colour at 30 %.
class TourDots : public QWidget {
public:
    TourDots(const OnboardingView* tour, QWidget* parent) : QWidget(parent), m_tour(tour) {
        setObjectName(QStringLiteral("tour.dots"));
        // The width fits five 7 px dots with four 7 px gaps: 35 + 28 = 63.
        setFixedSize(5 * 7 + 4 * 7, 7);
        setAccessibleRole(this, QAccessible::StaticText); // read as the page number
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Theme& t = Theme::of(this);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < m_tour->dotCount(); ++i) {
            p.setBrush(i == m_tour->highlightedDot() ? t.color(Tok::accent) : t.tint(Tok::labelSecondary, 0.30));
            // Each dot steps 14 px (dot plus gap), which matches the fixed width set in the
            // constructor.
            p.drawEllipse(QRectF(i * 14, 0, 7, 7));
        }
    }

private:
    const OnboardingView* m_tour;
};

// The round accent-tinted badge behind the page's symbol.
class TourBadge : public QWidget {
public:
    explicit TourBadge(QWidget* parent) : QWidget(parent) { setFixedSize(84, 84); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::selectionSoft().resolve(Theme::of(this)));
        p.drawEllipse(QRectF(rect()));
    }
};

} // namespace

// Returns a new list on every call. dotCount, goTo, onLeft, onRight and retranslate all call it,
// so the page count always comes from this one table. The order here is the order of the tour.
QList<OnboardingView::Page> OnboardingView::pages() {
    return {
        {sym("sparkles"), QStringLiteral("欢迎使用 Tessarvelon"), QStringLiteral("Welcome to Tessarvelon"),
         QStringLiteral(
             "你只要用大白话说出想做什么，AI 就会帮你规划、动手、自检，做出真正能用的网页或应用。完全不需要懂代码。"),
         QStringLiteral(
             "Just say what you want in plain words — the AI plans it, builds it, and checks its own work to "
             "make something that actually runs. No coding needed.")},
        {sym("cable.connector"), QStringLiteral("先连接一个模型"), QStringLiteral("Connect a model first"),
         QStringLiteral("在每一栏右上角选择并点「连接」。可以复用本机的 Claude Code / Codex 登录，或填自己的 API "
                        "Key。左右两栏各自独立连接。"),
         QStringLiteral(
             "Pick a model in each pane's top-right and click Connect — reuse your local Claude Code / Codex "
             "login, or paste an API key. The two panes connect independently.")},
        {sym("wand.and.stars"), QStringLiteral("从「开始」起步"), QStringLiteral("Kick off from “Start”"),
         QStringLiteral("在「开始」页用一句话描述想法，或挑一个模板（个人主页、待办清单、小游戏…），AI 就会开始制作。"),
         QStringLiteral("On the “Start” page, describe your idea in a line or pick a template (homepage, to-do list, "
                        "mini game…) and the AI gets to work.")},
        {sym("rectangle.lefthalf.inset.filled"), QStringLiteral("单独 与 协作"), QStringLiteral("Solo vs. Collaborate"),
         QStringLiteral(
             "顶部可切换：单独 = 和一个助手对话、它独立完成全部；协作 = 左栏规划、右栏执行、自动审查与修订。"),
         QStringLiteral("Toggle at the top: Solo = chat with one assistant that does everything itself; Collaborate = "
                        "left plans, right executes, with automatic review and revision.")},
        {sym("play.circle"), QStringLiteral("运行 · 改动 · 分享"), QStringLiteral("Run · Changes · Share"),
         QStringLiteral(
             "「运行」一键跑起来并实时预览，出错会自动修复；「改动」能看每次改了什么、一键回滚；做好了用「分享」导出 "
             "ZIP。"),
         QStringLiteral("“Run” launches it live and self-heals on errors; “Changes” shows every edit with one-click "
                        "rollback; “Share” exports a ZIP when you're done.")},
    };
}

// Builds the card once and reuses it for every page. The two stretches above and below centre it
// vertically over the dimmed backdrop.
OnboardingView::OnboardingView(UiContext& ui, QWidget* parent) : OverlayHost(parent, QColor(0, 0, 0, 128)), m_ui(ui) {
    setObjectName(QStringLiteral("tour"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addStretch(1);

    m_card = new TourCard(this);
    const int s = TourCard::kShadow;
    // The fixed width adds the shadow margin on both sides, so the content column is exactly
    // metrics::tourCardWidth wide.
    m_card->setFixedWidth(metrics::tourCardWidth + 2 * s);
    auto* col = new QVBoxLayout(m_card);
    // These margins mirror the card rectangle drawn in TourCard::paintEvent: 30 at the sides, 18
    // on top and 42 below.
    col->setContentsMargins(s, s - 12, s, s + 12);
    col->setSpacing(0);

    col->addSpacing(34);
    auto* badge = new TourBadge(m_card);
    auto* badgeLayout = new QVBoxLayout(badge);
    badgeLayout->setContentsMargins(0, 0, 0, 0);
    m_icon = new SymbolView(QString(), Tok::accent, 42, badge, 48);
    m_icon->setObjectName(QStringLiteral("tour.icon"));
    badgeLayout->addWidget(m_icon, 0, Qt::AlignCenter);
    col->addWidget(badge, 0, Qt::AlignHCenter);
    col->addSpacing(18);

    m_title = new InkLabel(TextStyle::title2, Tok::labelPrimary, m_card);
    m_title->setFont(tv::ui::font(TextStyle::title2, QFont::DemiBold));
    m_title->setObjectName(QStringLiteral("tour.title"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    auto* titleBox = new QHBoxLayout;
    titleBox->setContentsMargins(30, 0, 30, 0);
    titleBox->addWidget(m_title);
    col->addLayout(titleBox);

    m_body = new InkLabel(TextStyle::callout, Tok::labelSecondary, m_card);
    m_body->setObjectName(QStringLiteral("tour.body"));
    m_body->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_body->setWordWrap(true);
    // The body never gets shorter than 84 px, so pages with short text do not collapse the space
    // above the dots.
    m_body->setMinimumHeight(84);
    auto* bodyBox = new QHBoxLayout;
    bodyBox->setContentsMargins(30, 10, 30, 0);
    bodyBox->addWidget(m_body);
    col->addLayout(bodyBox);

    col->addSpacing(20);
    // The dots ask this view for the count and the highlighted index each time they paint, so
    // retranslate only needs to call update on them.
    m_dots = new TourDots(this, m_card);
    col->addWidget(m_dots, 0, Qt::AlignHCenter);
    col->addSpacing(20);

    auto* nav = new QHBoxLayout;
    nav->setContentsMargins(28, 0, 28, 24);
    m_left = new QPushButton(m_card);
    m_left->setObjectName(QStringLiteral("tour.left"));
    m_left->setProperty("plain", true);
    m_left->setCursor(Qt::PointingHandCursor);
    m_right = new QPushButton(m_card);
    m_right->setObjectName(QStringLiteral("tour.right"));
    m_right->setProperty("prominent", true);
    m_right->setCursor(Qt::PointingHandCursor);
    m_right->setMinimumHeight(30);
    nav->addWidget(m_left, 0, Qt::AlignVCenter);
    nav->addStretch(1);
    nav->addWidget(m_right, 0, Qt::AlignVCenter);
    col->addLayout(nav);

    outer->addWidget(m_card, 0, Qt::AlignHCenter);
    outer->addStretch(1);

    QObject::connect(m_left, &QPushButton::clicked, this, &OnboardingView::onLeft);
    QObject::connect(m_right, &QPushButton::clicked, this, &OnboardingView::onRight);
    // On a language change the same page is refilled in the new language; m_step does not move.
    QObject::connect(&m_ui, &UiContext::langChanged, this, &OnboardingView::retranslate);
    setFocusTarget(this);
    setAccessibleRole(this, QAccessible::Dialog);
    // Fills the card for the first page, because m_step starts at 0.
    retranslate();
}

void OnboardingView::goTo(int step) {
    // Out-of-range requests are clamped: with five pages, goTo(7) shows page 4 and goTo(-1) shows
    // page 0.
    m_step = qBound(0, step, int(pages().size()) - 1);
    retranslate();
}

void OnboardingView::onLeft() {
    // On the first page the left button is Skip, so it ends the tour instead of going back.
    if (m_step <= 0)
        Q_EMIT finished();
    else
        goTo(m_step - 1);
}

void OnboardingView::onRight() {
    // On the last page the right button is Get started, so it ends the tour.
    if (m_step >= int(pages().size()) - 1)
        Q_EMIT finished();
    else
        goTo(m_step + 1);
}

void OnboardingView::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        e->accept();
        // Return and Enter go through the button's click, so they follow the same clicked →
        // onRight path as a mouse press.
        m_right->click();
        return;
    }
    // Escape closes the tour on any page, as Skip does on the first.
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        Q_EMIT finished();
        return;
    }
    // Every other key goes to the overlay host's own handling.
    OverlayHost::keyPressEvent(e);
}

void OnboardingView::retranslate() {
    const Lang l = m_ui.lang();
    // The list is held in a local, because page is a reference into it and pages() returns a
    // temporary.
    const QList<Page> all = pages();
    const Page& page = all[m_step];
    m_icon->setSymbol(page.icon);
    m_title->setText(pick(l, page.zhTitle, page.enTitle));
    m_body->setText(pick(l, page.zhBody, page.enBody));
    const bool first = m_step <= 0;
    const bool last = m_step >= int(all.size()) - 1;
    // The left label is Skip only on the first page and Back after that, matching the branch in
    // onLeft.
    m_left->setText(first ? pick(l, QStringLiteral("跳过"), QStringLiteral("Skip"))
                          : pick(l, QStringLiteral("上一步"), QStringLiteral("Back")));
    m_right->setText(last ? pick(l, QStringLiteral("开始使用"), QStringLiteral("Get started"))
                          : pick(l, QStringLiteral("下一步"), QStringLiteral("Next")));
    m_left->setAccessibleName(m_left->text());
    m_right->setAccessibleName(m_right->text());
    // Screen readers hear the position as, for example, "3 / 5" when m_step is 2.
    m_dots->setAccessibleName(QStringLiteral("%1 / %2").arg(m_step + 1).arg(all.size()));
    m_dots->update();
    // The dialog takes the current page's title as its name, so it is announced per page.
    setAccessibleName(m_title->text());
}

} // namespace tv::ui
