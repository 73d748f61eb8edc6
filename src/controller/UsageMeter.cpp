#include "UsageMeter.h"

#include "CostStore.h"
#include "OffMain.h"
#include "Pricing.h"

#include <algorithm>

namespace tv {

namespace {
constexpr qint64 kLongestMonthWatchMs = 60 * 60 * 1000;
} // namespace

UsageMeter::UsageMeter(QObject* parent) : QObject(parent) {
    m_monthTimer.setSingleShot(true);
    m_monthTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_monthTimer, &QTimer::timeout, this, &UsageMeter::checkMonth);
    watchMonth();
}

void UsageMeter::setClock(Clock clock) {
    m_clock = std::move(clock);
    watchMonth();
}

void UsageMeter::watchMonth() {
    const QDateTime at = now();
    m_month = CostStore::monthKey(at);
    QDateTime next = at;
    next.setDate(QDate(at.date().year(), at.date().month(), 1).addMonths(1));
    next.setTime(QTime(0, 0));
    m_monthTimer.start(int(std::clamp<qint64>(at.msecsTo(next) + 1, 1, kLongestMonthWatchMs)));
}

void UsageMeter::checkMonth() {
    const QString before = m_month;
    watchMonth();
    if (m_month != before)
        Q_EMIT monthChanged();
}

void UsageMeter::assign(UsageLedger next) {
    if (next == m_ledger)
        return;
    m_ledger = std::move(next);
    Q_EMIT changed();
}

void UsageMeter::record(Backend backend, const QString& model, qint64 inputTokens, qint64 outputTokens) {
    if (inputTokens <= 0 && outputTokens <= 0)
        return;
    const Pricing::Rate rate = Pricing::rate(backend, model);
    const QString day = CostStore::dayKey(now());
    UsageLedger next = m_ledger;
    DayUsage entry = next.days.value(day);
    entry.input += inputTokens;
    entry.output += outputTokens;
    entry.calls += 1;
    entry.cost += rate.cost(inputTokens, outputTokens);
    next.days.insert(day, entry);
    assign(std::move(next));
    save();
}

void UsageMeter::save() {
    // While the file is being read, a save would replace the stored days before they are merged in.
    if (m_loading) {
        m_saveAfterLoad = true;
        return;
    }
    CostStore::saveInBackground(m_ledger);
}

void UsageMeter::reset() {
    ++m_resets;
    assign(UsageLedger{});
    save();
}

QCoro::Task<> UsageMeter::load() {
    if (m_loaded)
        co_return;
    if (m_loading) {
        auto done = m_loadDone;
        co_await done->wait();
        co_return;
    }
    m_loading = true;
    m_loadDone = std::make_shared<Latch>();
    const quint64 resetsBefore = m_resets;
    auto read = [] { return CostStore::load(); };
    UsageLedger stored = co_await offMain(std::move(read));
    // A reset while the file was read wins over what the file held.
    if (m_resets == resetsBefore) {
        const bool meteredMeanwhile = !m_ledger.days.isEmpty();
        for (auto it = m_ledger.days.cbegin(); it != m_ledger.days.cend(); ++it) {
            DayUsage& day = stored.days[it.key()];
            day.input += it->input;
            day.output += it->output;
            day.cost += it->cost;
            day.calls += it->calls;
        }
        assign(std::move(stored));
        if (!meteredMeanwhile)
            m_saveAfterLoad = false;
    }
    m_loaded = true;
    m_loading = false;
    if (std::exchange(m_saveAfterLoad, false))
        CostStore::saveInBackground(m_ledger);
    m_loadDone->open();
}

double UsageMeter::monthCost() const { return m_ledger.cost(CostStore::monthKey(now())); }

} // namespace tv
