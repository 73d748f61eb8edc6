#include "AccessibleDiffBody.h"

#include "AccessibleWidgets.h"
#include "Text.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWindow>

#include <vector>

namespace tv::ui {

namespace {

// One line of a body. It reads the line from the body each time, so it stays right after the
// body's lines change (and reports itself invalid once its row is gone).
class AccessibleDiffLine : public QAccessibleInterface {
public:
    AccessibleDiffLine(DiffBody* body, int row) : m_body(body), m_row(row) {}

    bool isValid() const override { return m_body && m_row < m_body->lines().size(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_body ? m_body->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_body.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name || !isValid())
            return {};
        return m_body->spokenLine(m_row);
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid())
            return {};
        const QRect r = m_body->rowRect(m_row);
        return {m_body->mapToGlobal(r.topLeft()), r.size()};
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.readOnly = true;
        if (!isValid() || !m_body->isVisible()) {
            s.invisible = true;
            return s;
        }
        if (m_body->visibleRegion().intersected(m_body->rowRect(m_row)).isEmpty())
            s.offscreen = true;
        return s;
    }

private:
    QPointer<DiffBody> m_body;
    int m_row;
};

class AccessibleDiffBodyList : public QAccessibleWidget {
public:
    explicit AccessibleDiffBodyList(DiffBody* body) : QAccessibleWidget(body, QAccessible::List) {}
    ~AccessibleDiffBodyList() override {
        for (QAccessible::Id id : m_children)
            if (id)
                QAccessible::deleteAccessibleInterface(id);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return body()->words().name;
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return int(body()->lines().size()); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount())
            return nullptr;
        if (size_t(index) >= m_children.size())
            m_children.resize(size_t(index) + 1, 0);
        QAccessible::Id& id = m_children[size_t(index)];
        if (!id)
            id = QAccessible::registerAccessibleInterface(new AccessibleDiffLine(body(), index));
        return QAccessible::accessibleInterface(id);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child)
            return -1;
        const QAccessible::Id id = QAccessible::uniqueId(const_cast<QAccessibleInterface*>(child));
        for (size_t i = 0; i < m_children.size() && int(i) < childCount(); ++i)
            if (m_children[i] == id)
                return int(i);
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint local = body()->mapFromGlobal(QPoint(x, y));
        return body()->rect().contains(local) ? child(body()->rowAt(local.y())) : nullptr;
    }

private:
    DiffBody* body() const { return static_cast<DiffBody*>(widget()); }

    mutable std::vector<QAccessible::Id> m_children; // by row; 0 until asked for
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (className == QLatin1String(DiffBody::staticMetaObject.className()))
        return new AccessibleDiffBodyList(static_cast<DiffBody*>(object));
    return nullptr;
}

} // namespace

void installChangesAccessibility() { installAccessibleFactoryOnce<&factory>(); }

DiffBody::Words diffBodyWords(const QString& path, Lang lang) {
    DiffBody::Words w;
    w.name = pick(lang, isolated(path) + QStringLiteral(" 的改动"), QStringLiteral("Changes in ") + isolated(path));
    w.added = pick(lang, QStringLiteral("新增："), QStringLiteral("Added: "));
    w.removed = pick(lang, QStringLiteral("删除："), QStringLiteral("Removed: "));
    w.unchanged = pick(lang, QStringLiteral("未改动："), QStringLiteral("Unchanged: "));
    w.blank = pick(lang, QStringLiteral("空行"), QStringLiteral("blank line"));
    return w;
}

} // namespace tv::ui
