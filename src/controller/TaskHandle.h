#pragma once

#include "CancelToken.h"

#include <QObject>

#include <memory>

#include <qcoro/qcorotask.h>

namespace tv {

// The handle of one started piece of work: its cancel token and whether it has finished.
// Cancelling a finished handle is harmless. Main thread only.
class TaskHandle : public QObject {
    Q_OBJECT
public:
    explicit TaskHandle(CancelTokenPtr token = CancelToken::create(), QObject* parent = nullptr)
        : QObject(parent), m_token(std::move(token)) {}

    const CancelTokenPtr& token() const { return m_token; }
    void cancel() { m_token->cancel(); }
    bool isCancelled() const { return m_token->isCancelled(); }
    bool isFinished() const { return m_finished; }

    // Called once by whoever runs the work, on every exit path.
    void markFinished();
    // Resumes once the work has finished (at once when it already has).
    QCoro::Task<> waitFinished();

Q_SIGNALS:
    void finished();

private:
    CancelTokenPtr m_token;
    bool m_finished = false;
};

using TaskHandlePtr = std::shared_ptr<TaskHandle>;

} // namespace tv
