#include "ChangesView.h"

#include "AppController.h"
#include "ChangesRules.h"
#include "ChangesTimeline.h"
#include "CheckpointDetail.h"
#include "Divider.h"
#include "EmptyState.h"
#include "Metrics.h"
#include "OffMain.h"
#include "RelativeTime.h"
#include "Theme.h"
#include "UiContext.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>

#include <algorithm>
#include <cmath>

namespace tv::ui {

namespace {
// A message box is as wide as its title and buttons, and its message wraps to fit: a checkpoint's
// sentence then runs over three lines and more. Its label gets the width of the whole sentence,
// or of half of it (and a few characters for word breaks) where one line would be too wide.
void widenMessage(QMessageBox* box) {
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    if (!label)
        return;
    const QFontMetrics fm = label->fontMetrics();
    const int line = fm.horizontalAdvance(label->text()) + 2 * fm.averageCharWidth();
    const int width =
        line <= metrics::messageLineWidth
            ? line
            : std::clamp(line / 2 + 8 * fm.averageCharWidth(), metrics::messageLineWidth, metrics::messageMaxWidth);
    label->setMinimumWidth(width);
    box->setText(box->text()); // lays the box out again with the label's new width
}
} // namespace

ChangesView::ChangesView(AppController& app, UiContext& ui, QWidget* parent) : QWidget(parent), m_app(app), m_ui(ui) {
    m_source = [&app](QString id) { return app.changes(std::move(id)); };

    m_stack = new QStackedLayout(this);
    m_noProject = new EmptyState(QStringLiteral("folder.badge.questionmark"), 30, this);
    m_noProject->setObjectName(QStringLiteral("changes.noProject"));
    m_noCheckpoints = new EmptyState(QStringLiteral("clock.arrow.circlepath"), 30, this);
    m_noCheckpoints->setObjectName(QStringLiteral("changes.noCheckpoints"));

    m_split = new QWidget(this);
    m_split->setObjectName(QStringLiteral("changes.split"));
    auto* row = new QHBoxLayout(m_split);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_timeline = new ChangesTimeline(*this, m_split);
    m_timeline->setFixedWidth(250);
    row->addWidget(m_timeline);
    row->addWidget(new Divider(m_split, Qt::Vertical));
    m_detail = new CheckpointDetail(*this, m_split);
    row->addWidget(m_detail, 1);

    m_stack->addWidget(m_noProject);
    m_stack->addWidget(m_noCheckpoints);
    m_stack->addWidget(m_split);

    connect(&m_app, &AppController::projectChanged, this, [this] {
        if (m_app.project().cwd != m_taskKey)
            startPageTask();
        refreshLayout();
    });
    connect(&m_app, &AppController::checkpointsChanged, this, [this] {
        m_timeline->rebuildRows();
        refreshLayout();
        onCheckpointsChanged();
        m_detail->refresh();
    });
    connect(&m_app, &AppController::currentCheckpointIdChanged, this, [this] {
        m_timeline->refreshRows();
        onCurrentChanged();
        m_detail->refresh();
    });
    connect(&m_app, &AppController::checkpointsUnavailableChanged, this, &ChangesView::retranslate);
    connect(&m_app, &AppController::rollingBackChanged, m_detail, &CheckpointDetail::refresh);
    connect(this, &ChangesView::selectionChanged, this, [this] {
        m_timeline->refreshRows();
        m_detail->refresh();
    });
    connect(this, &ChangesView::detailChanged, m_detail, &CheckpointDetail::refresh);
    connect(&m_ui, &UiContext::langChanged, this, &ChangesView::languageChanged);

    m_timeline->rebuildRows();
    retranslate();
    refreshLayout();
    startPageTask();
}

ChangesView::~ChangesView() = default;

void ChangesView::retranslate() {
    m_noProject->setTitle(m_ui.pick(QStringLiteral("尚未选择项目"), QStringLiteral("No project selected")));
    m_noProject->setSubtitle(m_ui.pick(QStringLiteral("先在左侧「新建项目」选择一个文件夹。"),
                                       QStringLiteral("Pick a folder via “New Project” on the left.")));
    m_noCheckpoints->setTitle(m_ui.pick(QStringLiteral("还没有改动记录"), QStringLiteral("No changes yet")));
    if (m_app.checkpointsUnavailable())
        m_noCheckpoints->setSubtitle(checkpointProblemText(m_app.checkpointProblem(), m_ui.lang()));
    else
        m_noCheckpoints->setSubtitle(
            m_ui.pick(QStringLiteral("AI 每次改文件后，这里会出现一个可回滚的版本。"),
                      QStringLiteral("Each time the AI edits files, a roll-backable version appears here.")));
    m_timeline->retranslate();
    m_detail->retranslate();
    if (m_confirm && m_rollbackTarget) {
        m_confirm->setText(m_ui.pick(QStringLiteral("回滚到这个版本？"), QStringLiteral("Roll back to this version?")));
        m_confirm->setInformativeText(ChangesRules::rollbackMessage(m_rollbackTarget->label, m_ui.lang()));
        // The message holds the checkpoint's label, which is not ours: never taken for markup.
        // The box's own text format does not reach the label of its informative text.
        for (QLabel* label : m_confirm->findChildren<QLabel*>())
            label->setTextFormat(Qt::PlainText);
        widenMessage(m_confirm);
        if (auto* b = m_confirm->findChild<QPushButton*>(QStringLiteral("changes.confirm.rollback")))
            b->setText(m_ui.pick(QStringLiteral("回滚"), QStringLiteral("Roll back")));
        if (auto* b = m_confirm->findChild<QPushButton*>(QStringLiteral("changes.confirm.cancel")))
            b->setText(m_ui.pick(QStringLiteral("取消"), QStringLiteral("Cancel")));
    }
}

void ChangesView::languageChanged() {
    retranslate();
    // The folded-context notices of the cards are in the language they were made in; a load
    // under way makes its cards in the new language by itself.
    if (!m_loading && m_loadedId) {
        const quint64 request = ++m_requests;
        m_newestLoad = request;
        rebuildCards(QPointer<ChangesView>(this), m_changes, request);
    }
}

void ChangesView::refreshLayout() {
    switch (ChangesRules::pageShows(m_app.project().cwd.has_value(), !m_app.checkpoints().isEmpty())) {
    case ChangesRules::PageShows::noProject: m_stack->setCurrentWidget(m_noProject); break;
    case ChangesRules::PageShows::noCheckpoints: m_stack->setCurrentWidget(m_noCheckpoints); break;
    case ChangesRules::PageShows::split: m_stack->setCurrentWidget(m_split); break;
    }
}

QString ChangesView::relTime(double ts) const {
    return relativeTime(QDateTime::fromMSecsSinceEpoch(std::llround(ts * 1000.0)), m_ui.lang(),
                        RelativeTimeStyle::shortUnits);
}

// ---- selection and loads ---------------------------------------------------------------------

void ChangesView::setSelected(const std::optional<QString>& id) {
    if (id == m_selected)
        return;
    m_selected = id;
    Q_EMIT selectionChanged();
}

void ChangesView::syncSelection() {
    setSelected(ChangesRules::syncedSelection(m_selected, m_app.checkpoints(), m_app.currentCheckpointId()));
    if (m_selected)
        startLoad(*m_selected);
}

void ChangesView::select(const QString& id) {
    setSelected(id);
    startLoad(id);
}

void ChangesView::onCheckpointsChanged() {
    if (ChangesRules::selectedManifest(m_app.checkpoints(), m_selected))
        return;
    syncSelection();
}

void ChangesView::onCurrentChanged() {
    const std::optional<QString> current = m_app.currentCheckpointId();
    if (!current)
        return;
    setSelected(current);
    startLoad(*current);
}

void ChangesView::startLoad(const QString& id) {
    // Eagerly started; the task runs on by itself.
    load(id);
}

QCoro::Task<> ChangesView::load(QString id) {
    const quint64 request = ++m_requests;
    m_newestLoad = request;
    if (!m_loading) {
        m_loading = true;
        Q_EMIT detailChanged();
    }
    co_await loadTask(QPointer<ChangesView>(this), std::move(id), request);
}

QCoro::Task<> ChangesView::loadTask(QPointer<ChangesView> self, QString id, quint64 request) {
    ChangesSource source = self->m_source;
    const QList<SnapshotStore::FileChange> changes = co_await source(id);
    if (!self || self->m_newestLoad != request)
        co_return;
    QList<FileCardData> cards;
    for (;;) {
        const Lang lang = self->m_ui.lang();
        auto build = [changes, lang] { return FileCardData::build(changes, lang); };
        cards = co_await offMain(std::move(build));
        if (!self || self->m_newestLoad != request)
            co_return;
        if (self->m_ui.lang() == lang)
            break;
    }
    self->m_loading = false;
    // An answer for a checkpoint no longer selected leaves what is shown alone.
    if (self->m_selected == id) {
        self->m_changes = changes;
        self->m_cards = std::move(cards);
        self->m_loadedId = id;
        ++self->m_cardsVersion;
    }
    Q_EMIT self->detailChanged();
}

QCoro::Task<> ChangesView::rebuildCards(QPointer<ChangesView> self, QList<SnapshotStore::FileChange> changes,
                                        quint64 request) {
    const Lang lang = self->m_ui.lang();
    auto build = [changes, lang] { return FileCardData::build(changes, lang); };
    QList<FileCardData> cards = co_await offMain(std::move(build));
    if (!self || self->m_newestLoad != request || self->m_ui.lang() != lang)
        co_return;
    self->m_cards = std::move(cards);
    ++self->m_cardsVersion;
    Q_EMIT self->detailChanged();
}

// ---- the page task and Refresh ---------------------------------------------------------------

void ChangesView::startPageTask() {
    m_taskKey = m_app.project().cwd;
    ++m_pageGeneration;
    refresh();
}

void ChangesView::refresh() {
    // Among the controller's tasks, so that a closing window waits for it.
    m_app.startTask([self = QPointer<ChangesView>(this), generation = m_pageGeneration]() -> QCoro::Task<> {
        co_await pageTask(self, generation);
    });
}

QCoro::Task<> ChangesView::pageTask(QPointer<ChangesView> self, quint64 generation) {
    if (!self)
        co_return;
    AppController& app = self->m_app;
    co_await app.refreshCheckpoints();
    if (!self || self->m_pageGeneration != generation)
        co_return;
    self->syncSelection();
}

// ---- rollback --------------------------------------------------------------------------------

void ChangesView::askRollback(const SnapshotStore::Meta& target) {
    if (m_confirm)
        return;
    m_rollbackTarget = target;
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("changes.confirm"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowModality(Qt::WindowModal);
    box->setWindowTitle(QStringLiteral("Tessarvelon"));
    QPushButton* confirm = box->addButton(QString(), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("changes.confirm.rollback"));
    QPushButton* cancel = box->addButton(QString(), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("changes.confirm.cancel"));
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    m_confirm = box;
    retranslate();
    // Dismissing the dialog by any means clears the target; only the confirm button rolls back.
    connect(box, &QMessageBox::finished, this, [this, box, confirm] {
        const bool confirmed = box->clickedButton() == confirm;
        const std::optional<SnapshotStore::Meta> target = m_rollbackTarget;
        m_rollbackTarget.reset();
        if (confirmed && target)
            m_app.startTask([self = QPointer<ChangesView>(this), target = *target]() -> QCoro::Task<> {
                co_await rollbackTask(self, target);
            });
    });
    box->open();
}

QCoro::Task<> ChangesView::rollbackTask(QPointer<ChangesView> self, SnapshotStore::Meta target) {
    if (!self)
        co_return;
    AppController& app = self->m_app;
    co_await app.rollback(target.id);
    if (!self)
        co_return;
    self->setSelected(target.id);
    co_await self->load(target.id);
}

void ChangesView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::of(this).underPageBackground);
}

} // namespace tv::ui
