#include "UsagePopover.h"

#include "AccessibleShell.h"
#include "AppController.h"
#include "CostRules.h"
#include "Divider.h"
#include "Format.h"
#include "InkLabel.h"
#include "LinearProgress.h"
#include "Metrics.h"
#include "SettingsStore.h"
#include "UiContext.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <iterator>

namespace tv::ui {

UsagePopover::UsagePopover(AppController& app, UiContext& ui, QWidget* parent, Clock now)
    : PopupPanel(parent), m_app(app), m_ui(ui),
      m_now(now ? std::move(now) : Clock([] { return QDateTime::currentDateTime(); })) {
    setObjectName(QStringLiteral("usage.popover"));
    setFixedWidth(metrics::usagePopoverWidth);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(metrics::popoverPadding, metrics::popoverPadding, metrics::popoverPadding,
                            metrics::popoverPadding);
    col->setSpacing(10);
    m_title = new InkLabel(TextStyle::headline, Tok::labelPrimary, this);
    m_title->setObjectName(QStringLiteral("usage.title"));
    col->addWidget(m_title);
    static const char* const keys[4] = {"today", "month", "allTime", "tokens"};
    for (std::size_t i = 0; i < std::size(m_labels); ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        m_labels[i] = new InkLabel(TextStyle::callout, Tok::labelSecondary, this);
        m_values[i] = new InkLabel(TextStyle::callout, Tok::labelPrimary, this);
        m_values[i]->setFont(tv::ui::font(TextStyle::callout, QFont::Normal, true));
        m_values[i]->setObjectName(QStringLiteral("usage.") + QLatin1String(keys[i]));
        row->addWidget(m_labels[i]);
        row->addStretch(1);
        row->addWidget(m_values[i]);
        col->addLayout(row);
    }

    m_budgetBlock = new QWidget(this);
    m_budgetBlock->setObjectName(QStringLiteral("usage.budget"));
    auto* bcol = new QVBoxLayout(m_budgetBlock);
    bcol->setContentsMargins(0, 0, 0, 0);
    bcol->setSpacing(10);
    bcol->addWidget(new Divider(m_budgetBlock));
    auto* inner = new QVBoxLayout;
    inner->setSpacing(4);
    auto* brow = new QHBoxLayout;
    m_budgetLabel = new InkLabel(TextStyle::caption, Tok::labelSecondary, m_budgetBlock);
    m_budgetValue = new InkLabel(TextStyle::caption, Tok::labelPrimary, m_budgetBlock);
    m_budgetValue->setFont(tv::ui::font(TextStyle::caption, QFont::Normal, true));
    m_budgetValue->setObjectName(QStringLiteral("usage.budgetValue"));
    brow->addWidget(m_budgetLabel);
    brow->addStretch(1);
    brow->addWidget(m_budgetValue);
    inner->addLayout(brow);
    m_bar = new LinearProgress(m_budgetBlock);
    m_bar->setObjectName(QStringLiteral("usage.bar"));
    inner->addWidget(m_bar);
    m_limit = new InkLabel(TextStyle::caption2, Tok::red, m_budgetBlock);
    m_limit->setObjectName(QStringLiteral("usage.limit"));
    m_limit->setWordWrap(true);
    inner->addWidget(m_limit);
    bcol->addLayout(inner);
    col->addWidget(m_budgetBlock);

    col->addWidget(new Divider(this));
    m_note = new InkLabel(TextStyle::caption2, Tok::labelTertiary, this);
    m_note->setWordWrap(true);
    m_note->setObjectName(QStringLiteral("usage.note"));
    col->addWidget(m_note);

    QObject::connect(&m_app, &AppController::usageChanged, this, &UsagePopover::refresh);
    QObject::connect(&m_app, &AppController::budgetChanged, this, &UsagePopover::refresh);
    QObject::connect(&m_app.settingsStore(), &SettingsStore::settingsChanged, this, &UsagePopover::refresh);
    QObject::connect(&m_ui, &UiContext::langChanged, this, &UsagePopover::retranslate);
    QObject::connect(this, &PopupPanel::aboutToOpen, this, &UsagePopover::refresh);
    installShellAccessibility();
    retranslate();
}

void UsagePopover::retranslate() {
    const Lang l = m_ui.lang();
    m_title->setText(pick(l, QStringLiteral("用量与花费（估算）"), QStringLiteral("Usage & spend (estimated)")));
    m_labels[0]->setText(pick(l, QStringLiteral("今天"), QStringLiteral("Today")));
    m_labels[1]->setText(pick(l, QStringLiteral("本月"), QStringLiteral("This month")));
    m_labels[2]->setText(pick(l, QStringLiteral("累计"), QStringLiteral("All time")));
    m_labels[3]->setText(pick(l, QStringLiteral("累计 tokens"), QStringLiteral("Total tokens")));
    m_budgetLabel->setText(pick(l, QStringLiteral("本月预算"), QStringLiteral("Monthly budget")));
    m_limit->setText(pick(l, QStringLiteral("已达上限，新对话已暂停。可在设置里调整。"),
                          QStringLiteral("Limit reached — new turns paused. Adjust it in Settings.")));
    m_note->setText(pick(l, QStringLiteral("数字为按公开价估算，实际以服务商账单为准。使用本地 CLI 登录时不计费。"),
                         QStringLiteral("Figures are estimates at list prices; your provider bill is authoritative. "
                                        "Local CLI login isn't billed here.")));
    refresh();
}

QString UsagePopover::title() const { return m_title->text(); }

QString UsagePopover::readout() const {
    QStringList lines{m_title->text()};
    for (std::size_t i = 0; i < std::size(m_labels); ++i)
        lines << m_labels[i]->text() + QLatin1Char(' ') + m_values[i]->text();
    if (!m_budgetBlock->isHidden()) {
        lines << m_budgetLabel->text() + QLatin1Char(' ') + m_budgetValue->text();
        if (!m_limit->isHidden())
            lines << m_limit->text();
    }
    lines << m_note->text();
    return lines.join(QLatin1Char('\n'));
}

void UsagePopover::refresh() {
    const UsageFigures f = usageFigures(m_app.usage(), m_now());
    const QString approx = QStringLiteral("≈$");
    m_values[0]->setText(approx + formatUSD(f.today));
    m_values[1]->setText(approx + formatUSD(f.month));
    m_values[2]->setText(approx + formatUSD(f.allTime));
    m_values[3]->setText(formatTokens(f.tokens));
    const double budget = m_app.settings().monthlyBudgetUSD;
    const BudgetState state{budget, m_app.overBudget(), m_app.budgetFraction()};
    m_budgetBlock->setVisible(budget > 0);
    m_budgetValue->setText(QStringLiteral("$") + formatUSD(budget));
    m_bar->setValue(state.fraction);
    m_bar->setInk(barColor(state));
    m_limit->setVisible(state.over);
    refit();
}

} // namespace tv::ui
