#include "RunIssuesBar.h"

#include "AppController.h"
#include "ElidedLabel.h"
#include "Icons.h"
#include "InkLabel.h"
#include "RoundedFrame.h"
#include "RunRules.h"
#include "Spinner.h"
#include "SymbolView.h"
#include "TextStyles.h"
#include "Theme.h"
#include "UiContext.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tv::ui {

using namespace run;

RunIssuesBar::RunIssuesBar(AppController& app, UiContext& ui, QWidget* parent) : QWidget(parent), m_app(app), m_ui(ui) {
    setObjectName(QStringLiteral("run.issuesBar"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(12, 8, 12, 8);
    col->setSpacing(6);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), Tok::warning, 15, this));
    m_count = new InkLabel(TextStyle::callout, Tok::labelPrimary, this);
    m_count->setObjectName(QStringLiteral("issues.count"));
    m_count->setFont(tv::ui::font(TextStyle::callout, QFont::Medium));
    top->addWidget(m_count);
    top->addStretch(1);
    m_dismiss = new QPushButton(this);
    m_dismiss->setObjectName(QStringLiteral("issues.dismiss"));
    m_dismiss->setProperty("plain", true);
    m_dismiss->setFont(tv::ui::font(TextStyle::caption));
    m_dismiss->setCursor(Qt::PointingHandCursor);
    top->addWidget(m_dismiss);
    m_autoFix = new QPushButton(this);
    m_autoFix->setObjectName(QStringLiteral("issues.autoFix"));
    m_autoFix->setProperty("prominent", true);
    m_autoFix->setCursor(Qt::PointingHandCursor);
    // While the fix runs the button shows only a spinner.
    auto* inside = new QHBoxLayout(m_autoFix);
    inside->setContentsMargins(0, 0, 0, 0);
    m_spinner = new Spinner(14, Ink(Tok::labelSecondary), m_autoFix);
    m_spinner->setObjectName(QStringLiteral("issues.autoFix.spinner"));
    inside->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_spinner->hide();
    top->addWidget(m_autoFix);
    col->addLayout(top);

    for (int i = 0; i < kListedIssues; ++i) {
        Row row;
        row.widget = new QWidget(this);
        row.widget->setObjectName(QStringLiteral("issues.row.%1").arg(i));
        auto* line = new QHBoxLayout(row.widget);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        auto* chip = new RoundedFrame(Ink(Tok::warning, 0.16), -1, std::nullopt, row.widget);
        auto* chipLayout = new QHBoxLayout(chip);
        chipLayout->setContentsMargins(5, 1, 5, 1);
        row.chip = new InkLabel(TextStyle::caption2, Tok::warning, chip);
        row.chip->setFont(tv::ui::font(TextStyle::caption2, QFont::DemiBold));
        chipLayout->addWidget(row.chip);
        line->addWidget(chip, 0, Qt::AlignVCenter);
        row.message = new ElidedLabel(TextStyle::caption, Tok::labelSecondary, 1, row.widget, Qt::ElideMiddle);
        line->addWidget(row.message, 1);
        col->addWidget(row.widget);
        row.widget->hide();
        m_rows.append(row);
    }
    m_more = new InkLabel(TextStyle::caption2, Tok::labelTertiary, this);
    m_more->setObjectName(QStringLiteral("issues.more"));
    col->addWidget(m_more);
    m_more->hide();

    connect(m_dismiss, &QPushButton::clicked, this, [this] { m_app.setRunIssues({}); });
    connect(m_autoFix, &QPushButton::clicked, this, [this] {
        AppController* app = &m_app;
        m_app.startTask([app]() -> QCoro::Task<> { co_await app->selfHeal(); });
    });
    connect(&m_app, &AppController::runIssuesChanged, this, &RunIssuesBar::refreshIssues);
    connect(&m_app, &AppController::healingChanged, this, &RunIssuesBar::refreshAutoFix);
    connect(&m_app, &AppController::busyChanged, this, &RunIssuesBar::refreshAutoFix);
    connect(&m_app, &AppController::sessionAuthChanged, this, &RunIssuesBar::refreshAutoFix);
    connect(&m_ui, &UiContext::langChanged, this, &RunIssuesBar::retranslate);
    retranslate();
}

void RunIssuesBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::issuesBar().resolve(Theme::of(this)));
}

void RunIssuesBar::retranslate() {
    m_dismiss->setText(m_ui.pick(QStringLiteral("忽略"), QStringLiteral("Dismiss")));
    m_dismiss->setAccessibleName(m_dismiss->text());
    refreshIssues();
    refreshAutoFix();
}

void RunIssuesBar::refreshIssues() {
    const QList<RunIssue>& issues = m_app.runIssues();
    const Lang lang = m_ui.lang();
    m_count->setText(issueCountText(int(issues.size()), lang));
    for (int i = 0; i < m_rows.size(); ++i) {
        Row& row = m_rows[i];
        const bool shown = i < issues.size();
        if (shown) {
            row.chip->setText(RunIssue::label(issues[i].kind, lang));
            // One line: a stack trace's line breaks become spaces before the middle is cut.
            QString oneLine = issues[i].message;
            oneLine.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
            row.message->setFullText(oneLine);
        }
        row.widget->setVisible(shown);
    }
    const QString more = hiddenIssuesText(int(issues.size()), lang);
    m_more->setText(more);
    m_more->setVisible(!more.isEmpty());
}

void RunIssuesBar::refreshAutoFix() {
    const AuthStatus right = m_app.sessionAuth(AgentKind::codex);
    const AutoFixInput in{m_app.healing(), m_app.busy().claude, m_app.busy().codex, right.connected};
    m_autoFix->setEnabled(autoFixEnabled(in));
    m_autoFix->setToolTip(autoFixToolTip(in, m_ui.lang()));
    const QString label = m_ui.pick(QStringLiteral("自动修复"), QStringLiteral("Auto-fix"));
    m_autoFix->setAccessibleName(label);
    if (in.healing) {
        // Keep the button's width while the spinner stands in for its label.
        m_autoFix->setMinimumWidth(m_autoFix->sizeHint().width());
        m_autoFix->setText(QString());
        m_autoFix->setIcon(QIcon());
        m_spinner->show();
    } else {
        m_spinner->hide();
        m_autoFix->setMinimumWidth(0);
        m_autoFix->setText(label);
        m_autoFix->setIcon(Icons::icon(QStringLiteral("bandage"), QColor(Qt::white), 14));
    }
}

int RunIssuesBar::rowCount() const {
    int n = 0;
    for (const Row& row : m_rows)
        n += row.widget->isVisibleTo(this) ? 1 : 0;
    return n;
}

QString RunIssuesBar::rowKindText(int row) const {
    return m_rows.value(row).chip ? m_rows[row].chip->text() : QString();
}

QString RunIssuesBar::rowMessage(int row) const {
    return m_rows.value(row).message ? m_rows[row].message->fullText() : QString();
}

} // namespace tv::ui
