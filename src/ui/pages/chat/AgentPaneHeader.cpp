#include "AgentPaneHeader.h"

#include "AppController.h"
#include "AppSettings.h"
#include "HeaderRules.h"
#include "InkLabel.h"
#include "KeychainStore.h"
#include "PickerBox.h"
#include "PlainTextEntry.h"
#include "SettingsStore.h"
#include "Spinner.h"
#include "StatusDot.h"
#include "SymbolView.h"
#include "UiContext.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tv::ui {

namespace {

// Sets a field's text only when it differs, so a refresh while the user types keeps the caret.
void syncText(QLineEdit* field, const QString& text) {
    if (field->text() != text)
        field->setText(text);
}

} // namespace

AgentPaneHeader::AgentPaneHeader(AppController& app, UiContext& ui, AgentKind kind, QWidget* parent)
    : QWidget(parent), m_app(app), m_ui(ui), m_kind(kind) {
    setObjectName(QStringLiteral("header"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_icon = new SymbolView(Theme::backendSymbol(backend()), Ink(Tok::accent), 16, this, 18);
    m_icon->setObjectName(QStringLiteral("header.icon"));
    row->addWidget(m_icon);

    m_lane = new PickerBox(this);
    m_lane->setObjectName(QStringLiteral("header.lane"));
    m_lane->setFixedWidth(132);
    for (LaneOption option : allCases<LaneOption>())
        m_lane->addItem(laneOptionLabel(option), int(option));
    row->addWidget(m_lane);

    m_model = new PickerBox(this);
    m_model->setObjectName(QStringLiteral("header.model"));
    m_model->setFixedWidth(118);
    row->addWidget(m_model);
    // One flexible gap of at least 6 points (a stretch and a spacing would be two items, each
    // with the row's spacing around it, and the row would not fit the smallest window).
    row->addSpacerItem(new QSpacerItem(6, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

    m_spinner = new Spinner(14, Tok::labelSecondary, this);
    m_spinner->setObjectName(QStringLiteral("header.spinner"));
    m_connect = new QPushButton(this);
    m_connect->setObjectName(QStringLiteral("header.connect"));
    m_connect->setProperty("prominent", true);
    // Small controls, as beside the pickers: caption text and a slim padding.
    m_connect->setFont(tv::ui::font(TextStyle::caption, QFont::DemiBold));
    m_connect->setStyleSheet(QStringLiteral("QPushButton { padding: 3px 10px; }"));
    m_disconnect = new QPushButton(this);
    m_disconnect->setObjectName(QStringLiteral("header.disconnect"));
    m_disconnect->setFont(tv::ui::font(TextStyle::caption));
    m_disconnect->setStyleSheet(QStringLiteral("QPushButton { padding: 3px 8px; }"));
    row->addWidget(m_spinner);
    row->addWidget(m_connect);
    row->addWidget(m_disconnect);

    m_dot = new StatusDot(Tok::warning, 8, this);
    m_dot->setObjectName(QStringLiteral("header.dot"));
    m_dot->setFixedSize(8, 8);
    row->addWidget(m_dot);
    column->addLayout(row);

    m_grid = new QWidget(this);
    m_grid->setObjectName(QStringLiteral("header.keys"));
    auto* grid = new QGridLayout(m_grid);
    grid->setContentsMargins(0, 2, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(6);
    const QFont mono = tv::ui::font(TextStyle::caption, std::nullopt, true);
    m_keyLabel = new InkLabel(QStringLiteral("api_key"), TextStyle::caption, Tok::labelSecondary, m_grid);
    m_keyLabel->setFont(mono);
    m_urlLabel = new InkLabel(QStringLiteral("base_url"), TextStyle::caption, Tok::labelSecondary, m_grid);
    m_urlLabel->setFont(mono);
    m_key = new QLineEdit(m_grid);
    m_key->setObjectName(QStringLiteral("header.key"));
    m_key->setEchoMode(QLineEdit::Password);
    plainTextEntry(m_key);
    m_url = new QLineEdit(m_grid);
    m_url->setObjectName(QStringLiteral("header.url"));
    m_url->setPlaceholderText(QStringLiteral("https://…"));
    plainTextEntry(m_url);
    m_keyWarning = new InkLabel(QString(), TextStyle::caption, Tok::warning, m_grid);
    m_keyWarning->setObjectName(QStringLiteral("header.keyWarning"));
    m_keyWarning->setWordWrap(true);
    m_keyWarning->setVisible(false);
    m_keyCarried = new InkLabel(QString(), TextStyle::caption, Tok::labelSecondary, m_grid);
    m_keyCarried->setObjectName(QStringLiteral("header.keyCarried"));
    m_keyCarried->setWordWrap(true);
    m_keyCarried->setVisible(false);
    m_keyLabel->setBuddy(m_key);
    m_urlLabel->setBuddy(m_url);
    m_useDefault = new QCheckBox(m_grid);
    m_useDefault->setObjectName(QStringLiteral("header.defaultUrl"));
    m_useDefault->setFont(tv::ui::font(TextStyle::caption));
    m_useDefault->setProperty("secondary", true);
    auto* spacer = new QWidget(m_grid);
    spacer->setFixedSize(1, 1);
    grid->addWidget(m_keyLabel, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(m_key, 0, 1);
    grid->addWidget(m_keyWarning, 1, 1);
    grid->addWidget(m_keyCarried, 2, 1);
    grid->addWidget(m_urlLabel, 3, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(m_url, 3, 1);
    grid->addWidget(spacer, 4, 0);
    grid->addWidget(m_useDefault, 4, 1, Qt::AlignLeft);
    grid->setColumnStretch(1, 1);
    column->addWidget(m_grid);

    // User actions only: refreshing the pickers and fields never calls back into the controller.
    QObject::connect(m_lane, &QComboBox::activated, this, [this](int index) {
        const auto option = static_cast<LaneOption>(m_lane->itemData(index).toInt());
        if (option != m_app.laneOption(m_kind))
            m_app.selectLaneOption(m_kind, option);
    });
    QObject::connect(m_model, &QComboBox::activated, this, [this](int index) {
        const QString id = m_model->itemData(index).toString();
        if (id != m_app.model(m_kind))
            m_app.setModel(m_kind, id);
    });
    QObject::connect(m_connect, &QPushButton::clicked, this, [this] { m_app.connect(m_kind); });
    QObject::connect(m_disconnect, &QPushButton::clicked, this, [this] { m_app.disconnect(m_kind); });
    QObject::connect(m_key, &QLineEdit::textEdited, this,
                     [this](const QString& text) { m_app.setApiKey(m_kind, text); });
    QObject::connect(m_key, &QLineEdit::editingFinished, this, [this] { m_app.storeApiKey(m_kind); });
    QObject::connect(m_url, &QLineEdit::textEdited, this,
                     [this](const QString& text) { m_app.setBaseURL(m_kind, text); });
    // Toggled, not clicked, so a screen reader's Toggle action counts too; refreshing blocks it.
    QObject::connect(m_useDefault, &QCheckBox::toggled, this,
                     [this](bool on) { m_app.setUseDefaultBaseURL(m_kind, on); });

    auto forMe = [this](AgentKind pane) { return pane == m_kind; };
    QObject::connect(&app, &AppController::sessionAuthChanged, this, [this, forMe](AgentKind p) {
        if (forMe(p))
            refreshConnection();
    });
    QObject::connect(&app, &AppController::connectingChanged, this, [this, forMe](AgentKind p) {
        if (forMe(p))
            refreshConnection();
    });
    QObject::connect(&app, &AppController::modelsChanged, this, [this, forMe](AgentKind p) {
        if (forMe(p))
            refreshModels();
    });
    QObject::connect(&app, &AppController::modelOptionsChanged, this, [this, forMe](AgentKind p) {
        if (forMe(p))
            refreshModels();
    });
    QObject::connect(&app.settingsStore(), &SettingsStore::settingsChanged, this, [this] {
        refreshLane();
        refreshFields();
        refreshConnection();
        refreshLooks();
    });
    QObject::connect(&app.settingsStore(), &SettingsStore::keyStorageChanged, this, [this] { refreshFields(); });
    // What the start's carry-over of the per-pane keys did is told once it is done.
    KeychainStore::whenCarried(this, [this] { refreshFields(); });
    QObject::connect(&ui, &UiContext::langChanged, this, [this] { retranslate(); });
    QObject::connect(&ui, &UiContext::themeChanged, this, [this] { refreshLooks(); });

    refreshLane();
    refreshModels();
    refreshFields();
    refreshLooks();
    retranslate();
}

Backend AgentPaneHeader::backend() const { return m_app.backend(m_kind); }

bool AgentPaneHeader::isKey() const { return m_app.settings().connectMethod(laneOf(m_kind)) == ConnectMethod::key; }

void AgentPaneHeader::retranslate() {
    const Lang lang = m_ui.lang();
    m_lane->setToolTip(laneOptionTooltip(lang));
    m_lane->setAccessibleName(laneOptionTooltip(lang));
    m_model->setAccessibleName(defaultModelTitle(lang));
    m_useDefault->setText(useDefaultBaseUrlTitle(lang));
    m_url->setToolTip(baseUrlTooltip(lang));
    m_url->setAccessibleName(QStringLiteral("base_url"));
    m_key->setAccessibleName(QStringLiteral("api_key"));
    refreshModels();
    refreshConnection();
    refreshFields();
}

void AgentPaneHeader::refreshLane() {
    const int index = m_lane->findData(int(m_app.laneOption(m_kind)));
    if (index != m_lane->currentIndex()) {
        const QSignalBlocker block(m_lane);
        m_lane->setCurrentIndex(index);
    }
}

void AgentPaneHeader::refreshModels() {
    const QSignalBlocker block(m_model);
    QList<QPair<QString, QString>> entries{{defaultModelTitle(m_ui.lang()), QString()}};
    for (const ModelOption& option : m_app.modelOptions(m_kind))
        entries.append({option.label, option.id});
    bool same = m_model->count() == entries.size();
    for (int i = 0; same && i < entries.size(); ++i)
        same = m_model->itemText(i) == entries[i].first && m_model->itemData(i).toString() == entries[i].second;
    if (!same) {
        m_model->clear();
        for (const auto& [label, id] : entries)
            m_model->addItem(label, id);
    }
    int index = m_model->findData(m_app.model(m_kind));
    if (index < 0)
        index = 0;
    if (index != m_model->currentIndex())
        m_model->setCurrentIndex(index);
    m_model->setToolTip(QString());
}

void AgentPaneHeader::refreshConnection() {
    const AuthStatus auth = m_app.sessionAuth(m_kind);
    const ConnectionControl control = connectionControl(m_app.connecting(m_kind), auth.connected);
    const Lang lang = m_ui.lang();
    m_spinner->setVisible(control == ConnectionControl::spinner);
    m_connect->setVisible(control == ConnectionControl::connect);
    m_disconnect->setVisible(control == ConnectionControl::disconnect);
    m_connect->setText(connectionControlText(ConnectionControl::connect, lang));
    m_connect->setToolTip(connectionControlTooltip(ConnectionControl::connect, isKey(), lang));
    m_disconnect->setText(connectionControlText(ConnectionControl::disconnect, lang));
    m_disconnect->setToolTip(connectionControlTooltip(ConnectionControl::disconnect, isKey(), lang));
    m_dot->setInk(statusDotGreen(auth) ? Ink(Tok::green) : Ink(Tok::warning));
    m_dot->setToolTip(statusDotTooltip(auth, lang));
    m_dot->setAccessibleName(m_dot->toolTip());
}

void AgentPaneHeader::refreshFields() {
    const Lane lane = laneOf(m_kind);
    const AppSettings& s = m_app.settings();
    m_grid->setVisible(isKey());
    // The key of the provider the pane uses now.
    syncText(m_key, s.apiKeys[backend()]);
    m_key->setPlaceholderText(apiKeyPlaceholder(backend()));
    const bool onlyInMemory = m_app.settingsStore().keyOnlyInMemory(backend());
    m_key->setToolTip(apiKeyTooltip(backend(), onlyInMemory, m_ui.lang()));
    // The user would lose the key at the next start without knowing: said where it is typed.
    m_keyWarning->setText(keyNotStoredText(m_ui.lang()));
    m_keyWarning->setVisible(onlyInMemory);
    const QString carried = keyCarryText(KeychainStore::carryNotes(), lane, backend(), m_ui.lang());
    m_keyCarried->setText(carried);
    m_keyCarried->setVisible(!carried.isEmpty());
    const bool useDefault = s.useDefaultBaseURL[lane];
    m_url->setEnabled(!useDefault);
    syncText(m_url, useDefault ? defaultBaseURL(backend()) : s.baseURLs[lane]);
    if (m_useDefault->isChecked() != useDefault) {
        const QSignalBlocker block(m_useDefault);
        m_useDefault->setChecked(useDefault);
    }
}

void AgentPaneHeader::refreshLooks() {
    const Backend b = backend();
    m_icon->setSymbol(Theme::backendSymbol(b));
    m_icon->setInk(Ink(m_ui.theme().backendAccent(b)));
}

} // namespace tv::ui
