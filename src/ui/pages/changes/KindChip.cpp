#include "KindChip.h"

#include "AccessibleWidgets.h"
#include "RoundedFrame.h"
#include "TextStyles.h"

#include <QFontMetrics>
#include <QPainter>

namespace tv::ui {

namespace {
constexpr int kPadX = 6;
constexpr int kPadY = 2;
} // namespace

KindChip::KindChip(SnapshotStore::ChangeKind kind, QWidget* parent) : QWidget(parent), m_kind(kind) {
    setFont(ui::font(TextStyle::caption2, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleRole(this, QAccessible::StaticText);
}

void KindChip::setText(const QString& text) {
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

Tok KindChip::tokenOf(SnapshotStore::ChangeKind kind) {
    switch (kind) {
    case SnapshotStore::ChangeKind::added: return Tok::green;
    case SnapshotStore::ChangeKind::modified: return Tok::warning;
    case SnapshotStore::ChangeKind::deleted: return Tok::red;
    }
    return Tok::labelSecondary;
}

QSize KindChip::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(m_text) + 2 * kPadX, fm.height() + 2 * kPadY};
}

void KindChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Theme& t = Theme::of(this);
    const Tok token = tokenOf(m_kind);
    paintRounded(p, QRectF(rect()), height() / 2.0, t.tint(token, 0.16), std::nullopt);
    p.setFont(font());
    p.setPen(t.color(token));
    p.drawText(rect(), Qt::AlignCenter, m_text);
}

} // namespace tv::ui
