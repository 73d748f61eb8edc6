#pragma once

// The memory page: the long-term notes of one scope (global, or the open project) in two
// editors, the hand-written notes and the automatically extracted ones, each with its own Save,
// and a Tidy & dedupe action that has the model tidy the automatic notes. The notes are read off
// the main thread; typed text is never dropped without a question.

#include "LeaveGuard.h"
#include "MemoryRules.h"
#include "Types.h"

#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace tv {
class AppController;
}

namespace tv::ui {

class MemorySection;
class SegmentedControl;
class Spinner;
class UiContext;

class MemoryView : public QWidget, public LeaveGuard {
    Q_OBJECT
public:
    MemoryView(AppController& app, UiContext& ui, QWidget* parent = nullptr);

    // Another page is to replace this one: typed notes are saved or dropped as the user answers,
    // or the page stays.
    void requestLeave(std::function<void(bool)> proceed) override;

    MemoryScope scope() const { return m_scope; }
    bool consolidating() const { return m_consolidating; }
    // While the notes of the scope are being read (the editors take no typing meanwhile).
    bool loading() const { return m_loading; }

Q_SIGNALS:
    // The notes of a load arrived in the editors (tests wait for it).
    void loaded();
    // A tidy finished and the page took (or set aside) its result (tests wait for it).
    void tidyFinished();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void retranslate();
    // Reads both notes of the scope off the main thread, then they replace whatever the editors
    // held; until then the editors take no typing.
    void load();
    void finishLoad(quint64 generation, const MemoryRules::LoadedNotes& notes);
    // The scope picker's choice: typed notes are settled first.
    void chooseScope(MemoryScope scope);
    void setScope(MemoryScope scope);
    // Saves one note; false when it could not be written (the reason is shown under it).
    bool save(MemoryRules::Note note);
    void saveClicked(MemoryRules::Note note);
    // Whether the editor holds text that differs from its file and could be saved there.
    bool hasUnsavedEdits(MemoryRules::Note note) const;
    bool hasUnsavedEdits() const;
    // Saves every note with unsaved edits; false when one could not be written.
    bool saveEdits();
    // Before the typed notes are left: asks Save, Discard or Cancel when there are any, then
    // `then` runs with whether to go on (never when the page is gone meanwhile).
    void settleEdits(std::function<void(bool)> then);
    void refreshNote(MemoryRules::Note note);
    void tidy();
    void finishTidy(MemoryScope scope, std::optional<QString> cwd, const QString& typed, bool saved,
                    const QString& result);
    void setConsolidating(bool on);
    void refreshTidy();
    MemorySection* section(MemoryRules::Note note) const;

    AppController& m_app;
    UiContext& m_ui;

    MemoryScope m_scope = MemoryScope::global;
    std::optional<QString> m_cwd; // the project folder the editors were loaded from
    MemoryRules::Notes m_loaded;  // the files as last loaded or saved, for the merge on Save
    // Per note (curated, learned): the file's size when it is too large to edit, else -1.
    std::array<qint64, 2> m_tooLargeBytes{-1, -1};
    // Per note: a project note as loaded is not the user's own (it came with the folder or was
    // edited elsewhere), so prompts leave it out until it is saved here.
    std::array<bool, 2> m_notOwn{false, false};
    bool m_consolidating = false;
    bool m_loading = false;
    quint64 m_loadGeneration = 0; // a load's result is taken only while it is the latest
    bool m_asking = false;        // the unsaved-text question is open

    QLabel* m_scopeLabel = nullptr;
    SegmentedControl* m_scopePicker = nullptr;
    MemorySection* m_curated = nullptr;
    MemorySection* m_learned = nullptr;
    QPushButton* m_tidy = nullptr;
    Spinner* m_tidySpinner = nullptr;
};

} // namespace tv::ui
