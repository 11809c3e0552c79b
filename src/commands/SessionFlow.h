#pragma once

#include "core/Result.h"
#include "state/AccountStore.h"

#include <string_view>
#include <vector>

namespace mirel {

class AppState;
class DataProtector;
class Views;

namespace commands {

    // The session flow: which view every path that signs in, signs out, switches, adds, locks,
    // unlocks or removes an account shows, and what the saved accounts and the locked state
    // become. The commands, the close request, the tray and start-up all come here; Views only
    // shows what it is told. Every path reads and decrypts the account store at most once, and
    // every view change is deferred to the UI thread so that it happens after the calling page
    // has its answer.
    //
    // The locked state: AppState::locked for the run, and the marker kLockedFlag in the data
    // folder so that it outlives the process (a quit, a log-out's SIGTERM, a crash). It is set
    // when a lock page is mounted and cleared by a password sign-in or an unlock (sign_in), or
    // when signing out or removing leaves no account to unlock. A marker that cannot be read
    // counts as locked: the password still opens the session, so that can never shut a user out.
    //
    // Every path that mounts a view, and what it mounts:
    //
    // clang-format off
    //   path                                    not locked                     locked
    //   --------------------------------------  -----------------------------  ------------------------------
    //   start: splash_ready, an account saved   its mail view                  its lock page
    //   start: splash_ready, no account         the sign-in page               the sign-in page
    //   close or win_hide with lock_on_close    the current account's lock     the lock page stays as it is
    //                                           page in place of any view (an
    //                                           add-account page too; sets the
    //                                           state), or the plain sign-in
    //                                           page when no account is saved
    //   auth_success (sign-in, unlock)          the new session's mail view    the same; clears the state
    //   sign_out (page or tray), one remains    that account's mail view       that account's lock page
    //   sign_out (page or tray), none remains   the sign-in page               the plain sign-in page in place
    //                                                                          of the lock page; clears the
    //                                                                          state
    //   remove_account of the shown account     nothing (the mail view's       the next account's lock page,
    //                                           picker goes on)                or the plain sign-in page in
    //                                                                          place of the lock page when none
    //                                                                          is left; clears the state then
    //   switch_account                          that account's mail view       that account's lock page
    //   cancel_add_account                      the current mail view          nothing (answers false)
    //   add_account                             the sign-in page               the lock page stays
    //   the mail view opens a service sign-in   the sign-in page               (no mail view exists)
    //   development seed                        a mail view                    nothing
    //   tray "Show mirel"                       the window, its view unchanged the window, its view unchanged
    // clang-format on
    class SessionFlow {
    public:
        SessionFlow(AppState&, DataProtector&, Views&);
        SessionFlow(const SessionFlow&) = delete;
        SessionFlow& operator=(const SessionFlow&) = delete;

        // splash_ready.
        void start();
        // auth_success: saves the session as the active account (when its user record names
        // one) and shows its mail view.
        void sign_in(Account session);
        // The page's sign_out and the tray's "Sign out".
        void sign_out();
        Result<void> switch_to(std::string_view username);
        std::vector<AccountSummary> remove(std::string_view username);
        std::vector<AccountSummary> accounts();
        void add_account();
        // Whether the way back from an add-account page leads to a mail view.
        bool cancel_add_account();
        // Whether the add-account page offers a way back to the saved accounts.
        bool offers_saved_accounts();
        // The close request and win_hide: hides the window to the tray (and locks with
        // lock_on_close) when close_to_tray is set; false when closing means quitting.
        bool close_to_tray();
        // The development seed: its mail view, unless the program is locked or a mail view is
        // already shown.
        void show_development_session(const Account&);

    private:
        void lock();
        void show(const Account&);
        void show_current_or_sign_in(const AccountsStore&);
        void show_mail(const Account&);
        void set_locked(bool);

        AppState& m_state;
        DataProtector& m_protector;
        Views& m_views;
    };

} // namespace commands

} // namespace mirel
