#include "AccessibleWidgets.h"

#include "ElidedLabel.h"

#include <QAbstractButton>
#include <QWidget>

namespace tv::ui {

namespace {

constexpr char kRoleProperty[] = "tvAccessibleRole";

// Painted text on one line or a few: read as a label, its whole text (not the shortened one).
class AccessibleElidedLabel : public QAccessibleWidget {
public:
    explicit AccessibleElidedLabel(ElidedLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<const ElidedLabel*>(widget())->fullText();
        // The tooltip only repeats the full text.
        if (t == QAccessible::Description)
            return widget()->accessibleDescription();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    // The class name is looked at before the object is touched: the factory is asked about every
    // object, the web engine's own among them, whose classes carry no type information.
    if (className == QLatin1String(ElidedLabel::staticMetaObject.className()))
        return new AccessibleElidedLabel(static_cast<ElidedLabel*>(object));
    // Asked last for every widget (each class up the chain is asked in turn).
    if (className == QLatin1String("QWidget")) {
        auto* widget = static_cast<QWidget*>(object);
        const QVariant role = widget->property(kRoleProperty);
        if (role.isValid())
            return new QAccessibleWidget(widget, static_cast<QAccessible::Role>(role.toInt()));
    }
    return nullptr;
}

} // namespace

void installWidgetAccessibility() { installAccessibleFactoryOnce<&factory>(); }

void setAccessibleRole(QWidget* widget, QAccessible::Role role) {
    installWidgetAccessibility();
    widget->setProperty(kRoleProperty, int(role));
}

void notifyStateChanged(QWidget* widget, QAccessible::State changed) {
    QAccessibleStateChangeEvent event(widget, changed);
    QAccessible::updateAccessibility(&event);
}

AccessibleReadout::AccessibleReadout(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

void* AccessibleReadout::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

void AccessibleReadout::selection(int, int* startOffset, int* endOffset) const {
    *startOffset = 0;
    *endOffset = 0;
}

QString AccessibleReadout::text(int startOffset, int endOffset) const {
    const QString all = readout();
    startOffset = qBound(0, startOffset, int(all.size()));
    endOffset = endOffset < 0 ? int(all.size()) : qBound(startOffset, endOffset, int(all.size()));
    return all.mid(startOffset, endOffset - startOffset);
}

int AccessibleReadout::characterCount() const { return int(readout().size()); }

QString AccessibleReadout::attributes(int offset, int* startOffset, int* endOffset) const {
    Q_UNUSED(offset);
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

AccessibleButton::AccessibleButton(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

QAbstractButton* AccessibleButton::button() const { return static_cast<QAbstractButton*>(widget()); }

QString AccessibleButton::text(QAccessible::Text t) const {
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
        QString shown = button()->text();
        shown.remove(QLatin1Char('&'));
        return shown;
    }
    return QAccessibleWidget::text(t);
}

QAccessible::State AccessibleButton::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    if (button()->isDown())
        s.pressed = true;
    if (button()->isCheckable()) {
        s.checkable = true;
        s.checked = button()->isChecked();
    }
    return s;
}

QStringList AccessibleButton::actionNames() const {
    QStringList names;
    if (button()->isEnabled())
        names << pressAction();
    return names + QAccessibleWidget::actionNames();
}

void AccessibleButton::doAction(const QString& actionName) {
    if (actionName != pressAction()) {
        QAccessibleWidget::doAction(actionName);
        return;
    }
    // Later, not now: the screen reader waits for this call to return, and a click may open a
    // popup or a dialog.
    if (button()->isEnabled())
        button()->animateClick();
}

} // namespace tv::ui
