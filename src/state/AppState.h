#pragma once

#include "state/Settings.h"

#include <functional>
#include <mutex>

namespace mirel {

// The state that the commands, the views and the window handlers share; the application owns
// the one instance. Each lock guards one field and is held for a single read or write: never
// across a file access, a window call or a wait, and never both at once.
class AppState {
public:
    explicit AppState(Settings settings = {})
        : m_settings(std::move(settings))
    {
    }

    Settings settings() const
    {
        std::lock_guard lock(m_settingsLock);
        return m_settings;
    }

    // Changes the record under the lock, then returns a fresh copy taken under a second hold
    // of the lock, ready to be saved outside it.
    Settings update_settings(const std::function<void(Settings&)>& change)
    {
        {
            std::lock_guard lock(m_settingsLock);
            change(m_settings);
        }
        return settings();
    }

    // The program is locked: a lock page was mounted and neither an unlock nor a password
    // sign-in has happened since. Every path that can mount a mail view asks it first.
    bool locked() const
    {
        std::lock_guard lock(m_lockedLock);
        return m_locked;
    }
    void set_locked(bool value)
    {
        std::lock_guard lock(m_lockedLock);
        m_locked = value;
    }

    bool adding_account() const
    {
        std::lock_guard lock(m_addingLock);
        return m_addingAccount;
    }
    void set_adding_account(bool value)
    {
        std::lock_guard lock(m_addingLock);
        m_addingAccount = value;
    }

private:
    mutable std::mutex m_settingsLock;
    Settings m_settings;
    mutable std::mutex m_addingLock;
    bool m_addingAccount { false };
    mutable std::mutex m_lockedLock;
    bool m_locked { false };
};

} // namespace mirel
