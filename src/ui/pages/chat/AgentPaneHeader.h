#pragma once

// The top block of an agent pane: the backend's icon, the lane-option and model pickers, the
// connection control and the status dot, and, for a lane that connects with an API key, the key
// and base URL fields (with a warning under the key while the keyring could not store it). Everything it shows comes from the controller and the settings; every
// user edit calls a controller operation with the pane's kind, and nothing else does.

#include "Types.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tv {
class AppController;
}

namespace tv::ui {

class InkLabel;
class Spinner;
class StatusDot;
class SymbolView;
class UiContext;

class AgentPaneHeader : public QWidget {
    Q_OBJECT
public:
    AgentPaneHeader(AppController& app, UiContext& ui, AgentKind kind, QWidget* parent = nullptr);

    SymbolView* backendIcon() const { return m_icon; }
    QComboBox* lanePicker() const { return m_lane; }
    QComboBox* modelPicker() const { return m_model; }
    Spinner* spinner() const { return m_spinner; }
    QPushButton* connectButton() const { return m_connect; }
    QPushButton* disconnectButton() const { return m_disconnect; }
    StatusDot* statusDot() const { return m_dot; }
    QWidget* keyGrid() const { return m_grid; }
    QLineEdit* keyField() const { return m_key; }
    // Under the key field while the keyring could not store the key.
    InkLabel* keyWarning() const { return m_keyWarning; }
    InkLabel* keyCarried() const { return m_keyCarried; }
    QLineEdit* baseUrlField() const { return m_url; }
    QCheckBox* defaultUrlBox() const { return m_useDefault; }

private:
    void retranslate();
    void refreshLane();
    void refreshModels();
    void refreshConnection();
    void refreshFields();
    void refreshLooks();
    bool isKey() const;
    Backend backend() const;

    AppController& m_app;
    UiContext& m_ui;
    const AgentKind m_kind;

    SymbolView* m_icon;
    QComboBox* m_lane;
    QComboBox* m_model;
    Spinner* m_spinner;
    QPushButton* m_connect;
    QPushButton* m_disconnect;
    StatusDot* m_dot;
    QWidget* m_grid;
    InkLabel* m_keyLabel;
    InkLabel* m_urlLabel;
    QLineEdit* m_key;
    InkLabel* m_keyWarning;
    InkLabel* m_keyCarried;
    QLineEdit* m_url;
    QCheckBox* m_useDefault;
};

} // namespace tv::ui
