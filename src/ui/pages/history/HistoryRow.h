#pragma once

// One saved conversation in the history list: the mode symbol, the title and a caption line
// (project · count · when). The whole card is a button that opens the conversation; its context
// menu holds Delete.

#include "CardButton.h"
#include "Conversation.h"

class QAction;

namespace tv::ui {

class ElidedLabel;
class SymbolView;
class UiContext;

class HistoryRow : public CardButton {
    Q_OBJECT
public:
    HistoryRow(const SessionMeta& meta, UiContext& ui, QWidget* parent = nullptr);

    const SessionMeta& meta() const { return m_meta; }
    // The context menu's one item (object name "history.delete").
    QAction* deleteAction() const { return m_delete; }
    QString captionText() const;

Q_SIGNALS:
    void openRequested(const QString& id);
    void deleteRequested(const QString& id);

private:
    void retranslate();

    SessionMeta m_meta;
    UiContext& m_ui;
    SymbolView* m_symbol;
    ElidedLabel* m_title;
    ElidedLabel* m_caption;
    QAction* m_delete;
};

} // namespace tv::ui
