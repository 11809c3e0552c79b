#include "commands/Commands.h"
#include "commands/SessionLock.h"
#include "core/DiagLog.h"
#include "state/AccountStore.h"
#include "state/AppState.h"
#include "views/Scripts.h"
#include "views/Views.h"

namespace mirel::commands {

namespace {

    std::string handoff_for(const Account& account)
    {
        return handoff_script(account.user, account.priv_key, account.public_key, account.encrypted_priv);
    }

    nlohmann::ordered_json summaries_json(const AccountsStore& store)
    {
        auto list = nlohmann::ordered_json::array();
        for (const auto& summary : account_summaries(store))
            list.push_back(
                nlohmann::ordered_json { { "username", summary.username }, { "active", summary.active } });
        return list;
    }

} // namespace

CommandReply splash_ready(CommandContext& context, const NoArgs&)
{
    diag_log("splash_ready: invoked");
    Views& views = context.views;
    auto account = current_account(load_accounts(context.data_protector));
    if (account && context.state.locked()) {
        diag_log("splash_ready: locked, going to the lock page");
        show_account(context, *account);
    } else if (account) {
        diag_log("splash_ready: resuming saved session");
        views.defer_to_ui([&views, script = handoff_for(*account)] {
            diag_log("splash_ready: deferred mount_mail running");
            bool ok = !views.mount_mail(script).is_error();
            diag_log(std::string("splash_ready: deferred mount_mail ok=") + (ok ? "true" : "false"));
        });
    } else {
        diag_log("splash_ready: no saved session, going to login");
        views.defer_to_ui([&views] {
            diag_log("splash_ready: deferred mount_auth running");
            bool ok = !views.mount_auth(Lock::No).is_error();
            diag_log(std::string("splash_ready: deferred mount_auth ok=") + (ok ? "true" : "false"));
        });
    }
    return nullptr;
}

CommandReply auth_success(CommandContext& context, const AuthSuccessArgs& args)
{
    if (auto username = username_from_user_record(args.user)) {
        AccountsStore store = load_accounts(context.data_protector);
        add_account_as_active(
            store, Account { *username, args.user, args.privKey, args.publicKey, args.encryptedPriv });
        save_accounts(store, context.data_protector);
    }
    // The page calls this only after a password sign-in or an unlock.
    set_session_locked(context, false);
    context.state.set_adding_account(false);
    Views& views = context.views;
    views.defer_to_ui(
        [&views, script = handoff_script(args.user, args.privKey, args.publicKey, args.encryptedPriv)] {
            views.remount_mail(script);
        });
    return nullptr;
}

CommandReply sign_out(CommandContext& context, const NoArgs&)
{
    sign_out_active_account(context);
    return nullptr;
}

CommandReply list_accounts(CommandContext& context, const NoArgs&)
{
    return summaries_json(load_accounts(context.data_protector));
}

CommandReply switch_account(CommandContext& context, const UsernameArgs& args)
{
    AccountsStore store = load_accounts(context.data_protector);
    auto account = find_account(store, args.username);
    if (!account)
        return Error::from("not found");
    set_active_account(store, args.username);
    save_accounts(store, context.data_protector);
    context.state.set_adding_account(false);
    show_account(context, *account);
    return nullptr;
}

CommandReply remove_account(CommandContext& context, const UsernameArgs& args)
{
    AccountsStore store = load_accounts(context.data_protector);
    remove_accounts_named(store, args.username);
    save_accounts(store, context.data_protector);
    return summaries_json(store);
}

CommandReply add_account(CommandContext& context, const NoArgs&)
{
    context.state.set_adding_account(true);
    Views& views = context.views;
    views.defer_to_ui([&views] { (void)views.mount_auth(Lock::No); });
    return nullptr;
}

CommandReply has_saved_accounts(CommandContext& context, const NoArgs&)
{
    if (!context.state.adding_account())
        return false;
    return !load_accounts(context.data_protector).accounts.empty();
}

CommandReply cancel_add_account(CommandContext& context, const NoArgs&)
{
    context.state.set_adding_account(false);
    // The way back from an add-account page never passes a lock.
    if (context.state.locked())
        return false;
    auto account = current_account(load_accounts(context.data_protector));
    if (!account)
        return false;
    Views& views = context.views;
    views.defer_to_ui([&views, script = handoff_for(*account)] { views.remount_mail(script); });
    return true;
}

} // namespace mirel::commands
