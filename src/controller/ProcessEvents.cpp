#include "ProcessEvents.h"

namespace tv {

ProcessEvents::ProcessEvents(std::unique_ptr<ProcessRun> run, QObject* parent)
    : QObject(parent), m_run(std::move(run)) {
    connect(m_run.get(), &ProcessRun::event, this, [this](const ProcEvent& e) {
        m_queue.push_back(e);
        wake();
    });
    connect(m_run.get(), &ProcessRun::ended, this, [this](const std::optional<ProviderError>& error) {
        m_ended = true;
        m_error = error;
        wake();
    });
}

ProcessEvents::~ProcessEvents() {
    if (m_run)
        disconnect(m_run.get(), nullptr, this, nullptr);
}

void ProcessEvents::wake() {
    if (!m_reader || m_wakeQueued)
        return;
    m_wakeQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_wakeQueued = false;
            if (auto reader = std::exchange(m_reader, {}))
                reader.resume();
        },
        Qt::QueuedConnection);
}

QCoro::Task<std::optional<ProcEvent>> ProcessEvents::next() {
    while (m_queue.empty() && !m_ended)
        co_await Arrival{this};
    if (m_queue.empty())
        co_return std::nullopt;
    ProcEvent e = std::move(m_queue.front());
    m_queue.pop_front();
    co_return e;
}

} // namespace tv
