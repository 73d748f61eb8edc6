#include "UiFind.h"

#include <QTest>

namespace tv::test {

bool shown(const QWidget* w) { return w && w->isVisible(); }

QString unusableReason(const QWidget* w) {
    if (!w)
        return QStringLiteral("missing");
    if (!w->isVisible())
        return QStringLiteral("hidden");
    if (!w->isEnabled())
        return QStringLiteral("disabled");
    return {};
}

void click(QWidget* w) {
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
}

QWidget* activePopup() { return QApplication::activePopupWidget(); }

} // namespace tv::test
