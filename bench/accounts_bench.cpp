// load_accounts and save_accounts with 50 saved accounts of realistic size, through the keyring.
// Run it with bench/run-accounts-bench, which provides a private session bus and keyring.
//
// "Warm" is what the program does: the protector reads the key from the keyring once and keeps
// it. Saves are dominated by the two fsyncs of the atomic write (file, then folder).
// "Cold" uses a new protector for every operation, so every load or save also looks the key
// up in the keyring over D-Bus.

#include "core/DataFolders.h"
#include "platform/SecretServiceProtector.h"
#include "state/AccountStore.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

using namespace mirel;

// Sizes as the sign-in page makes them: P-256 keys as Base64 of PKCS#8 (184 characters) and SPKI
// (124), the wrapped key as JSON with a 16-character IV and 208 characters of ciphertext.
AccountsStore fifty_accounts()
{
    AccountsStore store;
    for (int i = 0; i < 50; ++i) {
        std::string name = "user" + std::to_string(i);
        store.accounts.push_back({ name,
            R"({"username":")" + name + R"(","session_token":")" + std::string(64, 't')
                + R"(","display_name":"User )" + std::to_string(i) + R"(","created_at":1718000000})",
            std::string(184, 'p'), std::string(124, 'k'),
            R"({"iv":")" + std::string(16, 'i') + R"(","ciphertext":")" + std::string(208, 'c') + R"("})" });
    }
    store.active = "user7";
    return store;
}

// The program keeps one protector for its whole run, so its key is read from the keyring once.
SecretServiceProtector& warm_protector()
{
    static SecretServiceProtector protector;
    return protector;
}

// Only inside the private keyring, so a developer's own keyring and accounts stay untouched.
bool keyring_usable(benchmark::State& state)
{
    if (std::getenv("MIREL_TEST_KEYRING") && warm_protector().protect_bytes("probe"))
        return true;
    state.SkipWithError("no usable keyring: run bench/run-accounts-bench");
    return false;
}

void BM_SaveAccounts(benchmark::State& state)
{
    if (!keyring_usable(state))
        return;
    auto store = fifty_accounts();
    for (auto _ : state)
        save_accounts(store, warm_protector());
}

void BM_LoadAccounts(benchmark::State& state)
{
    if (!keyring_usable(state))
        return;
    save_accounts(fifty_accounts(), warm_protector());
    for (auto _ : state) {
        auto store = load_accounts(warm_protector());
        if (store.accounts.size() != 50) {
            state.SkipWithError("the saved store did not load back");
            break;
        }
        benchmark::DoNotOptimize(store);
    }
}

void BM_SaveAccountsCold(benchmark::State& state)
{
    if (!keyring_usable(state))
        return;
    auto store = fifty_accounts();
    for (auto _ : state) {
        SecretServiceProtector protector;
        save_accounts(store, protector);
    }
}

void BM_LoadAccountsCold(benchmark::State& state)
{
    if (!keyring_usable(state))
        return;
    save_accounts(fifty_accounts(), warm_protector());
    for (auto _ : state) {
        SecretServiceProtector protector;
        auto store = load_accounts(protector);
        if (store.accounts.size() != 50) {
            state.SkipWithError("the saved store did not load back");
            break;
        }
        benchmark::DoNotOptimize(store);
    }
}

// The part of a save that is not the disk: rendering the plaintext and protecting it.
void BM_RenderAndProtect(benchmark::State& state)
{
    if (!keyring_usable(state))
        return;
    auto store = fifty_accounts();
    for (auto _ : state)
        benchmark::DoNotOptimize(warm_protector().protect_bytes(accounts_to_plaintext(store)));
}

// Saves end with fsync, so wall time is what counts.
BENCHMARK(BM_SaveAccounts)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_LoadAccounts)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_RenderAndProtect)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_SaveAccountsCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_LoadAccountsCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

} // namespace

BENCHMARK_MAIN();
