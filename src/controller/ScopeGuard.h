#pragma once

#include <utility>

namespace tv {

// Runs its action when it goes out of scope, on every exit path: return, exception, or the
// end of a coroutine. Used for flags that must be cleared whatever happens ("connecting",
// "rollingBack", a pane's activity).
template <typename F>
class [[nodiscard]] ScopeGuard {
public:
    explicit ScopeGuard(F action) : m_action(std::move(action)) {}
    ScopeGuard(ScopeGuard&& other) noexcept
        : m_action(std::move(other.m_action)), m_active(std::exchange(other.m_active, false)) {}
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    ScopeGuard& operator=(ScopeGuard&&) = delete;
    ~ScopeGuard() {
        if (m_active)
            m_action();
    }
    // The action will not run.
    void dismiss() { m_active = false; }

private:
    F m_action;
    bool m_active = true;
};

} // namespace tv
