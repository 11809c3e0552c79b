#pragma once

#include "core/Result.h"
#include "platform/DataProtector.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirel {

// One saved session. All members are opaque text to the shell except username, the store's key,
// which is compared byte for byte.
struct Account {
    std::string username;
    std::string user;
    std::string priv_key;
    std::string public_key;
    std::string encrypted_priv;

    bool operator==(const Account&) const = default;
};

// The content of accounts.bin. The edits below keep user names unique and `active` naming a saved
// account, but a store read from disk may break both.
struct AccountsStore {
    std::optional<std::string> active;
    std::vector<Account> accounts;

    bool operator==(const AccountsStore&) const = default;
};

// What pages see of an account.
struct AccountSummary {
    std::string username;
    bool active { false };

    bool operator==(const AccountSummary&) const = default;
};

// Compact JSON: {"active":...,"accounts":[{"username":...,"user":...,"priv_key":...,
// "public_key":...,"encrypted_priv":...}]}. Bytes that are not UTF-8 come out as U+FFFD.
std::string accounts_to_plaintext(const AccountsStore&);
// Strict: one JSON object and nothing after it; "accounts" and all five members of every account
// are required strings; "active" may be absent, null or a string; unknown members are skipped.
// Any fault, a duplicate member name included, gives std::nullopt.
std::optional<AccountsStore> accounts_from_plaintext(std::string_view);

// Never fails: a missing data folder or file, a blob that cannot be unprotected or a faulty
// plaintext all give the empty store; a blob that cannot be unprotected is logged.
AccountsStore load_accounts(DataProtector&);
// Protects the whole store and replaces accounts.bin atomically (mode 0600). When protection
// or the write fails nothing is replaced and the previous file stays; the failure is logged,
// never reported to the caller.
void save_accounts(const AccountsStore&, DataProtector&);

// The same with an explicit file, for tools and tests. A failure of save_accounts_to left the
// file as it was.
AccountsStore load_accounts_from(const std::filesystem::path&, DataProtector&);
Result<void> save_accounts_to(const std::filesystem::path&, const AccountsStore&, DataProtector&);

// The account to resume: the one named by `active`, or the first one when no name is active.
// An active name that matches no account gives none; it does not fall back to the first.
std::optional<Account> current_account(const AccountsStore&);
std::vector<AccountSummary> account_summaries(const AccountsStore&);
// The first account with this user name.
std::optional<Account> find_account(const AccountsStore&, std::string_view username);

// The user name inside the `user` record a sign-in passes: its member "username" when the text
// is valid JSON holding an object whose "username" is a non-empty string.
std::optional<std::string> username_from_user_record(std::string_view user);

// The edits the account commands make on a freshly loaded store.
//
// Removes every account with the same user name, appends this one and makes it active.
void add_account_as_active(AccountsStore&, Account);
// Removes every account with this user name, keeping the order of the others. When it was the
// active one, the first remaining account becomes active, or none when none remains.
void remove_accounts_named(AccountsStore&, std::string_view username);
// Makes the named account active; returns false and changes nothing when no account has the name.
bool set_active_account(AccountsStore&, std::string_view username);
// Signing out: removes the active account (when a name is active) and makes the first remaining
// account active, also when no name was active before.
void remove_active_account(AccountsStore&);

} // namespace mirel
