/*
 * Builds the settings page as a scrolling, centred form and keeps every control in step with the
 * settings store and the usage figures. Controls write through settingsStore().edit as the user
 * acts. The store's settingsChanged then calls refreshSettings and refreshUsage, which set the
 * controls back from the stored values. They do this through setters that raise no user signal, or
 * with signals blocked, so a refresh does not write again. Language changes rerun retranslate, and
 * usage or budget changes rerun refreshUsage. The budget field alone writes on commit, not per
 * keystroke.
 */
#include "SettingsView.h"

#include "AppController.h"
#include "AppSettings.h"
#include "BackendInfo.h"
#include "CostStore.h"
#include "InkLabel.h"
#include "LinearProgress.h"
#include "PickerBox.h"
#include "PlainTextEntry.h"
#include "SegmentedControl.h"
#include "SettingsRules.h"
#include "SettingsSection.h"
#include "SettingsStore.h"
#include "TextStyles.h"
#include "Theme.h"
#include "UiContext.h"
#include "UiPrefs.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace tv::ui {

namespace {

constexpr int kFormMaxWidth = 640;
constexpr int kBudgetFieldWidth = 80;

// The proxy scope picker lists both lanes first.
const QList<ProxyScope> kScopeOrder = {ProxyScope::both, ProxyScope::master, ProxyScope::slave};

// Maps a meaning-named tint to a theme token; primary, and any value outside the enum, fall to the
// primary label colour.
Tok tokenOf(SettingsRules::Tint tint) {
    switch (tint) {
    case SettingsRules::Tint::red: return Tok::red;
    case SettingsRules::Tint::orange: return Tok::warning;
    case SettingsRules::Tint::green: return Tok::green;
    case SettingsRules::Tint::primary: break;
    }
    return Tok::labelPrimary;
}

QLabel* rowLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(ui::font(TextStyle::body));
    return label;
}

// Items are added with empty text so their indices exist at once; retranslate, or the lane loop in
// build, fills in the texts later.
QComboBox* picker(const QString& name, int count, QWidget* parent) {
    auto* box = new PickerBox(parent);
    box->setObjectName(name);
    for (int i = 0; i < count; ++i)
        box->addItem(QString());
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return box;
}

} // namespace

SettingsView::SettingsView(AppController& app, UiContext& ui, UiPrefs& prefs, QAction* checkForUpdates, QWidget* parent)
    : QWidget(parent), m_app(app), m_ui(ui), m_prefs(prefs), m_checkForUpdates(checkForUpdates) {
    // build must run before the connections and the first refreshes, since they touch the widgets
    // it creates.
    build();
    connect(&m_app.settingsStore(), &SettingsStore::settingsChanged, this, [this] {
        // A settings change can move the monthly budget, which changes the bar and the estimate
        // colour, so usage is refreshed as well.
        refreshSettings();
        refreshUsage();
    });
    connect(&m_app, &AppController::usageChanged, this, &SettingsView::refreshUsage);
    connect(&m_app, &AppController::budgetChanged, this, &SettingsView::refreshUsage);
    connect(&m_ui, &UiContext::langChanged, this, &SettingsView::retranslate);
    retranslate();
    refreshSettings();
    refreshUsage();
    // Called directly so the budget field is filled even if it has focus, which is the case
    // refreshSettings skips.
    showBudget();
}

void SettingsView::build() {
    setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settings.scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Not filled, so the background from this page's paintEvent shows behind the form.
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    auto* canvas = new QWidget(scroll);
    scroll->setWidget(canvas);
    // The scroll area fills its widget by default; the page paints the background itself.
    canvas->setAutoFillBackground(false);
    auto* centre = new QHBoxLayout(canvas);
    centre->setContentsMargins(20, 20, 20, 20);
    auto* form = new QWidget(canvas);
    form->setMaximumWidth(kFormMaxWidth);
    form->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    centre->addStretch(1);
    // With stretch factors 1, 100 and 1, the form takes nearly all the width until it reaches
    // kFormMaxWidth; any width beyond that goes to the two equal stretches, which centre it.
    centre->addWidget(form, 100, Qt::AlignTop);
    centre->addStretch(1);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);

    // Help
    m_help = new SettingsSection(form);
    m_help->setObjectName(QStringLiteral("settings.help"));
    if (m_checkForUpdates) {
        m_update = new QToolButton(form);
        m_update->setObjectName(QStringLiteral("settings.checkForUpdates"));
        m_update->setDefaultAction(m_checkForUpdates);
        m_update->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // addWide reparents the button into a new row and returns that row, so
        // m_update->parentWidget() is the row whose visibility follows the action's visible flag
        // from here on.
        m_help->addWide(m_update)->setVisible(m_checkForUpdates->isVisible());
        m_update->parentWidget()->setObjectName(QStringLiteral("settings.checkForUpdates.row"));
        connect(m_checkForUpdates, &QAction::visibleChanged, this,
                [this] { m_update->parentWidget()->setVisible(m_checkForUpdates->isVisible()); });
    }
    m_replay = new QPushButton(form);
    m_replay->setObjectName(QStringLiteral("settings.replayTour"));
    {
        // The holder and its trailing stretch keep the button at its own width on the leading side
        // instead of spanning the row.
        auto* holder = new QWidget(form);
        auto* h = new QHBoxLayout(holder);
        h->setContentsMargins(0, 0, 0, 0);
        m_replay->setParent(holder);
        h->addWidget(m_replay);
        h->addStretch(1);
        m_help->addWide(holder);
    }
    // The button only clears the onboarded flag in the prefs; the page does nothing else here.
    connect(m_replay, &QPushButton::clicked, this, [this] { m_prefs.setHasOnboarded(false); });
    column->addWidget(m_help);

    // Agent roles
    m_roles = new SettingsSection(form);
    m_roles->setObjectName(QStringLiteral("settings.roles"));
    // This list maps a picker index to its option, both here (captured by value) and in
    // refreshSettings through indexOf, so both pickers list options in allCases order.
    const QList<LaneOption> options = allCases<LaneOption>();
    m_leftLabel = rowLabel(form);
    m_leftLane = picker(QStringLiteral("settings.leftLane"), int(options.size()), form);
    m_rightLabel = rowLabel(form);
    m_rightLane = picker(QStringLiteral("settings.rightLane"), int(options.size()), form);
    for (int i = 0; i < options.size(); ++i) {
        // The labels are the same in both languages.
        m_leftLane->setItemText(i, laneOptionLabel(options[i]));
        m_rightLane->setItemText(i, laneOptionLabel(options[i]));
    }
    m_roles->addRow(m_leftLabel, m_leftLane);
    m_roles->addRow(m_rightLabel, m_rightLane);
    // activated, not currentIndexChanged: choosing the current option again also resets the pane.
    connect(m_leftLane, &QComboBox::activated, this,
            [this, options](int i) { m_app.selectLaneOption(AgentKind::claude, options.value(i)); });
    connect(m_rightLane, &QComboBox::activated, this,
            [this, options](int i) { m_app.selectLaneOption(AgentKind::codex, options.value(i)); });
    m_autoMemory = new QCheckBox(form);
    m_autoMemory->setObjectName(QStringLiteral("settings.autoMemory"));
    m_roles->addWide(m_autoMemory);
    // Toggled, not clicked, so a screen reader's Toggle action counts too; refreshing blocks it.
    connect(m_autoMemory, &QCheckBox::toggled, this,
            [this](bool on) { m_app.settingsStore().edit([on](AppSettings& s) { s.autoMemory = on; }); });
    m_rolesNote = m_roles->addNote();
    m_rolesNote->setObjectName(QStringLiteral("settings.rolesNote"));
    column->addWidget(m_roles);

    // Network proxy
    m_proxy = new SettingsSection(form);
    m_proxy->setObjectName(QStringLiteral("settings.proxy"));
    m_proxyModeLabel = rowLabel(form);
    // The index is cast straight to ProxyMode, both here and in refreshSettings, so the item order
    // set in retranslate (System, Custom, Off) must follow the enum's values.
    m_proxyMode = picker(QStringLiteral("settings.proxyMode"), 3, form);
    m_proxy->addRow(m_proxyModeLabel, m_proxyMode);
    connect(m_proxyMode, &QComboBox::activated, this, [this](int i) {
        const ProxyMode mode = static_cast<ProxyMode>(i);
        m_app.settingsStore().edit([mode](AppSettings& s) { s.proxyMode = mode; });
    });
    m_proxyUrlLabel = rowLabel(form);
    m_proxyUrl = new QLineEdit(form);
    m_proxyUrl->setObjectName(QStringLiteral("settings.proxyUrl"));
    m_proxyUrl->setPlaceholderText(QStringLiteral("http://127.0.0.1:7890"));
    m_proxyUrl->setMinimumWidth(260);
    plainTextEntry(m_proxyUrl);
    // Kept so refreshSettings can hide the whole row when the mode is not Custom.
    m_proxyUrlRow = m_proxy->addRow(m_proxyUrlLabel, m_proxyUrl);
    connect(m_proxyUrl, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Stored as typed; its users trim it.
        m_app.settingsStore().edit([text](AppSettings& s) { s.proxyUrl = text; });
    });
    m_proxyScopeLabel = rowLabel(form);
    // Unlike the mode, the scope maps through kScopeOrder, so the item texts in retranslate follow
    // that list: both, master, then slave.
    m_proxyScope = picker(QStringLiteral("settings.proxyScope"), int(kScopeOrder.size()), form);
    m_proxy->addRow(m_proxyScopeLabel, m_proxyScope);
    connect(m_proxyScope, &QComboBox::activated, this, [this](int i) {
        const ProxyScope scope = kScopeOrder.value(i);
        m_app.settingsStore().edit([scope](AppSettings& s) { s.proxyScope = scope; });
    });
    m_proxyNote = m_proxy->addNote();
    column->addWidget(m_proxy);

    // Usage & budget
    m_usage = new SettingsSection(form);
    m_usage->setObjectName(QStringLiteral("settings.usage"));
    m_estimateLabel = rowLabel(form);
    m_estimate = new InkLabel(TextStyle::body, Tok::labelPrimary, form);
    m_estimate->setObjectName(QStringLiteral("settings.monthEstimate"));
    {
        QFont digits = ui::font(TextStyle::body, std::nullopt, true);
        m_estimate->setFont(digits);
    }
    m_usage->addRow(m_estimateLabel, m_estimate);
    m_budgetLabel = rowLabel(form);
    m_budget = new QLineEdit(form);
    m_budget->setObjectName(QStringLiteral("settings.budget"));
    m_budget->setFixedWidth(kBudgetFieldWidth);
    m_budget->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_usage->addRow(m_budgetLabel, m_budget);
    // editingFinished, not textEdited: a partly typed number is never stored, and commitBudget
    // runs on Return or when the field loses focus.
    connect(m_budget, &QLineEdit::editingFinished, this, &SettingsView::commitBudget);
    m_bar = new LinearProgress(form);
    m_bar->setObjectName(QStringLiteral("settings.budgetBar"));
    // Kept so refreshUsage can hide the bar when no budget is set.
    m_barRow = m_usage->addWide(m_bar);
    {
        auto* holder = new QWidget(form);
        auto* h = new QHBoxLayout(holder);
        h->setContentsMargins(0, 0, 0, 0);
        m_total = new InkLabel(TextStyle::caption, Tok::labelSecondary, holder);
        m_total->setObjectName(QStringLiteral("settings.totalSpent"));
        m_reset = new QPushButton(holder);
        m_reset->setObjectName(QStringLiteral("settings.resetUsage"));
        m_reset->setFont(ui::font(TextStyle::caption));
        m_reset->setProperty("destructive", true);
        h->addWidget(m_total);
        h->addStretch(1);
        h->addWidget(m_reset);
        m_usage->addWide(holder);
    }
    // No question asked: the record is only an estimate.
    connect(m_reset, &QPushButton::clicked, this, [this] { m_app.resetUsage(); });
    m_usageNote = m_usage->addNote();
    column->addWidget(m_usage);

    // Appearance
    m_look = new SettingsSection(form);
    m_look->setObjectName(QStringLiteral("settings.appearance"));
    m_themeLabel = rowLabel(form);
    // As with the proxy mode, the segment index is cast to ThemeMode both ways, so the three
    // segments keep the enum's order.
    m_theme = new SegmentedControl({QStringLiteral("system"), QStringLiteral("light"), QStringLiteral("dark")}, form);
    m_theme->setObjectName(QStringLiteral("settings.theme"));
    m_look->addRow(m_themeLabel, m_theme);
    connect(m_theme, &SegmentedControl::activated, this, [this](int i) {
        const ThemeMode mode = static_cast<ThemeMode>(i);
        m_app.settingsStore().edit([mode](AppSettings& s) { s.theme = mode; });
    });
    m_languageLabel = rowLabel(form);
    m_language = new SegmentedControl({QStringLiteral("zh"), QStringLiteral("en")}, form);
    m_language->setObjectName(QStringLiteral("settings.language"));
    // Each language name is shown in its own script, so these texts are set once and retranslate
    // leaves them alone.
    m_language->setTexts({QStringLiteral("中文"), QStringLiteral("English")});
    m_look->addRow(m_languageLabel, m_language);
    connect(m_language, &SegmentedControl::activated, this, [this](int i) {
        // The cast ties segment 0 to the first Lang value and segment 1 to the second.
        const Lang lang = static_cast<Lang>(i);
        m_app.settingsStore().edit([lang](AppSettings& s) { s.language = lang; });
    });
    column->addWidget(m_look);
    column->addStretch(1);
}

void SettingsView::retranslate() {
    // Picks the Chinese or the English literal for the current language; both are read as UTF-8.
    auto p = [this](const char* zh, const char* en) { return m_ui.pick(QString::fromUtf8(zh), QString::fromUtf8(en)); };
    findChild<QScrollArea*>(QStringLiteral("settings.scroll"))->setAccessibleName(p("设置", "Settings"));
    m_help->setTitle(p("帮助", "Help"));
    m_roles->setTitle(p("智能体角色", "Agent roles"));
    m_proxy->setTitle(p("网络代理", "Network proxy"));
    m_usage->setTitle(p("用量与预算", "Usage & budget"));
    m_look->setTitle(p("外观", "Appearance"));

    m_replay->setText(p("再看一次新手引导", "Replay the quick tour"));

    m_leftLabel->setText(p("左栏 · 规划/审查", "Left · plan / review"));
    m_rightLabel->setText(p("右栏 · 执行", "Right · execute"));
    m_autoMemory->setText(p("自动从对话中提炼长期记忆", "Auto-extract long-term memory from chats"));
    m_rolesNote->setText(p("每栏的 API Key / Base URL / 连接在对话页对应栏标题栏里配置。",
                           "Each lane's API key / base URL / connection is set in its pane header on the Chat page."));

    m_proxyModeLabel->setText(p("模式", "Mode"));
    m_proxyMode->setItemText(0, p("跟随系统", "System"));
    m_proxyMode->setItemText(1, p("自定义", "Custom"));
    m_proxyMode->setItemText(2, p("不使用", "Off"));
    m_proxyUrlLabel->setText(p("代理地址", "Proxy URL"));
    m_proxyScopeLabel->setText(p("作用范围", "Scope"));
    m_proxyScope->setItemText(0, p("两栏都用", "Both lanes"));
    m_proxyScope->setItemText(1, p("仅左栏", "Left only"));
    m_proxyScope->setItemText(2, p("仅右栏", "Right only"));
    // The subject is every backend that is never reached through the proxy.
    QStringList direct;
    // Example: with two exempt backends named A and B, the note reads "A / B always connects
    // directly (no proxy)."
    for (const BackendInfo* row : backendRows())
        if (row->proxyExempt)
            direct << row->name;
    const QString subject = direct.join(QStringLiteral(" / "));
    m_proxyNote->setText(m_ui.pick(subject + QStringLiteral(" 始终直连，不走代理。"),
                                   subject + QStringLiteral(" always connects directly (no proxy).")));

    m_estimateLabel->setText(p("本月预计花费", "Estimated this month"));
    m_budgetLabel->setText(p("每月预算（美元，0 = 不限制）", "Monthly budget (USD, 0 = off)"));
    // Set after the label's text, so the field's accessible name matches the label in the current
    // language.
    m_budget->setAccessibleName(m_budgetLabel->text());
    m_reset->setText(p("清空用量记录", "Reset usage"));
    m_usageNote->setText(p("按公开价估算，仅统计 API Key 直连用量；本地 CLI 登录不计费。达到预算后会暂停新对话。",
                           "Estimated at list prices; counts API-key usage only (local CLI login isn't billed). "
                           "New turns pause once the budget is hit."));

    m_themeLabel->setText(p("主题", "Theme"));
    m_theme->setTexts({p("跟随系统", "System"), p("浅色", "Light"), p("深色", "Dark")});
    m_languageLabel->setText(p("语言", "Language"));

    // The all-time line carries language-dependent words, so the usage texts are rebuilt here too.
    refreshUsage();
}

void SettingsView::refreshSettings() {
    const AppSettings& s = m_app.settings();
    const QList<LaneOption> options = allCases<LaneOption>();
    // setCurrentIndex does not emit activated, so these refreshes do not call selectLaneOption
    // again.
    m_leftLane->setCurrentIndex(int(options.indexOf(m_app.laneOption(AgentKind::claude))));
    m_rightLane->setCurrentIndex(int(options.indexOf(m_app.laneOption(AgentKind::codex))));
    {
        // setChecked emits toggled, which would write autoMemory back to the store from inside its
        // own change notice; the blocker stops that for this scope.
        const QSignalBlocker block(m_autoMemory);
        m_autoMemory->setChecked(s.autoMemory);
    }

    m_proxyMode->setCurrentIndex(static_cast<int>(s.proxyMode));
    // Leaving Custom only hides the field; the typed address stays in the settings.
    m_proxyUrlRow->setVisible(s.proxyMode == ProxyMode::custom);
    // Compared first because setText moves the cursor to the end; after each keystroke's edit the
    // store echoes the same text back, and setting it would make the cursor jump while typing.
    if (m_proxyUrl->text() != s.proxyUrl)
        m_proxyUrl->setText(s.proxyUrl);
    m_proxyScope->setCurrentIndex(int(kScopeOrder.indexOf(s.proxyScope)));

    m_theme->setCurrent(static_cast<int>(s.theme));
    m_language->setCurrent(static_cast<int>(s.language));

    // A budget being typed is not overwritten; it is taken when the field is committed.
    if (!m_budget->hasFocus())
        showBudget();
}

void SettingsView::refreshUsage() {
    const UsageLedger& usage = m_app.usage();
    // Only the cost under CostStore::monthKey of the current time; the total line below covers all
    // time.
    const double month = usage.cost(CostStore::monthKey(QDateTime::currentDateTime()));
    // Example: budget 10, fraction 0.85, not over budget: the bar shows at 0.85 in orange, which
    // tokenOf maps to the warning token. Fraction 1.3 while over budget: the bar is full and red,
    // and the estimate is red.
    const SettingsRules::BudgetLook look =
        SettingsRules::budgetLook(m_app.settings().monthlyBudgetUSD, m_app.budgetFraction(), m_app.overBudget());
    m_estimate->setText(SettingsRules::estimateText(month));
    m_estimate->setInk(tokenOf(look.estimateTint));
    m_barRow->setVisible(look.barShown);
    m_bar->setValue(look.barValue);
    m_bar->setInk(tokenOf(look.barTint));
    m_total->setText(SettingsRules::totalText(usage.total().cost, m_ui.lang()));
}

void SettingsView::commitBudget() {
    // Parsed in the default locale, the same one showBudget formats with, so "1,5" reads as 1.5
    // only where the comma is the decimal sign.
    const std::optional<double> value = SettingsRules::parseBudget(m_budget->text());
    // Equal values are not written, so committing unchanged text raises no settingsChanged.
    if (value && *value != m_app.settings().monthlyBudgetUSD) {
        const double budget = *value;
        m_app.settingsStore().edit([budget](AppSettings& s) { s.monthlyBudgetUSD = budget; });
    }
    // Text that is not a number gives way to the stored budget again.
    showBudget();
}

void SettingsView::showBudget() {
    // Runs after every commit, so the field shows the stored value in its formatted form: "12.50"
    // becomes "12.5" and "5.0" becomes "5".
    const QString text = SettingsRules::formatBudget(m_app.settings().monthlyBudgetUSD);
    // Only changed text is set, so the cursor stays put when nothing differs.
    if (m_budget->text() != text)
        m_budget->setText(text);
}

void SettingsView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Fills the whole page with the theme's under-page colour, because the scroll area's viewport
    // and the canvas fill nothing themselves.
    p.fillRect(rect(), Theme::of(this).underPageBackground);
}

} // namespace tv::ui
