#pragma once

// The changes page's right column for the selected checkpoint: its label and time with the
// "Roll back to here" button, and below them a spinner while its changes load, one card per
// changed file, or the note that nothing changed. Without a listed selection: a hint to pick
// a version.

#include <QWidget>

class QPushButton;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace tv::ui {

class ChangesView;
class ElidedLabel;
class EmptyState;
class FileCard;
class InkLabel;
class Spinner;

class CheckpointDetail : public QWidget {
    Q_OBJECT
public:
    CheckpointDetail(ChangesView& page, QWidget* parent = nullptr);

    // Shows what the page state says now.
    void refresh();
    void retranslate();

    QList<FileCard*> cards() const { return m_cards; }

private:
    void rebuildCards();
    void addCards();
    void refreshRollbackButton();

    ChangesView& m_page;
    QStackedLayout* m_stack = nullptr;
    EmptyState* m_noSelection = nullptr;
    QWidget* m_content = nullptr;
    ElidedLabel* m_label = nullptr;
    InkLabel* m_time = nullptr;
    QPushButton* m_rollback = nullptr;
    QStackedLayout* m_body = nullptr;
    QWidget* m_loading = nullptr;
    Spinner* m_spinner = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_cardsHost = nullptr;
    QVBoxLayout* m_cardsLayout = nullptr;
    EmptyState* m_noChanges = nullptr;
    QList<FileCard*> m_cards;
    quint64 m_shownCards = 0; // the page's cards version the cards were made from
};

} // namespace tv::ui
