/*
 * Moves the window between mail, lock page and sign-in form as accounts are locked, shown or
 * signed out. The locked state lives both in AppState and in a marker file, changed together by
 * set_session_locked. View changes are deferred to the UI thread, where the lock page takes its
 * account from the saved store, so a caller must save the store before asking for a view.
 */
#include "commands/SessionLock.h"

#include "core/DataFolders.h"
#include "state/AccountStore.h"
#include "state/AppState.h"
#include "state/FlagFiles.h"
#include "views/Scripts.h"
#include "views/Views.h"

namespace mirel::commands {

namespace {

    enum class KeepShownLockPage { No, Yes };

    // Runs on the UI thread.
    Result<void> show_lock_page(CommandContext& context, KeepShownLockPage keep)
    {
        // Whatever sign-in was in progress ends with the lock; its way back would open the mail.
        context.state.set_adding_account(false);
        auto account = current_account(load_accounts(context.data_protector));
        // With no account there is nothing to unlock, so the plain form is mounted and the locked
        // state stays as it was.
        if (!account)
            return context.views.mount_auth(Lock::No);
        // Keeping the page preserves what its form holds. After a sign-out the caller passes No,
        // since the page in view may belong to the account just removed.
        if (keep == KeepShownLockPage::Yes && context.state.locked() && context.views.has_view("auth"))
            return context.views.mount_auth(Lock::Yes);
        set_session_locked(context, true);
        return context.views.remount_auth(Lock::Yes);
    }

} // namespace

void set_session_locked(CommandContext& context, bool locked)
{
    context.state.set_locked(locked);
    if (locked)
        write_flag(kLockedFlag);
    else if (has_flag(kLockedFlag))
        remove_flag(kLockedFlag);
}

void lock_session(CommandContext& context)
{
    // The context is captured by reference and must outlive the deferred call.
    context.views.defer_to_ui([&context] { (void)show_lock_page(context, KeepShownLockPage::Yes); });
}

void show_account(CommandContext& context, const Account& account)
{
    if (context.state.locked()) {
        // The account argument is not used here: show_lock_page reloads the current one when it
        // runs.
        context.views.defer_to_ui([&context] { (void)show_lock_page(context, KeepShownLockPage::No); });
        return;
    }
    Views& views = context.views;
    // The script is built now and owned by the lambda, so the account may be gone by the time it
    // runs.
    views.defer_to_ui([&views,
                          script = handoff_script(account.user, account.priv_key, account.public_key,
                              account.encrypted_priv)] { views.remount_mail(script); });
}

void sign_out_active_account(CommandContext& context)
{
    AccountsStore store = load_accounts(context.data_protector);
    remove_active_account(store);
    save_accounts(store, context.data_protector);
    if (auto next = store.active ? find_account(store, *store.active) : std::nullopt) {
        show_account(context, *next);
        return;
    }
    // Nothing is left to unlock: a lock page in view gives way to the plain sign-in form.
    const bool wasLocked = context.state.locked();
    // Clears the state only after wasLocked has copied it; the deferred lambda would otherwise
    // read false and not replace the lock page.
    set_session_locked(context, false);
    Views& views = context.views;
    views.defer_to_ui([&views, wasLocked] {
        if (wasLocked)
            (void)views.remount_auth(Lock::No);
        else
            (void)views.mount_auth(Lock::No);
    });
}

} // namespace mirel::commands
