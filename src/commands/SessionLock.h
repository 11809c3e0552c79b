#pragma once

#include "commands/CommandContext.h"

namespace mirel {

struct Account;

namespace commands {

    // The locked state: AppState::locked for the run, and the marker kLockedFlag in the data folder
    // so that it outlives the process (a quit, a log-out's SIGTERM, a crash). It is set when a lock
    // page is mounted and cleared by a password sign-in or an unlock (auth_success), or when signing
    // out leaves no account to unlock. A marker that cannot be read counts as locked: the password
    // still opens the session, so that can never shut a user out.
    //
    // Every path that mounts a view, and what it mounts:
    //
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
    //   sign_out (page or tray), none remains   the sign-in page               the plain sign-in page in
    //   place
    //                                                                          of the lock page; clears
    //   switch_account                          that account's mail view       that account's lock page
    //   cancel_add_account                      the current mail view          nothing (answers false)
    //   add_account                             the sign-in page               the lock page stays
    //   the mail view opens a service sign-in   the sign-in page               (no mail view exists)
    //   development seed                        a mail view                    nothing
    //   tray "Show mirel"                       the window, its view unchanged the window, its view unchanged

    void set_session_locked(CommandContext&, bool locked);

    // Closing to the tray with lock_on_close: deferred to the UI thread, see the table.
    void lock_session(CommandContext&);

    // Shows a saved account on the UI thread: its mail view, or its lock page while locked.
    void show_account(CommandContext&, const Account&);

    // Signs the active account out: the sign_out command and the tray's "Sign out".
    void sign_out_active_account(CommandContext&);

} // namespace commands

} // namespace mirel
