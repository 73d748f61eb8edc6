#include "CostChip.h"

#include "AccessibleShell.h"
#include "AppController.h"
#include "CostRules.h"
#include "FocusRing.h"
#include "Format.h"
#include "Icons.h"
#include "SettingsStore.h"
#include "TextStyles.h"
#include "UiContext.h"
#include "UsagePopover.h"

#include <QPainter>

namespace tv::ui {

namespace {
constexpr int kIcon = 13;
constexpr int kGap = 4;
constexpr int kPadX = 6;
} // namespace

CostChip::CostChip(AppController& app, UiContext& ui, QWidget* parent, Clock now)
    : QAbstractButton(parent), m_app(app), m_ui(ui),
      m_now(now ? std::move(now) : Clock([] { return QDateTime::currentDateTime(); })) {
    setObjectName(QStringLiteral("topbar.cost"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    FocusRing::track(this);
    setFont(tv::ui::font(TextStyle::caption, QFont::Normal, true));
    QObject::connect(this, &QAbstractButton::clicked, this, [this] { popover()->toggle(this); });
    installShellAccessibility();
    QObject::connect(&m_app, &AppController::usageChanged, this, &CostChip::refresh);
    QObject::connect(&m_app, &AppController::budgetChanged, this, &CostChip::refresh);
    QObject::connect(&m_app.settingsStore(), &SettingsStore::settingsChanged, this, &CostChip::refresh);
    QObject::connect(&m_ui, &UiContext::langChanged, this, &CostChip::retranslate);
    retranslate();
}

UsagePopover* CostChip::popover() const {
    if (!m_popover) {
        auto* self = const_cast<CostChip*>(this);
        m_popover = new UsagePopover(m_app, m_ui, self, m_now);
        QObject::connect(m_popover, &PopupPanel::opened, self, [self] { notifyExpandedChanged(self); });
        QObject::connect(m_popover, &PopupPanel::closed, self, [self] { notifyExpandedChanged(self); });
    }
    return m_popover;
}

bool CostChip::showCost() const { return m_popover && m_popover->isOpen(); }

void CostChip::retranslate() {
    const QString tip = m_ui.pick(QStringLiteral("本月预计花费（仅 API Key 用量）"),
                                  QStringLiteral("Estimated spend this month (API-key usage only)"));
    // The tooltip is the description; the name is the amount shown.
    setToolTip(tip);
    refresh();
}

void CostChip::refresh() {
    const UsageFigures f = usageFigures(m_app.usage(), m_now());
    m_tok = chipColor({m_app.settings().monthlyBudgetUSD, m_app.overBudget(), m_app.budgetFraction()});
    const QString text = QStringLiteral("≈$") + formatUSD(f.month);
    if (text != this->text()) {
        setText(text);
        updateGeometry();
    }
    update();
}

QSize CostChip::sizeHint() const {
    const QFontMetrics fm(font());
    return {kPadX * 2 + kIcon + kGap + fm.horizontalAdvance(text()), qMax(22, fm.height() + 8)};
}

void CostChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Theme& t = Theme::of(this);
    const QColor c = t.color(m_tok);
    const QRectF iconRect(kPadX, (height() - kIcon) / 2.0, kIcon, kIcon);
    Icons::paint(p, iconRect, sym("dollarsign.circle"), c, kIcon);
    p.setFont(font());
    p.setPen(c);
    p.drawText(QRect(kPadX + kIcon + kGap, 0, width() - kPadX * 2 - kIcon - kGap, height()),
               Qt::AlignLeft | Qt::AlignVCenter, text());
    FocusRing::paint(p, this, QRectF(rect()), 6);
}

} // namespace tv::ui
