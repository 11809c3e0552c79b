// The account store's plaintext, as it comes out of the data protector. A store read from disk
// may hold duplicate names and an active name that matches nothing; the queries and edits must
// cope with both, and an accepted store is written back exactly as read.

#include "FuzzCheck.h"

#include "state/AccountStore.h"

#include <algorithm>

using namespace mirel;

namespace {

bool has_account(const AccountsStore& store, const std::string& name)
{
    return std::any_of(store.accounts.begin(), store.accounts.end(),
        [&](const Account& account) { return account.username == name; });
}

// After an edit that chooses a new active account: the first one, or none when none is left.
bool active_is_first_or_none(const AccountsStore& store)
{
    if (store.accounts.empty())
        return !store.active;
    return store.active == store.accounts.front().username;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto store = accounts_from_plaintext(fuzz::as_text(data, size));
    if (!store)
        return 0;
    FUZZ_CHECK(accounts_from_plaintext(accounts_to_plaintext(*store)) == store);

    auto current = current_account(*store);
    if (current)
        FUZZ_CHECK(!store->active || current->username == *store->active);
    FUZZ_CHECK(account_summaries(*store).size() == store->accounts.size());
    for (const auto& account : store->accounts) {
        auto found = find_account(*store, account.username);
        FUZZ_CHECK(found && found->username == account.username);
        (void)username_from_user_record(account.user);
    }

    if (!store->accounts.empty()) {
        const std::string name = store->accounts.back().username;
        auto removed = *store;
        const bool wasActive = removed.active == name;
        remove_accounts_named(removed, name);
        FUZZ_CHECK(!has_account(removed, name));
        if (wasActive)
            FUZZ_CHECK(active_is_first_or_none(removed));

        auto switched = *store;
        FUZZ_CHECK(set_active_account(switched, name) && switched.active == name);

        auto added = *store;
        add_account_as_active(added, store->accounts.front());
        FUZZ_CHECK(added.active == store->accounts.front().username
            && added.accounts.back() == store->accounts.front());
    }

    auto signedOut = *store;
    remove_active_account(signedOut);
    FUZZ_CHECK(active_is_first_or_none(signedOut));
    return 0;
}
