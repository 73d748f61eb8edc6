/*
 * Builds one titled group of settings rows and keeps the thin parting lines between them in step
 * with which rows are visible. addRow and addWide each wrap their content in a padded row widget
 * and pass it to append. append puts a divider holder ahead of every row but the first, so
 * dividers and rows stay paired by index. Every row is watched by the section's event filter, and
 * any show or hide of a row reruns updateDividers.
 */
#include "SettingsSection.h"

#include "Divider.h"
#include "InkLabel.h"
#include "RoundedFrame.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tv::ui {

namespace {
constexpr int kRowPaddingH = 12;
constexpr int kRowPaddingV = 8;
constexpr int kRowMinHeight = 36;
} // namespace

SettingsSection::SettingsSection(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    m_title = new InkLabel(TextStyle::headline, Tok::labelSecondary, this);
    m_title->setContentsMargins(kRowPaddingH, 0, 0, 0);
    column->addWidget(m_title);

    auto* group = new RoundedFrame(Tok::controlBackground, 10, Ink(Tok::separator), this);
    m_rows = new QVBoxLayout(group);
    m_rows->setContentsMargins(0, 2, 0, 2);
    m_rows->setSpacing(0);
    column->addWidget(group);
}

void SettingsSection::setTitle(const QString& title) { m_title->setText(title); }
QString SettingsSection::title() const { return m_title->text(); }

QWidget* SettingsSection::append(QWidget* row) {
    // The divider at index i-1 belongs to row i, and the first row gets none, so m_dividers always
    // holds one fewer entry than m_rowWidgets.
    if (!m_rowWidgets.isEmpty()) {
        auto* line = new Divider(row->parentWidget());
        // Inset like a grouped form's separators.
        auto* holder = new QWidget(row->parentWidget());
        auto* h = new QHBoxLayout(holder);
        h->setContentsMargins(kRowPaddingH, 0, 0, 0);
        h->addWidget(line);
        m_rows->addWidget(holder);
        m_dividers << holder;
    }
    m_rows->addWidget(row);
    m_rowWidgets << row;
    row->installEventFilter(this);
    updateDividers();
    return row;
}

QWidget* SettingsSection::addRow(QLabel* label, QWidget* control) {
    auto* row = new QWidget(m_rows->parentWidget());
    row->setMinimumHeight(kRowMinHeight);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(kRowPaddingH, kRowPaddingV, kRowPaddingH, kRowPaddingV);
    h->setSpacing(12);
    // Once reparented into the row, the label and control are hidden together when the returned
    // row is hidden.
    label->setParent(row);
    control->setParent(row);
    label->setBuddy(control);
    h->addWidget(label);
    h->addStretch(1);
    h->addWidget(control);
    return append(row);
}

QWidget* SettingsSection::addWide(QWidget* content) {
    auto* row = new QWidget(m_rows->parentWidget());
    row->setMinimumHeight(kRowMinHeight);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(kRowPaddingH, kRowPaddingV, kRowPaddingH, kRowPaddingV);
    content->setParent(row);
    h->addWidget(content);
    return append(row);
}

InkLabel* SettingsSection::addNote() {
    // Created without a parent; addWide reparents it into its row.
    auto* note = new InkLabel(TextStyle::caption, Tok::labelSecondary);
    note->setWordWrap(true);
    addWide(note);
    return note;
}

bool SettingsSection::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)
        updateDividers();
    return QWidget::eventFilter(watched, event);
}

void SettingsSection::updateDividers() {
    // A line stands before a row only when that row and some row above it are shown.
    bool anyAbove = false;
    // Example: with row A hidden and rows B and C shown, B's line stays hidden because nothing
    // above B is shown, and C's line shows.
    for (int i = 0; i < m_rowWidgets.size(); ++i) {
        const bool shown = !m_rowWidgets[i]->isHidden();
        if (i > 0)
            m_dividers[i - 1]->setVisible(shown && anyAbove);
        anyAbove = anyAbove || shown;
    }
}

} // namespace tv::ui
