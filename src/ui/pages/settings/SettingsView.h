#pragma once

// The settings page: one centred form in five sections (help, agent roles, network proxy, usage
// and budget, appearance). Every edit goes straight into the settings store, which saves itself;
// the page keeps no copy and has no Save button.

#include "Types.h"

#include <QWidget>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace tv {
class AppController;
}

namespace tv::ui {

class InkLabel;
class LinearProgress;
class SegmentedControl;
class SettingsSection;
class UiContext;
class UiPrefs;

class SettingsView : public QWidget {
    Q_OBJECT
public:
    // `checkForUpdates` is the process's update command, nullptr when updates are not configured.
    SettingsView(AppController& app, UiContext& ui, UiPrefs& prefs, QAction* checkForUpdates,
                 QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void build();
    void retranslate();
    // Lane pickers, toggle, proxy, theme and language from the settings.
    void refreshSettings();
    // The month estimate, the budget bar and the all-time line.
    void refreshUsage();
    void commitBudget();
    void showBudget();

    AppController& m_app;
    UiContext& m_ui;
    UiPrefs& m_prefs;
    QAction* m_checkForUpdates;

    SettingsSection* m_help = nullptr;
    SettingsSection* m_roles = nullptr;
    SettingsSection* m_proxy = nullptr;
    SettingsSection* m_usage = nullptr;
    SettingsSection* m_look = nullptr;

    QToolButton* m_update = nullptr;
    QPushButton* m_replay = nullptr;

    QLabel* m_leftLabel = nullptr;
    QComboBox* m_leftLane = nullptr;
    QLabel* m_rightLabel = nullptr;
    QComboBox* m_rightLane = nullptr;
    QCheckBox* m_autoMemory = nullptr;
    InkLabel* m_rolesNote = nullptr;

    QLabel* m_proxyModeLabel = nullptr;
    QComboBox* m_proxyMode = nullptr;
    QWidget* m_proxyUrlRow = nullptr;
    QLabel* m_proxyUrlLabel = nullptr;
    QLineEdit* m_proxyUrl = nullptr;
    QLabel* m_proxyScopeLabel = nullptr;
    QComboBox* m_proxyScope = nullptr;
    InkLabel* m_proxyNote = nullptr;

    QLabel* m_estimateLabel = nullptr;
    InkLabel* m_estimate = nullptr;
    QLabel* m_budgetLabel = nullptr;
    QLineEdit* m_budget = nullptr;
    QWidget* m_barRow = nullptr;
    LinearProgress* m_bar = nullptr;
    InkLabel* m_total = nullptr;
    QPushButton* m_reset = nullptr;
    InkLabel* m_usageNote = nullptr;

    QLabel* m_themeLabel = nullptr;
    SegmentedControl* m_theme = nullptr;
    QLabel* m_languageLabel = nullptr;
    SegmentedControl* m_language = nullptr;
};

} // namespace tv::ui
