#include "commands/Dispatcher.h"
#include "core/App.h"
#include "core/AppState.h"
#include "core/DiagLog.h"
#include "state/AccountStore.h"
#include "views/Scripts.h"
#include "views/ViewMounting.h"

namespace mirel {

namespace {

std::string handoff_for(const Account& account)
{
    return handoff_script(account.user, account.priv_key, account.public_key, account.encrypted_priv);
}

void set_adding_account(bool value)
{
    if (auto* state = app_state())
        state->set_adding_account(value);
}

nlohmann::ordered_json summaries_json(const AccountsStore& store)
{
    auto list = nlohmann::ordered_json::array();
    for (const auto& summary : account_summaries(store))
        list.push_back(nlohmann::ordered_json { { "username", summary.username }, { "active", summary.active } });
    return list;
}

CommandReply splash_ready(App& app, const DecodedArgs&)
{
    diag_log("splash_ready: invoked");
    if (auto account = current_account(load_accounts())) {
        diag_log("splash_ready: resuming saved session");
        defer_to_ui([&app, script = handoff_for(*account)] {
            diag_log("splash_ready: deferred mount_mail running");
            bool ok = mount_mail(app, script).ok();
            diag_log(std::string("splash_ready: deferred mount_mail ok=") + (ok ? "true" : "false"));
        });
    } else {
        diag_log("splash_ready: no saved session, going to login");
        defer_to_ui([&app] {
            diag_log("splash_ready: deferred mount_auth running");
            bool ok = mount_auth(app, Lock::No).ok();
            diag_log(std::string("splash_ready: deferred mount_auth ok=") + (ok ? "true" : "false"));
        });
    }
    return nullptr;
}

CommandReply auth_success(App& app, const DecodedArgs& args)
{
    const std::string user = args.text("user");
    const std::string privKey = args.text("privKey");
    const std::string publicKey = args.text("publicKey");
    const std::string encryptedPriv = args.text("encryptedPriv");
    if (auto username = username_from_user_record(user)) {
        AccountsStore store = load_accounts();
        add_account_as_active(store, Account { *username, user, privKey, publicKey, encryptedPriv });
        save_accounts(store);
    }
    set_adding_account(false);
    defer_to_ui([&app, script = handoff_script(user, privKey, publicKey, encryptedPriv)] { remount_mail(app, script); });
    return nullptr;
}

CommandReply sign_out(App& app, const DecodedArgs&)
{
    AccountsStore store = load_accounts();
    remove_active_account(store);
    save_accounts(store);
    std::optional<Account> next = store.active ? find_account(store, *store.active) : std::nullopt;
    if (next)
        defer_to_ui([&app, script = handoff_for(*next)] { remount_mail(app, script); });
    else
        defer_to_ui([&app] { (void)mount_auth(app, Lock::No); });
    return nullptr;
}

CommandReply list_accounts(App&, const DecodedArgs&)
{
    return summaries_json(load_accounts());
}

CommandReply switch_account(App& app, const DecodedArgs& args)
{
    const std::string username = args.text("username");
    AccountsStore store = load_accounts();
    auto account = find_account(store, username);
    if (!account)
        return CommandError { "not found" };
    set_active_account(store, username);
    save_accounts(store);
    set_adding_account(false);
    defer_to_ui([&app, script = handoff_for(*account)] { remount_mail(app, script); });
    return nullptr;
}

CommandReply remove_account(App&, const DecodedArgs& args)
{
    AccountsStore store = load_accounts();
    remove_accounts_named(store, args.text("username"));
    save_accounts(store);
    return summaries_json(store);
}

CommandReply add_account(App& app, const DecodedArgs&)
{
    set_adding_account(true);
    defer_to_ui([&app] { (void)mount_auth(app, Lock::No); });
    return nullptr;
}

CommandReply has_saved_accounts(App&, const DecodedArgs&)
{
    auto* state = app_state();
    if (!state || !state->adding_account())
        return false;
    return !load_accounts().accounts.empty();
}

CommandReply cancel_add_account(App& app, const DecodedArgs&)
{
    set_adding_account(false);
    auto account = current_account(load_accounts());
    if (!account)
        return false;
    defer_to_ui([&app, script = handoff_for(*account)] { remount_mail(app, script); });
    return true;
}

} // namespace

void register_session_commands(Dispatcher& dispatcher)
{
    dispatcher.add("splash_ready", SyncCommand(&splash_ready));
    dispatcher.add("auth_success", SyncCommand(&auth_success));
    dispatcher.add("sign_out", SyncCommand(&sign_out));
    dispatcher.add("list_accounts", SyncCommand(&list_accounts));
    dispatcher.add("switch_account", SyncCommand(&switch_account));
    dispatcher.add("remove_account", SyncCommand(&remove_account));
    dispatcher.add("add_account", SyncCommand(&add_account));
    dispatcher.add("has_saved_accounts", SyncCommand(&has_saved_accounts));
    dispatcher.add("cancel_add_account", SyncCommand(&cancel_add_account));
}

} // namespace mirel
