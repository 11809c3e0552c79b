/*
 * Turns the saved accounts into protected bytes on disk and back, and holds the lookups and edits
 * made on the store in memory. Saving runs from JSON text through the protector to an atomic file
 * write; loading takes the same steps backwards and ends in an empty store when one of them fails.
 * The edits change only the store they are given, so a caller has to save it afterwards for the
 * change to last. They match accounts by user name and set the active name again after a removal
 * that may have made it stale.
 */
#include "state/AccountStore.h"

#include "core/DataFolders.h"
#include "core/DiagLog.h"
#include "core/StrictJson.h"
#include "state/AtomicFile.h"

#include <algorithm>
#include <array>

namespace mirel {

namespace {

    struct TextMember {
        const char* name;
        std::string Account::*field;
    };

    // Writer and reader both walk this table, so a member added here is written and also required
    // on reading: text saved without it would then be refused as a whole. The order here is the
    // order in the output.
    constexpr std::array<TextMember, 5> kAccountMembers { {
        { "username", &Account::username },
        { "user", &Account::user },
        { "priv_key", &Account::priv_key },
        { "public_key", &Account::public_key },
        { "encrypted_priv", &Account::encrypted_priv },
    } };

    // The appended text includes the surrounding quotes, so callers add none: a"b comes out as
    // "a\"b".
    void append_json_string(std::string& out, const std::string& value)
    {
        // Standard JSON escapes; invalid UTF-8 is replaced rather than thrown on.
        out += nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }

    std::optional<Account> account_from_json(const nlohmann::json& value)
    {
        if (!value.is_object())
            return std::nullopt;
        Account account;
        for (const auto& member : kAccountMembers) {
            auto it = value.find(member.name);
            // The type is checked first because get<std::string>() throws on any other JSON type.
            if (it == value.end() || !it->is_string())
                return std::nullopt;
            account.*member.field = it->get<std::string>();
        }
        return account;
    }

} // namespace

std::string accounts_to_plaintext(const AccountsStore& store)
{
    std::string text = "{\"active\":";
    if (store.active)
        append_json_string(text, *store.active);
    else
        text += "null";
    text += ",\"accounts\":[";
    bool first = true;
    for (const auto& account : store.accounts) {
        // The comma goes before every entry but the first, so an empty list comes out as [] and no
        // comma trails the last one.
        text += first ? "{" : ",{";
        first = false;
        bool firstMember = true;
        for (const auto& member : kAccountMembers) {
            text += firstMember ? "\"" : ",\"";
            firstMember = false;
            text += member.name;
            text += "\":";
            append_json_string(text, account.*member.field);
        }
        text += '}';
    }
    text += "]}";
    return text;
}

std::optional<AccountsStore> accounts_from_plaintext(std::string_view text)
{
    auto value = parse_json_strict(text);
    if (!value || !value->is_object())
        return std::nullopt;

    AccountsStore store;
    if (auto it = value->find("active"); it != value->end()) {
        // A number or an object here refuses the whole text, while null leaves `active` unset,
        // just as a missing member does.
        if (it->is_string())
            store.active = it->get<std::string>();
        else if (!it->is_null())
            return std::nullopt;
    }

    auto list = value->find("accounts");
    if (list == value->end() || !list->is_array())
        return std::nullopt;
    store.accounts.reserve(list->size());
    for (const auto& entry : *list) {
        auto account = account_from_json(entry);
        // One faulty account refuses the whole store; the accounts read before it are not
        // returned.
        if (!account)
            return std::nullopt;
        store.accounts.push_back(std::move(*account));
    }
    return store;
}

AccountsStore load_accounts_from(const std::filesystem::path& path, DataProtector& protector)
{
    auto blob = read_whole_file(path);
    if (blob.is_error())
        return {};
    auto plaintext = protector.unprotect_bytes(blob.value());
    if (!plaintext) {
        // Without the keyring's key the saved sessions are out of reach, not gone: the file stays
        // untouched until a change can be saved, and the log tells why the sign-in page shows.
        diag_log("load_accounts: failed: " + path.filename().string() + " cannot be decrypted");
        return {};
    }
    return accounts_from_plaintext(*plaintext).value_or(AccountsStore {});
}

Result<void> save_accounts_to(
    const std::filesystem::path& path, const AccountsStore& store, DataProtector& protector)
{
    // Protection comes before any file work, so a failure here never touches the disk.
    auto blob = protector.protect_bytes(accounts_to_plaintext(store));
    if (!blob)
        return Error::from("the accounts cannot be protected");
    return write_file_atomically(path, *blob);
}

AccountsStore load_accounts(DataProtector& protector)
{
    auto path = data_file(kAccountsFile);
    if (!path)
        return {};
    return load_accounts_from(*path, protector);
}

void save_accounts(const AccountsStore& store, DataProtector& protector)
{
    auto path = data_file(kAccountsFile);
    if (!path)
        return;
    // A failed save replaced nothing: the previous file still holds the previous store.
    if (auto saved = save_accounts_to(*path, store, protector); saved.is_error())
        diag_log("save_accounts: failed: " + saved.error().message);
}

std::optional<Account> find_account(const AccountsStore& store, std::string_view username)
{
    auto it = std::find_if(store.accounts.begin(), store.accounts.end(),
        [&](const Account& account) { return account.username == username; });
    if (it == store.accounts.end())
        return std::nullopt;
    return *it;
}

std::optional<Account> current_account(const AccountsStore& store)
{
    if (store.active)
        return find_account(store, *store.active);
    if (store.accounts.empty())
        return std::nullopt;
    return store.accounts.front();
}

// The flag compares names only. With no active name no summary is flagged, although
// current_account would still pick the first account; with duplicate names, each account bearing
// the active name is flagged.
std::vector<AccountSummary> account_summaries(const AccountsStore& store)
{
    std::vector<AccountSummary> summaries;
    summaries.reserve(store.accounts.size());
    for (const auto& account : store.accounts)
        summaries.push_back({ account.username, store.active && *store.active == account.username });
    return summaries;
}

std::optional<std::string> username_from_user_record(std::string_view user)
{
    auto value = parse_json_strict(user);
    if (!value || !value->is_object())
        return std::nullopt;
    auto it = value->find("username");
    // The order of the tests matters: get_ref needs an existing string value and would throw on
    // another type.
    if (it == value->end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return std::nullopt;
    return it->get<std::string>();
}

// The name must not point into store.accounts, since erasing moves and destroys the strings there
// while the comparison still reads it.
static void erase_named(AccountsStore& store, std::string_view username)
{
    std::erase_if(store.accounts, [&](const Account& account) { return account.username == username; });
}

void add_account_as_active(AccountsStore& store, Account account)
{
    erase_named(store, account.username);
    // The name is copied before the account is moved into the list, because the move may leave
    // account.username empty. An account that was already saved ends up last: adding "ann" to
    // [ann, bob] gives [bob, ann].
    store.active = account.username;
    store.accounts.push_back(std::move(account));
}

void remove_accounts_named(AccountsStore& store, std::string_view name)
{
    // The name may point into the store itself.
    std::string username(name);
    erase_named(store, username);
    // Removing an account that is not active leaves the active name alone. Removing active "ann"
    // from [ann, bob, cid] makes "bob" active.
    if (store.active && *store.active == username) {
        if (store.accounts.empty())
            store.active.reset();
        else
            store.active = store.accounts.front().username;
    }
}

bool set_active_account(AccountsStore& store, std::string_view username)
{
    if (!find_account(store, username))
        return false;
    // A new string is built before the assignment, so the name may even be a view of store.active
    // itself.
    store.active = std::string(username);
    return true;
}

void remove_active_account(AccountsStore& store)
{
    // The view passed here points to store.active, which the erasing does not touch; it is
    // replaced only afterwards.
    if (store.active)
        erase_named(store, *store.active);
    if (store.accounts.empty())
        store.active.reset();
    else
        store.active = store.accounts.front().username;
}

} // namespace mirel
