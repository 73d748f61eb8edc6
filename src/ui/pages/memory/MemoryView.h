#pragma once

// The memory page: the long-term notes of one scope (global, or the open project) in two
// editors, the hand-written notes and the automatically extracted ones, each with its own Save,
// and a Tidy & dedupe action that has the model tidy the automatic notes.

#include "MemoryRules.h"
#include "Types.h"

#include <QWidget>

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

class MemoryView : public QWidget {
    Q_OBJECT
public:
    MemoryView(AppController& app, UiContext& ui, QWidget* parent = nullptr);

    MemoryScope scope() const { return m_scope; }
    bool consolidating() const { return m_consolidating; }

Q_SIGNALS:
    // A tidy finished and the page took (or set aside) its result (tests wait for it).
    void tidyFinished();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void retranslate();
    // Reads both notes of the scope, replacing whatever the editors held.
    void load();
    void setScope(MemoryScope scope);
    // Saves one note; false when it could not be written (the reason is shown under it).
    bool save(MemoryRules::Note note);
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
    bool m_consolidating = false;

    QLabel* m_scopeLabel = nullptr;
    SegmentedControl* m_scopePicker = nullptr;
    MemorySection* m_curated = nullptr;
    MemorySection* m_learned = nullptr;
    QPushButton* m_tidy = nullptr;
    Spinner* m_tidySpinner = nullptr;
};

} // namespace tv::ui
