#pragma once

// The history page: every saved conversation, newest first; a search over all saved messages
// while the user types; Delete in a row's context menu; a click reopens a conversation (or a
// hit's conversation) in the chat page.

#include "Conversation.h"
#include "HistoryRules.h"

#include <QFuture>
#include <QWidget>

#include <functional>

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace tv {
class AppController;
class HistoryStore;
} // namespace tv

namespace tv::ui {

class InkLabel;
class UiContext;

class HistoryView : public QWidget {
    Q_OBJECT
public:
    // How a query is searched; the history store's search unless a test gives its own.
    using Search = std::function<QFuture<QList<SearchHit>>(const QString& query)>;

    HistoryView(AppController& app, UiContext& ui, std::function<void()> onOpenChat, QWidget* parent = nullptr,
                Search search = {});

    // What the page holds now (tests).
    const QList<SessionMeta>& metas() const { return m_metas; }
    const QList<SearchHit>& hits() const { return m_hits; }
    bool searching() const;

Q_SIGNALS:
    // The saved list or the hits were replaced (tests wait for it).
    void contentChanged();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void retranslate();
    void loadList();
    void startSearch(const QString& query);
    void remove(const QString& id);
    void open(const QString& id);
    // Rebuilds the rows of what is shown (hits while searching, else the saved list).
    void rebuild();
    // Builds further rows while the built ones reach less than a screen below the visible area.
    void buildMore();
    void scheduleBuildMore();
    int shownCount() const;
    int rowsInReach() const;

    AppController& m_app;
    UiContext& m_ui;
    HistoryStore* m_store;
    std::function<void()> m_onOpenChat;
    Search m_search;

    QList<SessionMeta> m_metas;
    QList<SearchHit> m_hits;
    HistoryRules::SearchSequence m_searches;

    QLineEdit* m_query = nullptr;
    QWidget* m_rowsHost = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QScrollArea* m_scroll = nullptr;
    int m_built = 0;
    bool m_buildQueued = false;
    InkLabel* m_empty = nullptr;
};

} // namespace tv::ui
