#pragma once

#include "state/Settings.h"

#include <glib.h>

#include <functional>
#include <thread>

namespace mirel {

// The state that the commands, the views and the window handlers share; the application owns
// the one instance. Every access runs on the UI thread (the thread that made the instance), so
// nothing here is locked: each accessor asserts the thread instead.
class AppState {
public:
    explicit AppState(Settings settings = {})
        : m_settings(std::move(settings))
    {
    }

    Settings settings() const
    {
        assert_owner();
        return m_settings;
    }

    // Changes the record, then returns a copy ready to be saved.
    Settings update_settings(const std::function<void(Settings&)>& change)
    {
        assert_owner();
        change(m_settings);
        return m_settings;
    }

    // The program is locked: a lock page was mounted and neither an unlock nor a password
    // sign-in has happened since. Every path that can mount a mail view asks it first.
    bool locked() const
    {
        assert_owner();
        return m_locked;
    }
    void set_locked(bool value)
    {
        assert_owner();
        m_locked = value;
    }

    bool adding_account() const
    {
        assert_owner();
        return m_addingAccount;
    }
    void set_adding_account(bool value)
    {
        assert_owner();
        m_addingAccount = value;
    }

private:
    void assert_owner() const { g_assert(std::this_thread::get_id() == m_owner); }

    std::thread::id m_owner { std::this_thread::get_id() };
    Settings m_settings;
    bool m_addingAccount { false };
    bool m_locked { false };
};

} // namespace mirel
