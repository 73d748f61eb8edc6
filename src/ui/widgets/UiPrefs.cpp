#include "UiPrefs.h"

#include <QSettings>

namespace tv::ui {

const char* const UiPrefs::kHasOnboardedKey = "hasOnboarded";

UiPrefs::UiPrefs(QObject* parent) : QObject(parent) {
    m_hasOnboarded = QSettings().value(QLatin1String(kHasOnboardedKey), false).toBool();
}

void UiPrefs::setHasOnboarded(bool on) {
    if (on == m_hasOnboarded)
        return;
    m_hasOnboarded = on;
    QSettings s;
    s.setValue(QLatin1String(kHasOnboardedKey), on);
    s.sync();
    Q_EMIT hasOnboardedChanged(on);
}

} // namespace tv::ui
