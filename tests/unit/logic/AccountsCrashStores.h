#pragma once

#include "state/AccountStore.h"

namespace mirel::testing {

// The two good stores the crash test's child alternates between.
inline AccountsStore crash_store_a()
{
    return { "a",
        { { "a", R"({"username":"a","session_token":"ta"})", "pa", "ka", R"({"iv":"1","ciphertext":"2"})" },
            { "b", R"({"username":"b","session_token":"tb"})", "pb", "kb", "{}" } } };
}

inline AccountsStore crash_store_b()
{
    AccountsStore store { "c", {} };
    for (const char* name : { "c", "d", "e" })
        store.accounts.push_back({ name, std::string(300, name[0]), std::string(2000, 'k'), "pub", "{}" });
    return store;
}

} // namespace mirel::testing
