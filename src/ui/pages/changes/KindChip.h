#pragma once

// The chip in a file card's header: "Added" in green, "Modified" in orange, "Deleted" in red,
// on a capsule of the same colour.

#include "SnapshotStore.h"
#include "Theme.h"

#include <QWidget>

namespace tv::ui {

class KindChip : public QWidget {
    Q_OBJECT
public:
    explicit KindChip(SnapshotStore::ChangeKind kind, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    SnapshotStore::ChangeKind kind() const { return m_kind; }
    // The kind's colour token.
    static Tok tokenOf(SnapshotStore::ChangeKind kind);
    QColor currentColor() const { return Theme::of(this).color(tokenOf(m_kind)); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    SnapshotStore::ChangeKind m_kind;
    QString m_text;
};

} // namespace tv::ui
