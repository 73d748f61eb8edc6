#pragma once

// The share page: export the project as a ZIP archive, open its entry page, or show its folder
// in the file manager, as three large cards; a note on what the export leaves out. Without a
// project, an empty state. The page keeps no state; the controller does the work.

#include <QWidget>

class QStackedLayout;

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

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void changeEvent(QEvent*) override;

private:
    void retranslate();

    AppController& m_app;
    UiContext& m_ui;
    QStackedLayout* m_stack = nullptr;
    EmptyState* m_placeholder = nullptr;
    QWidget* m_scroll = nullptr;
    InkLabel* m_title = nullptr;
    InkLabel* m_name = nullptr;
    ElidedLabel* m_path = nullptr;
    ShareActionCard* m_cards[3] = {};
    InkLabel* m_note = nullptr;
};

} // namespace tv::ui
