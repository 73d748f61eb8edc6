#include "MemoryView.h"

#include "AppController.h"
#include "DesktopService.h"
#include "Divider.h"
#include "Icons.h"
#include "InkLabel.h"
#include "MemorySection.h"
#include "OffMain.h"
#include "SegmentedControl.h"
#include "Spinner.h"
#include "TextStyles.h"
#include "Theme.h"
#include "UiContext.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

namespace tv::ui {

namespace {
constexpr int kScopeWidth = 320;

int noteIndex(MemoryRules::Note note) { return note == MemoryRules::Note::curated ? 0 : 1; }
constexpr MemoryRules::Note kNotes[] = {MemoryRules::Note::curated, MemoryRules::Note::learned};
} // namespace

MemoryView::MemoryView(AppController& app, UiContext& ui, QWidget* parent) : QWidget(parent), m_app(app), m_ui(ui) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 12, 12, 12);
    auto* picker = new QWidget(bar);
    picker->setFixedWidth(kScopeWidth);
    auto* pickerRow = new QHBoxLayout(picker);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    m_scopeLabel = new InkLabel(TextStyle::body, Tok::labelPrimary, picker);
    m_scopePicker = new SegmentedControl({QStringLiteral("global"), QStringLiteral("project")}, picker);
    m_scopePicker->setObjectName(QStringLiteral("memory.scope"));
    m_scopeLabel->setBuddy(m_scopePicker);
    pickerRow->addWidget(m_scopeLabel);
    pickerRow->addWidget(m_scopePicker, 1);
    barRow->addWidget(picker);
    barRow->addStretch(1);
    column->addWidget(bar);
    column->addWidget(new Divider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("memory.scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget(scroll);
    auto* sections = new QVBoxLayout(body);
    sections->setContentsMargins(14, 14, 14, 14);
    sections->setSpacing(16);
    m_curated = new MemorySection(QStringLiteral("memory.curated"), body);
    m_learned = new MemorySection(QStringLiteral("memory.learned"), body);

    m_tidy = new QPushButton(body);
    m_tidy->setObjectName(QStringLiteral("memory.tidy"));
    auto* tidyRow = new QHBoxLayout(m_tidy);
    tidyRow->setContentsMargins(0, 0, 0, 0);
    m_tidySpinner = new Spinner(14, Ink(Tok::labelSecondary), m_tidy);
    tidyRow->addWidget(m_tidySpinner, 0, Qt::AlignCenter);
    m_tidySpinner->hide();
    m_learned->setExtra(m_tidy);

    sections->addWidget(m_curated);
    sections->addWidget(m_learned);
    sections->addStretch(1);
    scroll->setWidget(body);
    // The scroll area fills its widget by default; the page paints the background itself.
    body->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    connect(m_scopePicker, &SegmentedControl::activated, this,
            [this](int i) { chooseScope(i == 1 ? MemoryScope::project : MemoryScope::global); });
    connect(m_curated, &MemorySection::saveClicked, this, [this] { saveClicked(MemoryRules::Note::curated); });
    connect(m_learned, &MemorySection::saveClicked, this, [this] { saveClicked(MemoryRules::Note::learned); });
    connect(m_learned->editor(), &QPlainTextEdit::textChanged, this, &MemoryView::refreshTidy);
    connect(m_tidy, &QPushButton::clicked, this, &MemoryView::tidy);
    connect(&m_app, &AppController::projectChanged, this, [this] {
        // Another project: its notes replace the editors (the global notes are read again too).
        // Typed notes are saved first to where they were typed; one that cannot be written stays
        // in its editor, and the page catches up once it is saved.
        if (m_app.project().cwd != m_cwd && saveEdits())
            load();
        retranslate();
    });
    connect(&m_ui, &UiContext::langChanged, this, &MemoryView::retranslate);
    connect(&m_ui, &UiContext::themeChanged, this, &MemoryView::refreshTidy);

    m_scopePicker->setCurrent(0);
    retranslate();
    load();
}

MemorySection* MemoryView::section(MemoryRules::Note note) const {
    return note == MemoryRules::Note::curated ? m_curated : m_learned;
}

void MemoryView::retranslate() {
    auto p = [this](const char* zh, const char* en) { return m_ui.pick(QString::fromUtf8(zh), QString::fromUtf8(en)); };
    m_scopeLabel->setText(p("范围", "Scope"));
    findChild<QScrollArea*>(QStringLiteral("memory.scroll"))->setAccessibleName(p("记忆", "Memory"));
    const bool hasProject = m_app.project().cwd.has_value();
    m_scopePicker->setTexts({p("全局（所有项目）", "Global (all projects)"),
                             hasProject ? p("本项目", "This project") : p("本项目（未选择）", "This project (none)")});
    m_curated->setTexts(p("手动记忆", "Manual memory"),
                        p("你写的、或用「记住 …」存下的内容。", "Things you wrote, or saved via “remember …”."),
                        p("保存", "Save"));
    m_learned->setTexts(p("自动记忆", "Auto memory"),
                        p("从对话里自动提炼的要点。", "Points auto-extracted from conversations."), p("保存", "Save"));
    for (MemoryRules::Note note : kNotes)
        refreshNote(note);
    refreshTidy();
}

void MemoryView::load() {
    m_cwd = m_app.project().cwd;
    m_loading = true;
    const quint64 generation = ++m_loadGeneration;
    m_loaded = {};
    for (MemoryRules::Note note : kNotes) {
        m_tooLargeBytes[noteIndex(note)] = -1;
        m_notOwn[noteIndex(note)] = false;
        section(note)->setText(QString());
        section(note)->setError(QString());
        refreshNote(note);
    }
    refreshTidy();

    const MemoryScope scope = m_scope;
    const std::optional<QString> cwd = m_cwd;
    QPointer<MemoryView> self(this);
    m_app.startTask([self, generation, scope, cwd]() -> QCoro::Task<> {
        auto job = [scope, cwd] { return MemoryRules::load(scope, cwd); };
        const MemoryRules::LoadedNotes notes = co_await offMain(std::move(job));
        if (self)
            self->finishLoad(generation, notes);
    });
}

void MemoryView::finishLoad(quint64 generation, const MemoryRules::LoadedNotes& notes) {
    if (generation != m_loadGeneration)
        return; // another scope or project was asked for meanwhile
    m_loading = false;
    for (MemoryRules::Note note : kNotes) {
        const MemoryRules::Loaded& loaded = note == MemoryRules::Note::curated ? notes.curated : notes.learned;
        (note == MemoryRules::Note::curated ? m_loaded.curated : m_loaded.learned) = loaded.text;
        m_tooLargeBytes[noteIndex(note)] = loaded.tooLargeBytes;
        // Nothing of a blank note would reach a prompt, so there is nothing to warn about.
        m_notOwn[noteIndex(note)] = !loaded.own && !loaded.text.trimmed().isEmpty();
        MemorySection* s = section(note);
        s->setText(loaded.text);
        s->editor()->document()->setModified(false);
        refreshNote(note);
    }
    refreshTidy();
    Q_EMIT loaded();
}

void MemoryView::refreshNote(MemoryRules::Note note) {
    MemorySection* s = section(note);
    const qint64 tooLarge = m_tooLargeBytes[noteIndex(note)];
    s->setEditable(!m_loading && tooLarge < 0);
    s->setNotice(tooLarge >= 0               ? MemoryRules::tooLargeText(tooLarge, m_ui.lang())
                 : m_notOwn[noteIndex(note)] ? MemoryRules::notOwnText(m_ui.lang())
                                             : QString());
}

void MemoryView::chooseScope(MemoryScope scope) {
    if (scope == m_scope)
        return;
    // The picker shows the scope whose notes are in the editors until they are settled.
    m_scopePicker->setCurrent(m_scope == MemoryScope::project ? 1 : 0);
    settleEdits([this, scope](bool go) {
        if (go)
            setScope(scope);
    });
}

void MemoryView::setScope(MemoryScope scope) {
    m_scope = scope;
    m_scopePicker->setCurrent(scope == MemoryScope::project ? 1 : 0);
    load();
}

void MemoryView::requestLeave(std::function<void(bool)> proceed) { settleEdits(std::move(proceed)); }

bool MemoryView::hasUnsavedEdits(MemoryRules::Note note) const {
    // Nothing was loaded yet, a note too large is never in its editor, and the project scope
    // without a project has no file to keep anything in.
    if (m_loading || m_tooLargeBytes[noteIndex(note)] >= 0 || (m_scope == MemoryScope::project && !m_cwd))
        return false;
    return section(note)->text() != (note == MemoryRules::Note::curated ? m_loaded.curated : m_loaded.learned);
}

bool MemoryView::hasUnsavedEdits() const {
    return hasUnsavedEdits(MemoryRules::Note::curated) || hasUnsavedEdits(MemoryRules::Note::learned);
}

bool MemoryView::saveEdits() {
    bool ok = true;
    for (MemoryRules::Note note : kNotes)
        if (hasUnsavedEdits(note))
            ok = save(note) && ok;
    return ok;
}

void MemoryView::settleEdits(std::function<void(bool)> then) {
    if (m_asking) {
        then(false); // the question already open decides
        return;
    }
    if (!hasUnsavedEdits()) {
        then(true);
        return;
    }
    DesktopService* desktop = m_app.desktop();
    if (!desktop) {
        then(saveEdits()); // nobody to ask: keep the text rather than drop it
        return;
    }
    m_asking = true;
    QPointer<MemoryView> self(this);
    auto answered = [self, then = std::move(then)](DesktopService::UnsavedChoice choice) {
        if (!self)
            return;
        self->m_asking = false;
        // A failed save shows why under its editor and keeps the user where the text is.
        then(choice == DesktopService::UnsavedChoice::save ? self->saveEdits()
                                                           : choice == DesktopService::UnsavedChoice::discard);
    };
    desktop->askUnsaved(MemoryRules::unsavedQuestion(m_ui.lang()), m_ui.lang(), std::move(answered));
}

bool MemoryView::save(MemoryRules::Note note) {
    if (m_loading || m_tooLargeBytes[noteIndex(note)] >= 0)
        return true; // nothing of the file is in the editor, so nothing is written over it
    MemorySection* s = section(note);
    QString& loaded = note == MemoryRules::Note::curated ? m_loaded.curated : m_loaded.learned;
    const MemoryRules::Saved saved = MemoryRules::save(m_scope, m_cwd, note, loaded, s->text());
    if (!saved.wrote)
        return true; // the project scope without a project keeps nothing
    if (!saved.ok) {
        // The typed text stays in the editor, so nothing is lost.
        s->setError(MemoryRules::saveFailedText(saved.error, m_ui.lang()));
        return false;
    }
    loaded = saved.stored;
    // Lines an extraction appended meanwhile were kept after the text; show them.
    s->setText(saved.stored);
    s->editor()->document()->setModified(false);
    s->setError(QString());
    // Saved here, the note is the user's own and prompts take it.
    m_notOwn[noteIndex(note)] = false;
    refreshNote(note);
    refreshTidy();
    return true;
}

void MemoryView::saveClicked(MemoryRules::Note note) {
    // A project change kept the page on the older project while typed text could not be saved
    // there; once everything typed is stored, the open project's notes follow.
    if (save(note) && m_cwd != m_app.project().cwd && !hasUnsavedEdits())
        load();
}

void MemoryView::tidy() {
    if (!m_tidy->isEnabled())
        return;
    // The tidy works on the saved note: what was typed is saved first, so it is tidied too
    // instead of being replaced by a tidy of the older file.
    bool saved = !m_learned->editor()->document()->isModified();
    if (!saved) {
        if (!save(MemoryRules::Note::learned))
            return;
        saved = !(m_scope == MemoryScope::project && !m_cwd);
    }
    const MemoryScope scope = m_scope;
    const std::optional<QString> cwd = m_cwd;
    const QString typed = m_learned->text();
    setConsolidating(true);
    QPointer<MemoryView> self(this);
    AppController* app = &m_app;
    m_app.startTask([self, app, scope, cwd, typed, saved]() -> QCoro::Task<> {
        const QString result = co_await app->consolidate(scope);
        if (self)
            self->finishTidy(scope, cwd, typed, saved, result);
    });
}

void MemoryView::finishTidy(MemoryScope scope, std::optional<QString> cwd, const QString& typed, bool saved,
                            const QString& result) {
    setConsolidating(false);
    // The result belongs to the scope (and project) shown when the tidy started, and is already
    // in that scope's file; the editor of another scope must never take it.
    if (scope == m_scope && cwd == m_cwd) {
        if (!saved) {
            // Nothing could be saved (no project): what was typed stays.
        } else if (m_learned->text() == typed) {
            m_learned->setText(result);
            m_loaded.learned = result;
            m_learned->editor()->document()->setModified(false);
        } else {
            // Typed while the tidy ran: the typing stays, and a Save starts from the tidied file.
            m_loaded.learned = result;
        }
    }
    refreshTidy();
    Q_EMIT tidyFinished();
}

void MemoryView::setConsolidating(bool on) {
    m_consolidating = on;
    refreshTidy();
}

void MemoryView::refreshTidy() {
    const QString label = m_ui.pick(QStringLiteral("整理去重"), QStringLiteral("Tidy & dedupe"));
    m_tidy->setAccessibleName(label);
    if (m_consolidating) {
        // The button keeps its size while the spinner stands in for the label.
        m_tidy->setMinimumWidth(m_tidy->sizeHint().width());
        m_tidy->setText(QString());
        m_tidy->setIcon(QIcon());
        m_tidySpinner->show();
    } else {
        m_tidySpinner->hide();
        m_tidy->setMinimumWidth(0);
        // "&" would mark a shortcut letter on a button.
        m_tidy->setText(QString(label).replace(QLatin1Char('&'), QStringLiteral("&&")));
        const Theme& t = Theme::of(this);
        m_tidy->setIcon(Icons::icon(QStringLiteral("wand.and.stars"), t.labelPrimary, 14, t.labelTertiary));
    }
    // A note that came with the folder goes to no model before it is saved; typed text is saved
    // first by the tidy, which makes it the user's own.
    const bool tidiable = !m_notOwn[noteIndex(MemoryRules::Note::learned)] || m_learned->text() != m_loaded.learned;
    m_tidy->setEnabled(!m_consolidating && !m_loading && tidiable && !m_learned->text().trimmed().isEmpty());
}

void MemoryView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::of(this).underPageBackground);
}

} // namespace tv::ui
