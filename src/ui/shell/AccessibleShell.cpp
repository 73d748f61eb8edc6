#include "AccessibleShell.h"

#include "AccessibleWidgets.h"
#include "CostChip.h"
#include "SidebarRow.h"
#include "UsagePopover.h"

namespace tv::ui {

namespace {

class AccessibleSidebarRow : public AccessibleButton {
public:
    explicit AccessibleSidebarRow(SidebarRow* row) : AccessibleButton(row) {}

    QAccessible::State state() const override {
        QAccessible::State s = AccessibleButton::state();
        s.checkable = true;
        s.checked = static_cast<const SidebarRow*>(widget())->active();
        return s;
    }
};

// The chip's popover is a window of its own, which Qt leaves out of the tree; the chip holds it.
class AccessibleCostChip : public AccessibleButton {
public:
    explicit AccessibleCostChip(CostChip* chip) : AccessibleButton(chip) {}

    QAccessible::State state() const override {
        QAccessible::State s = AccessibleButton::state();
        s.expandable = true;
        s.expanded = chip()->showCost();
        return s;
    }
    int childCount() const override { return AccessibleButton::childCount() + 1; }
    QAccessibleInterface* child(int index) const override {
        const int own = AccessibleButton::childCount();
        if (index == own)
            return QAccessible::queryAccessibleInterface(chip()->popover());
        return AccessibleButton::child(index);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child && child->object() == chip()->popover())
            return AccessibleButton::childCount();
        return AccessibleButton::indexOfChild(child);
    }

private:
    CostChip* chip() const { return static_cast<CostChip*>(widget()); }
};

class AccessibleUsagePopover : public AccessibleReadout {
public:
    explicit AccessibleUsagePopover(UsagePopover* popover) : AccessibleReadout(popover, QAccessible::Pane) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return popover()->title();
        return AccessibleReadout::text(t);
    }
    QString readout() const override { return popover()->readout(); }
    // A window of its own, but it belongs to its chip.
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(popover()->parentWidget());
    }

    using AccessibleReadout::text;

private:
    UsagePopover* popover() const { return static_cast<UsagePopover*>(widget()); }
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (className == QLatin1String(SidebarRow::staticMetaObject.className()))
        return new AccessibleSidebarRow(static_cast<SidebarRow*>(object));
    if (className == QLatin1String(CostChip::staticMetaObject.className()))
        return new AccessibleCostChip(static_cast<CostChip*>(object));
    if (className == QLatin1String(UsagePopover::staticMetaObject.className()))
        return new AccessibleUsagePopover(static_cast<UsagePopover*>(object));
    return nullptr;
}

} // namespace

void installShellAccessibility() { installAccessibleFactoryOnce<&factory>(); }

void notifyExpandedChanged(QWidget* widget) {
    QAccessible::State changed;
    changed.expanded = true;
    notifyStateChanged(widget, changed);
}

} // namespace tv::ui
