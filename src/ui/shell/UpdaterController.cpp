#include "UpdaterController.h"

#include <QAction>

#ifndef TV_UPDATE_PUBLIC_KEY
#define TV_UPDATE_PUBLIC_KEY ""
#endif

namespace tv::ui {

QString UpdaterController::builtInPublicKey() { return QStringLiteral(TV_UPDATE_PUBLIC_KEY); }

bool UpdaterController::isRealKey(const QString& key) {
    return !key.isEmpty() && !key.startsWith(QLatin1String("REPLACE_"));
}

UpdaterController::UpdaterController(const QString& publicKey, BackendFactory makeBackend, QObject* parent)
    : QObject(parent) {
    m_action = new QAction(this);
    m_action->setObjectName(QStringLiteral("menu.checkForUpdates"));
    m_action->setMenuRole(QAction::ApplicationSpecificRole);
    m_configured = isRealKey(publicKey);
    if (m_configured && makeBackend)
        m_backend = makeBackend(this);
    if (m_backend) {
        QObject::connect(
            m_backend, &UpdateBackend::canCheckForUpdatesChanged, this, [this](bool can) { setCanCheck(can); },
            Qt::QueuedConnection);
        setCanCheck(m_backend->canCheckForUpdates());
    }
    m_action->setVisible(m_configured);
    m_action->setEnabled(m_canCheck);
    QObject::connect(m_action, &QAction::triggered, this, &UpdaterController::checkForUpdates);
    retitle(false);
}

void UpdaterController::setCanCheck(bool can) {
    if (!m_configured || can == m_canCheck)
        return;
    m_canCheck = can;
    m_action->setEnabled(can);
    Q_EMIT canCheckChanged(can);
}

void UpdaterController::checkForUpdates() {
    if (m_backend)
        m_backend->checkForUpdates();
}

void UpdaterController::retitle(bool english) {
    // The menu shows the access key; the settings page's button shows the text without it.
    m_action->setText(english ? QStringLiteral("Check for &Updates…") : QStringLiteral("检查更新(&U)…"));
}

} // namespace tv::ui
