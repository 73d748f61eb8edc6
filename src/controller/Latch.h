#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

namespace tv {

// A one-shot gate on the main thread: `wait()` resumes once `open()` has been called (at once
// when it already was; otherwise from the event loop). Keep the latch alive while anything waits on it.
class Latch : public QObject {
    Q_OBJECT
public:
    explicit Latch(QObject* parent = nullptr) : QObject(parent) {}

    bool isOpen() const { return m_open; }
    void open();
    QCoro::Task<> wait();

Q_SIGNALS:
    void opened();

private:
    bool m_open = false;
};

} // namespace tv
