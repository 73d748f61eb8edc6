#pragma once

// The changes page's right column for the selected checkpoint: its label and time with the
// "Roll back to here" button, and below them a spinner while its changes load, one card per
// changed file, or the note that nothing changed. Without a listed selection: a hint to pick
// a version.
//
// A card is made when it comes near the view: a checkpoint may touch hundreds of files of
// hundreds of lines each. Until then its place in the column is held at the height it will
// have, so the scroll range stays as it is.

#include <QWidget>

#include <vector>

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

    // The cards made so far, in the files' order.
    QList<FileCard*> cards() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Slot {
        FileCard* card = nullptr; // absent until the card comes near the view
        int estimate = 0;         // the height held for it until then
    };
    void rebuildCards();
    // Makes the cards near the view, a few milliseconds' worth at a time.
    void buildNearCards();
    void makeCard(size_t index);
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
    std::vector<Slot> m_slots; // one per change of the page's cards
    quint64 m_shownCards = 0;  // the page's cards version the slots were made from
    int m_chrome = -1;         // what a card measures beyond its rows, and a row's height
    int m_rowHeight = 0;
    int m_pendingShift = 0;     // growth of cards made above the view, not yet scrolled past
    bool m_buildQueued = false; // a later build is waiting in the event queue
};

} // namespace tv::ui
