#pragma once

// The changes page: the project's checkpoints as a timeline on the left, the selected one's
// changed files as line diffs on the right, and the rollback to any of them.
//
// The page owns the selection and the loaded cards. A load applies only when it answers the
// checkpoint selected now and is the newest one asked for, so a slow load of an earlier
// selection never shows its files under a later header. Every load reads the changes and makes
// the cards' line diffs off the main thread; the window only draws them.

#include "FileCardData.h"
#include "SnapshotStore.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class QMessageBox;
class QStackedLayout;

namespace tv {
class AppController;
}

namespace tv::ui {

class UiContext;
class EmptyState;
class ChangesTimeline;
class CheckpointDetail;

class ChangesView : public QWidget {
    Q_OBJECT
public:
    // Where a load takes a checkpoint's changes from; the controller unless a test holds them.
    using ChangesSource = std::function<QCoro::Task<QList<SnapshotStore::FileChange>>(QString id)>;

    ChangesView(AppController& app, UiContext& ui, QWidget* parent = nullptr);
    ~ChangesView() override;

    void setChangesSource(ChangesSource source) { m_source = std::move(source); }

    // ---- page state -------------------------------------------------------------------------
    const std::optional<QString>& selected() const { return m_selected; }
    // True while the newest load asked for has not answered.
    bool loading() const { return m_loading; }
    // The loaded checkpoint's changes and their cards (meaningful once a load answered).
    const QList<SnapshotStore::FileChange>& changes() const { return m_changes; }
    const QList<FileCardData>& cards() const { return m_cards; }
    std::optional<QString> loadedId() const { return m_loadedId; }
    // The checkpoint waiting for the rollback confirmation.
    const std::optional<SnapshotStore::Meta>& rollbackTarget() const { return m_rollbackTarget; }

    AppController& app() const { return m_app; }
    UiContext& ui() const { return m_ui; }

    // ---- operations -------------------------------------------------------------------------
    // Keeps a listed selection, else takes the current checkpoint or the newest, and reloads it.
    void syncSelection();
    // Selects a checkpoint (a row's click) and loads it.
    void select(const QString& id);
    // Fills the cards for a checkpoint; resumes when that load has answered (applied or not).
    QCoro::Task<> load(QString id);
    // Re-reads the list and head, then re-syncs the selection (the Refresh button).
    void refresh();
    // "5 min. ago" for a checkpoint time in seconds since 1970, in the page's language.
    QString relTime(double ts) const;

    // The rollback button: asks for confirmation; the dialog confirms or cancels.
    void askRollback(const SnapshotStore::Meta& target);
    QMessageBox* confirmation() const { return m_confirm; }

    // Bumped whenever the cards are replaced, so the detail rebuilds them only then.
    quint64 cardsVersion() const { return m_cardsVersion; }

Q_SIGNALS:
    void selectionChanged();
    // loading, the cards, or the loaded checkpoint changed.
    void detailChanged();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    static QCoro::Task<> pageTask(QPointer<ChangesView> self, quint64 generation);
    static QCoro::Task<> loadTask(QPointer<ChangesView> self, QString id, quint64 request);
    static QCoro::Task<> rebuildCards(QPointer<ChangesView> self, QList<SnapshotStore::FileChange> changes,
                                      quint64 request);
    static QCoro::Task<> rollbackTask(QPointer<ChangesView> self, SnapshotStore::Meta target);

    void startPageTask();
    void setSelected(const std::optional<QString>& id);
    void startLoad(const QString& id);
    void onCheckpointsChanged();
    void onCurrentChanged();
    void refreshLayout();
    void retranslate();
    void languageChanged();

    AppController& m_app;
    UiContext& m_ui;
    ChangesSource m_source;

    std::optional<QString> m_selected;
    QList<SnapshotStore::FileChange> m_changes;
    QList<FileCardData> m_cards;
    std::optional<QString> m_loadedId;
    bool m_loading = false;
    quint64 m_cardsVersion = 0;
    std::optional<SnapshotStore::Meta> m_rollbackTarget;

    std::optional<QString> m_taskKey; // the project folder the page task last ran for
    quint64 m_pageGeneration = 0;
    quint64 m_requests = 0;   // every load and card rebuild takes the next number
    quint64 m_newestLoad = 0; // the load whose answer is awaited

    QStackedLayout* m_stack = nullptr;
    EmptyState* m_noProject = nullptr;
    EmptyState* m_noCheckpoints = nullptr;
    QWidget* m_split = nullptr;
    ChangesTimeline* m_timeline = nullptr;
    CheckpointDetail* m_detail = nullptr;
    QPointer<QMessageBox> m_confirm;
};

} // namespace tv::ui
