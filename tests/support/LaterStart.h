#pragma once

// A later start of the application, on a thread of its own as if in another process: its blocking
// calls leave the test's event loop free to take the request.

#include "SingleInstance.h"
#include "WaitFor.h"

#include <QString>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace tv::test {

class LaterStart {
public:
    explicit LaterStart(const QString& folder, const SingleInstance::Activation& activation = {})
        : m_thread(QThread::create([this, folder, activation] {
              SingleInstance start;
              m_claim = start.claim(folder, activation);
          })) {
        m_thread->start();
    }
    ~LaterStart() { m_thread->wait(); }
    bool finished() const { return m_thread->isFinished(); }
    SingleInstance::Claim result() {
        EXPECT_TRUE(waitFor([this] { return finished(); }, kStartBoundMs));
        m_thread->wait();
        return m_claim;
    }

    // Far above any start on a loaded machine; only a fault runs into it.
    static constexpr int kStartBoundMs = 120000;

private:
    SingleInstance::Claim m_claim = SingleInstance::Claim::Alone;
    std::unique_ptr<QThread> m_thread;
};

} // namespace tv::test
