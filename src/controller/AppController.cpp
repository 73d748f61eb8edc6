// The controller's construction, and the settings every part of it reads.

#include "AppController.h"

#include "LLMEngine.h"
#include "SettingsStore.h"
#include "UsageMeter.h"

#include <QUuid>

namespace tv {

AppController::AppController(QObject* parent) : AppController(ControllerServices::process(), parent) {}

AppController::AppController(const ControllerServices& services, QObject* parent)
    : QObject(parent), m_services(services), m_window(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      m_engine(std::make_unique<LLMEngine>()) {
    Q_ASSERT(m_services.settings && m_services.usage);
    QObject::connect(m_services.usage, &UsageMeter::changed, this, [this] {
        Q_EMIT usageChanged();
        updateBudget();
    });
    QObject::connect(m_services.usage, &UsageMeter::monthChanged, this, [this] {
        Q_EMIT usageChanged();
        updateBudget();
    });
    QObject::connect(m_services.settings, &SettingsStore::settingsChanged, this, &AppController::updateBudget);
    followSharedLanes();
    countLive(true);
    m_lastBudgetFraction = budgetFraction();
    m_lastOverBudget = overBudget();
}

AppController::~AppController() {
    if (!m_shutDown)
        countLive(false);
}

const AppSettings& AppController::settings() const { return m_services.settings->settings(); }

Lang AppController::lang() const { return settings().language; }

} // namespace tv
