#pragma once

// What screen readers get from the shared painted widgets: Qt knows only stock widgets, so a
// widget that paints its own text gives it through an accessible interface of its own, made by
// a factory installed here. Widgets that need one call installWidgetAccessibility() in their
// constructor (it installs the factory once).

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QAccessibleWidget>

class QAbstractButton;
class QWidget;

namespace tv::ui {

void installWidgetAccessibility();

// Installs `Factory` the first time it is called for it; later calls do nothing. Each set of
// painted widgets installs its own factory this way from its widgets' constructors.
template <QAccessible::InterfaceFactory Factory>
void installAccessibleFactoryOnce() {
    static const bool installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    Q_UNUSED(installed);
}

// A painted widget that reads as `role` (a text, a dialog); its name is its accessible name.
// Set before the widget is first asked for (in its constructor).
void setAccessibleRole(QWidget* widget, QAccessible::Role role);

// Tells screen readers that the parts of `widget`'s state set in `changed` (checked, expanded,
// ...) changed.
void notifyStateChanged(QWidget* widget, QAccessible::State changed);

// A widget that reads as one text, with the text interface over it: the whole text, no caret,
// no selection. Subclasses say what the text is.
class AccessibleReadout : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    AccessibleReadout(QWidget* widget, QAccessible::Role role);

    virtual QString readout() const = 0;

    void* interface_cast(QAccessible::InterfaceType type) override;

    // QAccessibleTextInterface
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

    using QAccessibleWidget::text;
};

// A painted button of our own: its visible text (or accessible name) as its name, checked while
// checked, and Press doing what a click does.
class AccessibleButton : public QAccessibleWidget {
public:
    explicit AccessibleButton(QAbstractButton* button);

    QAbstractButton* button() const;

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
};

} // namespace tv::ui
