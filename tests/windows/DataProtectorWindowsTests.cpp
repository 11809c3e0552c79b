#include "core/DataFolders.h"
#include "platform/DataProtector.h"
#include "state/AccountStore.h"
#include "state/AtomicFile.h"

#include <gtest/gtest.h>

#include <string>

using namespace mirel;

// What only real Windows can show: that a blob does not open for another user or on another
// machine (wine's protection key is the prefix's own).
TEST(DpapiProtector, round_trip_gives_the_bytes_back_and_the_blob_hides_them)
{
    auto protector = DataProtector::create();
    const std::string plaintext = std::string("{\"active\":\"ana\"}\0\xFF tail", 23);
    auto blob = protector->protect_bytes(plaintext);
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->find("active"), std::string::npos);
    EXPECT_EQ(protector->unprotect_bytes(*blob), plaintext);
    // Each protection is salted: the same bytes never give the same blob.
    EXPECT_NE(protector->protect_bytes(plaintext), blob);
}

TEST(DpapiProtector, a_damaged_blob_does_not_open_and_the_store_then_reads_as_empty)
{
    auto protector = DataProtector::create();
    AccountsStore store;
    add_account_as_active(store, Account { "ana", R"({"username":"ana"})", "k", "p", "{}" });
    save_accounts(store, *protector);
    auto path = *data_file(kAccountsFile);
    ASSERT_EQ(load_accounts(*protector).accounts.size(), 1u);

    std::string blob = read_whole_file(path).release_value();
    std::string damaged = blob;
    damaged[damaged.size() - 5] ^= 0x5A;
    for (const std::string& bad : { damaged, blob.substr(0, blob.size() / 2), std::string("not a blob") }) {
        EXPECT_FALSE(protector->unprotect_bytes(bad));
        ASSERT_FALSE(write_file_atomically(path, bad).is_error());
        EXPECT_TRUE(load_accounts(*protector).accounts.empty());
    }
    std::filesystem::remove(path);
}
