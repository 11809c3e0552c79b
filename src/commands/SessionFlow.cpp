#include "commands/SessionFlow.h"

#include "core/DataFolders.h"
#include "core/DiagLog.h"
#include "state/AppState.h"
#include "state/FlagFiles.h"
#include "views/Scripts.h"
#include "views/Views.h"

namespace mirel::commands {

SessionFlow::SessionFlow(AppState& state, DataProtector& protector, Views& views)
    : m_state(state)
    , m_protector(protector)
    , m_views(views)
{
    m_views.on_service_sign_in
        = [this] { m_views.defer_to_ui([this] { (void)m_views.show_sign_in(SignInPage::KeepShown); }); };
}

void SessionFlow::start()
{
    diag_log("splash_ready: invoked");
    auto account = current_account(load_accounts(m_protector));
    if (account && m_state.locked()) {
        diag_log("splash_ready: locked, going to the lock page");
        show(*account);
    } else if (account) {
        diag_log("splash_ready: resuming saved session");
        m_views.defer_to_ui([this, script = handoff_script(*account)] {
            diag_log("splash_ready: deferred mount_mail running");
            bool ok = !m_views.show_mail(script).is_error();
            diag_log(std::string("splash_ready: deferred mount_mail ok=") + (ok ? "true" : "false"));
        });
    } else {
        diag_log("splash_ready: no saved session, going to login");
        m_views.defer_to_ui([this] {
            diag_log("splash_ready: deferred mount_auth running");
            bool ok = !m_views.show_sign_in(SignInPage::KeepShown).is_error();
            diag_log(std::string("splash_ready: deferred mount_auth ok=") + (ok ? "true" : "false"));
        });
    }
}

void SessionFlow::sign_in(Account session)
{
    if (auto username = username_from_user_record(session.user)) {
        session.username = std::move(*username);
        AccountsStore store = load_accounts(m_protector);
        add_account_as_active(store, session);
        save_accounts(store, m_protector);
    }
    // The page calls this only after a password sign-in or an unlock.
    set_locked(false);
    m_state.set_adding_account(false);
    show_mail(session);
}

void SessionFlow::sign_out()
{
    AccountsStore store = load_accounts(m_protector);
    remove_active_account(store);
    save_accounts(store, m_protector);
    show_current_or_sign_in(store);
}

Result<void> SessionFlow::switch_to(std::string_view username)
{
    AccountsStore store = load_accounts(m_protector);
    auto account = find_account(store, username);
    if (!account)
        return Error::from("not found");
    set_active_account(store, username);
    save_accounts(store, m_protector);
    m_state.set_adding_account(false);
    show(*account);
    return {};
}

std::vector<AccountSummary> SessionFlow::remove(std::string_view username)
{
    AccountsStore store = load_accounts(m_protector);
    // While locked the lock page shows the current account.
    const auto lockPage = m_state.locked() ? current_account(store) : std::nullopt;
    remove_accounts_named(store, username);
    save_accounts(store, m_protector);
    // A lock page of a removed account would unlock into a session that is gone, and the unlock
    // would save it again.
    if (lockPage && lockPage->username == username)
        show_current_or_sign_in(store);
    return account_summaries(store);
}

std::vector<AccountSummary> SessionFlow::accounts() { return account_summaries(load_accounts(m_protector)); }

void SessionFlow::add_account()
{
    m_state.set_adding_account(true);
    m_views.defer_to_ui([this] { (void)m_views.show_sign_in(SignInPage::KeepShown); });
}

bool SessionFlow::cancel_add_account()
{
    m_state.set_adding_account(false);
    // The way back from an add-account page never passes a lock.
    if (m_state.locked())
        return false;
    auto account = current_account(load_accounts(m_protector));
    if (!account)
        return false;
    show_mail(*account);
    return true;
}

bool SessionFlow::offers_saved_accounts()
{
    return m_state.adding_account() && !load_accounts(m_protector).accounts.empty();
}

bool SessionFlow::close_to_tray()
{
    const Settings settings = m_state.settings();
    if (!settings.close_to_tray)
        return false;
    // Deferred, so that the window is hidden before the lock page is built.
    if (settings.lock_on_close)
        m_views.defer_to_ui([this] { lock(); });
    m_views.hide_main_window_to_tray();
    return true;
}

void SessionFlow::show_development_session(const Account& session)
{
    // A locked program opens no mail view without the password.
    if (m_state.locked() || m_views.has_view(ViewLabel::Mail))
        return;
    (void)m_views.show_mail(handoff_script(session));
}

// Runs on the UI thread.
void SessionFlow::lock()
{
    // Whatever sign-in was in progress ends with the lock; its way back would open the mail.
    m_state.set_adding_account(false);
    // A lock page already shown stays as it is, with whatever its form holds.
    if (m_state.locked() && m_views.has_view(ViewLabel::Auth)) {
        (void)m_views.show_sign_in(SignInPage::KeepShown);
        return;
    }
    auto account = current_account(load_accounts(m_protector));
    if (!account) {
        (void)m_views.show_sign_in(SignInPage::KeepShown);
        return;
    }
    set_locked(true);
    (void)m_views.show_lock_page(*account);
}

void SessionFlow::show(const Account& account)
{
    if (!m_state.locked()) {
        show_mail(account);
        return;
    }
    m_views.defer_to_ui([this, account] {
        m_state.set_adding_account(false);
        set_locked(true);
        (void)m_views.show_lock_page(account);
    });
}

void SessionFlow::show_current_or_sign_in(const AccountsStore& store)
{
    if (auto next = current_account(store)) {
        show(*next);
        return;
    }
    // Nothing is left to unlock: a lock page in view gives way to the plain sign-in form.
    const bool wasLocked = m_state.locked();
    set_locked(false);
    m_views.defer_to_ui([this, wasLocked] {
        (void)m_views.show_sign_in(wasLocked ? SignInPage::Fresh : SignInPage::KeepShown);
    });
}

void SessionFlow::show_mail(const Account& account)
{
    m_views.defer_to_ui([this, script = handoff_script(account)] { (void)m_views.show_mail(script); });
}

void SessionFlow::set_locked(bool locked)
{
    m_state.set_locked(locked);
    if (locked)
        write_flag(kLockedFlag);
    else if (has_flag(kLockedFlag))
        remove_flag(kLockedFlag);
}

} // namespace mirel::commands
