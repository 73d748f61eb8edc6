#pragma once

// The share page: export the project as a ZIP archive, open its entry page, or show its folder
// in the file manager, as three large cards; a note on what the export leaves out. Without a
// project, an empty state. The controller does the work; the page keeps only the line under a
// card whose file or folder the desktop could not open.

#include "ShareRules.h"

#include <QWidget>

#include <optional>

class QStackedLayout;
class QVBoxLayout;

namespace tv {
class AppController;
}

namespace tv::ui {

class ElidedLabel;
class EmptyState;
class InkLabel;
class ShareActionCard;
class UiContext;

class ShareView : public QWidget {
    Q_OBJECT
public:
    ShareView(AppController& app, UiContext& ui, QWidget* parent = nullptr);

    // Reads the project, the export state and whether an entry page exists now.
    void refresh();

    ShareActionCard* card(int index) const { return m_cards[index]; }

    // How handing a card's file or folder to the desktop ended: a failure puts a line under that
    // card, an open that worked takes the line away.
    // An export's line also names the archive (`archive`).
    void openEnded(ShareRules::Card card, bool opened, const QString& archive = QString());

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void changeEvent(QEvent*) override;

private:
    void retranslate();
    void showOpenFailed();

    AppController& m_app;
    UiContext& m_ui;
    QStackedLayout* m_stack = nullptr;
    EmptyState* m_placeholder = nullptr;
    QWidget* m_scroll = nullptr;
    InkLabel* m_title = nullptr;
    InkLabel* m_name = nullptr;
    ElidedLabel* m_path = nullptr;
    ShareActionCard* m_cards[3] = {};
    QVBoxLayout* m_actions = nullptr;
    InkLabel* m_openFailed = nullptr;
    std::optional<ShareRules::Card> m_failedCard;
    QString m_failedArchive;
    InkLabel* m_note = nullptr;
};

} // namespace tv::ui
