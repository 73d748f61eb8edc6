#pragma once

#include "Latch.h"
#include "Types.h"
#include "UsageLedger.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace tv {

// The usage ledger of the process. Every window's controller meters into this one ledger, so
// two windows never overwrite each other's "usage.json". Changes happen on the main thread;
// each is saved in the background, one save at a time in the order of the changes.
class UsageMeter : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    explicit UsageMeter(QObject* parent = nullptr);

    const UsageLedger& ledger() const { return m_ledger; }

    // Adds one metered call to today's entry and saves. A call without tokens counts nothing.
    void record(Backend backend, const QString& model, qint64 inputTokens, qint64 outputTokens);
    // Empties the ledger and saves the empty ledger through the same queue as every other save,
    // so an older save queued before cannot bring the usage back.
    void reset();

    // Brings back the stored ledger, once per process; later calls return at once (after the
    // first has finished). Calls metered meanwhile are kept, added to the stored days.
    QCoro::Task<> load();
    bool isLoaded() const { return m_loaded; }

    // This month's cost, computed afresh from the clock.
    double monthCost() const;

    void setClock(Clock clock);
    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }

Q_SIGNALS:
    void changed();
    // A new month began: this month's cost is read afresh, although the ledger is unchanged.
    void monthChanged();

private:
    void save();
    void assign(UsageLedger next);
    // Looks at the clock again at the next month's start, and at least every hour (a clock set
    // by hand or a machine woken from sleep moves on without the timer).
    void watchMonth();
    void checkMonth();

    UsageLedger m_ledger;
    Clock m_clock;
    bool m_loaded = false;
    bool m_loading = false;
    bool m_saveAfterLoad = false;
    quint64 m_resets = 0;
    std::shared_ptr<Latch> m_loadDone;
    QTimer m_monthTimer;
    QString m_month;
};

} // namespace tv
