/*
 * Tests how saved accounts are turned into JSON text and back, kept in a protected file, queried
 * and edited. Saving goes from the store to text, through the protector, to an atomic file write;
 * loading runs the other way and yields an empty store when a step fails. The file tests use a
 * fake protector whose failures can be switched on, and a folder that is removed after each test.
 * Query and edit tests work on stores in memory only.
 */
#include "FakeDataProtector.h"
#include "core/DataFolders.h"
#include "state/AccountStore.h"
#include "state/AtomicFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sys/stat.h>

namespace mirel {
namespace {

    // Each value is derived from the name, so "a" gives "priv-a" and "pub-a". Fields swapped
    // within an account or between two accounts therefore fail a comparison.
    Account make_account(const std::string& name)
    {
        return { name, "{\"username\":\"" + name + "\",\"session_token\":\"t-" + name + "\"}", "priv-" + name,
            "pub-" + name, "{\"iv\":\"i\",\"ciphertext\":\"c-" + name + "\"}" };
    }

    // The active name is not checked against the list, and names may repeat, so tests can build
    // stores such as one whose active name "zed" belongs to no account.
    AccountsStore make_store(std::optional<std::string> active, std::initializer_list<const char*> names)
    {
        AccountsStore store { std::move(active), {} };
        for (const char* name : names)
            store.accounts.push_back(make_account(name));
        return store;
    }

    std::vector<std::string> names_of(const AccountsStore& store)
    {
        std::vector<std::string> names;
        for (const auto& account : store.accounts)
            names.push_back(account.username);
        return names;
    }

    TEST(AccountsPlaintext, is_compact_with_members_in_order)
    {
        AccountsStore store { "a", { { "a", "U", "P", "K", "E" } } };
        // The text is compared byte for byte, which fixes the member names and their order as well
        // as the absence of spaces.
        EXPECT_EQ(accounts_to_plaintext(store),
            R"({"active":"a","accounts":[{"username":"a","user":"U","priv_key":"P","public_key":"K","encrypted_priv":"E"}]})");
        // Without an active name the member is written as null, not left out.
        EXPECT_EQ(accounts_to_plaintext({}), R"({"active":null,"accounts":[]})");
    }

    TEST(AccountsPlaintext, hostile_values_round_trip)
    {
        // The private key is a zero byte and another control character, given with its length
        // because a plain literal would end at the zero.
        AccountsStore store { "q\"\\",
            { { "q\"\\", "{\"username\":\"q\\\"\"}\n\t", std::string("\x00\x1f", 2), "Zoë 😀 \u2028\u2029",
                "</script>" } } };
        store.accounts.push_back(make_account("second"));
        auto text = accounts_to_plaintext(store);
        // Control characters must be escaped in the text; a round trip alone would not show
        // whether they were written raw.
        EXPECT_NE(text.find(R"(\u0000\u001f)"), std::string::npos);
        EXPECT_EQ(accounts_from_plaintext(text), store);
    }

    TEST(AccountsPlaintext, invalid_utf8_is_replaced_not_thrown)
    {
        // The byte 0xFF never occurs in valid UTF-8, so the name cannot be written as it is.
        AccountsStore store { std::nullopt, { { "bad\xff", "u", "p", "k", "e" } } };
        std::string text;
        ASSERT_NO_THROW(text = accounts_to_plaintext(store));
        auto read = accounts_from_plaintext(text);
        ASSERT_TRUE(read);
        // The three bytes are U+FFFD, the replacement character. The name read back thus differs
        // from the one saved, but the rest of the store is not lost.
        EXPECT_EQ(read->accounts.at(0).username, "bad\xEF\xBF\xBD");
    }

    // Reading is all or nothing: one bad account gives no store at all, not a store without that
    // account.
    TEST(AccountsPlaintext, reading_is_strict_about_what_matters)
    {
        const std::string account
            = R"({"username":"a","user":"U","priv_key":"P","public_key":"K","encrypted_priv":"E"})";
        struct Case {
            const char* what;
            std::string text;
            std::optional<AccountsStore> expected;
        };
        const AccountsStore one { "a", { { "a", "U", "P", "K", "E" } } };
        const AccountsStore oneInactive { std::nullopt, { { "a", "U", "P", "K", "E" } } };
        // White space, member order and unknown members are free, but a missing or wrongly typed
        // member is an error. A repeated member is refused, since otherwise one of two values,
        // such as the usernames "a" and "b", would be dropped silently. An active name without an
        // account is not an error here; the queries and edits deal with it.
        const Case cases[] = {
            { "white space and other member order",
                " {\n\t\"accounts\" : [ " + account + " ] ,\r\n \"active\" : \"a\" } \n", one },
            { "unknown members skipped anywhere",
                R"({"x":[1,{"y":null}],"active":"a","accounts":[{"extra":{},"username":"a","user":"U","priv_key":"P","public_key":"K","encrypted_priv":"E"}]})",
                one },
            { "active absent", R"({"accounts":[)" + account + "]}", oneInactive },
            { "active null", R"({"active":null,"accounts":[)" + account + "]}", oneInactive },
            { "active naming no account is kept", R"({"active":"zed","accounts":[]})",
                AccountsStore { "zed", {} } },
            { "missing accounts", R"({"active":"a"})", std::nullopt },
            { "accounts not an array", R"({"accounts":{}})", std::nullopt },
            { "account not an object", R"({"accounts":["a"]})", std::nullopt },
            { "account without public_key",
                R"({"accounts":[{"username":"a","user":"U","priv_key":"P","encrypted_priv":"E"}]})",
                std::nullopt },
            { "member of wrong type",
                R"({"accounts":[{"username":"a","user":{},"priv_key":"P","public_key":"K","encrypted_priv":"E"}]})",
                std::nullopt },
            { "active of wrong type", R"({"active":1,"accounts":[]})", std::nullopt },
            { "duplicate top-level member", R"({"accounts":[],"accounts":[]})", std::nullopt },
            { "duplicate account member",
                R"({"accounts":[{"username":"a","username":"b","user":"U","priv_key":"P","public_key":"K","encrypted_priv":"E"}]})",
                std::nullopt },
            { "trailing text", R"({"accounts":[]}x)", std::nullopt },
            { "two values", R"({"accounts":[]}{})", std::nullopt },
            { "not an object", R"([])", std::nullopt },
            { "empty", "", std::nullopt },
            { "byte-order mark", "\xEF\xBB\xBF{\"accounts\":[]}", std::nullopt },
            { "invalid UTF-8", "{\"accounts\":[],\"x\":\"\xff\"}", std::nullopt },
        };
        for (const auto& c : cases)
            EXPECT_EQ(accounts_from_plaintext(c.text), c.expected) << c.what;
    }

    class AccountsFile : public ::testing::Test {
    protected:
        void SetUp() override
        {
#ifdef _WIN32
            // The test process's private known folder (tests/windows/TestEnvironment.cpp).
            m_folder = *data_folder() / "accounts-file-test";
            std::filesystem::create_directories(m_folder);
#else
            char pattern[] = "/tmp/mirel-accounts-XXXXXX";
            // A fatal failure in SetUp keeps the test body from running, so no test works on an
            // empty folder path.
            ASSERT_TRUE(mkdtemp(pattern));
            m_folder = pattern;
#endif
            m_path = m_folder / kAccountsFile;
        }
        void TearDown() override { std::filesystem::remove_all(m_folder); }

        // ASSERT cannot be used in a function that returns a value, so a read error is recorded
        // with EXPECT and the caller goes on with an empty string.
        std::string file_bytes()
        {
            auto bytes = read_whole_file(m_path);
            EXPECT_FALSE(bytes.is_error());
            return bytes.is_error() ? std::string() : bytes.release_value();
        }

        std::filesystem::path m_folder;
        std::filesystem::path m_path;
        testing::FakeDataProtector m_protector;
    };

    // A missing file is the normal first start, not an error, and loading must not create it.
    TEST_F(AccountsFile, missing_file_loads_empty_and_stays_missing)
    {
        EXPECT_EQ(load_accounts_from(m_path, m_protector), AccountsStore {});
        EXPECT_FALSE(std::filesystem::exists(m_path));
    }

    TEST_F(AccountsFile, saved_store_loads_back_from_a_private_protected_file)
    {
        auto store = make_store("b", { "a", "b" });
        ASSERT_TRUE(save_accounts_to(m_path, store, m_protector));
        EXPECT_EQ(load_accounts_from(m_path, m_protector), store);

#ifndef _WIN32
        // On Windows the file inherits the access rules of the user's own known folder.
        struct stat info { };
        ASSERT_EQ(stat(m_path.c_str(), &info), 0);
        // The mask drops the file type bits. What remains must be reading and writing for the
        // owner and nothing for anyone else.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
        EXPECT_TRUE(file_bytes().starts_with("FAKE")) << "the file holds only the protected blob";

        // Saving an empty store writes a file that holds an empty list; it does not delete the
        // file.
        ASSERT_TRUE(save_accounts_to(m_path, AccountsStore {}, m_protector));
        EXPECT_EQ(m_protector.unprotect_bytes(file_bytes()), R"({"active":null,"accounts":[]})");
        // Counts the folder's entries: one is the accounts file itself, so a temporary file left
        // by either save would make it two.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_folder), {}), 1)
            << "no temporary file left";
    }

    TEST_F(AccountsFile, protection_failure_keeps_the_previous_file)
    {
        ASSERT_TRUE(save_accounts_to(m_path, make_store("a", { "a" }), m_protector));
        auto before = file_bytes();
        m_protector.protectFails = true;
        // Protection has to succeed before the file is touched, or the old accounts would be lost
        // together with the new ones.
        EXPECT_FALSE(save_accounts_to(m_path, make_store("b", { "b" }), m_protector));
        EXPECT_EQ(file_bytes(), before);

        // The same failure without an earlier file must not leave an empty or partial one behind.
        std::filesystem::remove(m_path);
        EXPECT_FALSE(save_accounts_to(m_path, make_store("b", { "b" }), m_protector));
        EXPECT_FALSE(std::filesystem::exists(m_path));
    }

    TEST_F(AccountsFile, unreadable_content_loads_empty_and_the_next_save_replaces_it)
    {
        struct Case {
            const char* what;
            std::string bytes;
        };
        // The rows fail at different depths: the first two hold no usable blob, while the last two
        // unprotect well and fail only when the text is read.
        const Case cases[] = {
            { "empty file", "" },
            { "blob the protector refuses", "not a blob" },
            { "protected plaintext that is not a store",
                *m_protector.protect_bytes(R"({"accounts":[{"username":"a"}]})") },
            { "protected plaintext with trailing text", *m_protector.protect_bytes(R"({"accounts":[]} [])") },
        };
        for (const auto& c : cases) {
            // The bytes are written past the protector, so the file can hold what a normal save
            // would not produce.
            ASSERT_TRUE(write_file_atomically(m_path, c.bytes));
            EXPECT_EQ(load_accounts_from(m_path, m_protector), AccountsStore {}) << c.what;
        }

        ASSERT_TRUE(save_accounts_to(m_path, make_store("a", { "a" }), m_protector));
        // The file itself is good this time; only the protector refuses it.
        m_protector.unprotectFails = true;
        EXPECT_EQ(load_accounts_from(m_path, m_protector), AccountsStore {})
            << "a blob of another user or key";
        m_protector.unprotectFails = false;
        auto fresh = make_store("n", { "n" });
        // A failed load must not block later saves, and the new store replaces the unreadable one
        // whole.
        ASSERT_TRUE(save_accounts_to(m_path, fresh, m_protector));
        EXPECT_EQ(load_accounts_from(m_path, m_protector), fresh);
    }

    TEST(AccountStoreQueries, current_account_and_summaries)
    {
        struct Case {
            const char* what;
            AccountsStore store;
            std::optional<std::string> current;
            // One flag for each saved account, in the order of the list.
            std::vector<bool> activeFlags;
        };
        // No active name and an unknown one differ: with none, the first account is current
        // although no summary is flagged; with "zed", which is not saved, there is no current
        // account and no fallback to the first.
        const Case cases[] = {
            { "empty store", {}, std::nullopt, {} },
            { "no active name: the first account", make_store(std::nullopt, { "a", "b" }), "a",
                { false, false } },
            { "active names the second", make_store("b", { "a", "b" }), "b", { false, true } },
            { "active names no saved account", make_store("zed", { "a", "b" }), std::nullopt,
                { false, false } },
            { "active names nothing and the list is empty", make_store("zed", {}), std::nullopt, {} },
        };
        for (const auto& c : cases) {
            auto current = current_account(c.store);
            EXPECT_EQ(current ? std::optional(current->username) : std::nullopt, c.current) << c.what;
            if (current) {
                // The name alone would not show that the other fields come from the same account.
                EXPECT_EQ(*current, make_account(*c.current)) << c.what;
            }
            std::vector<bool> flags;
            for (const auto& summary : account_summaries(c.store))
                flags.push_back(summary.active);
            EXPECT_EQ(flags, c.activeFlags) << c.what;
        }

        auto duplicates = make_store("a", { "a", "a" });
        // Changes one field of the second copy, as otherwise the two could not be told apart.
        duplicates.accounts[1].user = "second";
        EXPECT_EQ(current_account(duplicates)->user, duplicates.accounts[0].user)
            << "the first of equal names";
        EXPECT_EQ(
            account_summaries(make_store("a", { "a" })), (std::vector<AccountSummary> { { "a", true } }));
    }

    // Each row applies one edit to a store and states the names, in order, and the active name
    // that must result.
    TEST(AccountStoreEdits, keep_names_unique_and_active_valid)
    {
        struct Case {
            const char* what;
            AccountsStore before;
            // Takes the store by reference and changes it in place. Checks on an edit's own return
            // value sit inside the lambda.
            std::function<void(AccountsStore&)> edit;
            std::vector<std::string> names;
            std::optional<std::string> active;
        };
        // Adding drops every account of that name and appends the new one: "a" added to a, b, a
        // gives b, a. Removing the active "b" from a, b, c makes "a" active, the first that
        // remains. Signing out removes nothing when the active name is missing or unknown, but
        // still ends with the first account active. One row passes a name that lives in the list
        // being edited: were it read again after "b" had moved into its place, "b" would go too.
        const Case cases[] = {
            { "add a new name", make_store("a", { "a", "b" }),
                [](auto& s) { add_account_as_active(s, make_account("c")); }, { "a", "b", "c" }, "c" },
            { "add a saved name moves it to the end", make_store("b", { "a", "b", "c" }),
                [](auto& s) { add_account_as_active(s, make_account("a")); }, { "b", "c", "a" }, "a" },
            { "add removes every copy of the name", make_store(std::nullopt, { "a", "b", "a" }),
                [](auto& s) { add_account_as_active(s, make_account("a")); }, { "b", "a" }, "a" },
            { "add compares names exactly", make_store("a", { "a" }),
                [](auto& s) { add_account_as_active(s, make_account("A")); }, { "a", "A" }, "A" },
            { "remove the active one: the first remaining becomes active", make_store("b", { "a", "b", "c" }),
                [](auto& s) { remove_accounts_named(s, "b"); }, { "a", "c" }, "a" },
            { "remove another one: active stays", make_store("c", { "a", "b", "c" }),
                [](auto& s) { remove_accounts_named(s, "a"); }, { "b", "c" }, "c" },
            { "remove the last one: no active name", make_store("a", { "a" }),
                [](auto& s) { remove_accounts_named(s, "a"); }, {}, std::nullopt },
            { "remove a name that is not saved", make_store("a", { "a", "b" }),
                [](auto& s) { remove_accounts_named(s, "zed"); }, { "a", "b" }, "a" },
            { "remove by a name held in the store", make_store("a", { "a", "b" }),
                [](auto& s) { remove_accounts_named(s, s.accounts[0].username); }, { "b" }, "b" },
            { "set active", make_store("a", { "a", "b" }),
                [](auto& s) { EXPECT_TRUE(set_active_account(s, "b")); }, { "a", "b" }, "b" },
            { "set active to an unknown name changes nothing", make_store("a", { "a", "b" }),
                [](auto& s) { EXPECT_FALSE(set_active_account(s, "B")); }, { "a", "b" }, "a" },
            { "sign out of A with B saved", make_store("a", { "a", "b" }), remove_active_account, { "b" },
                "b" },
            { "sign out of the only account", make_store("a", { "a" }), remove_active_account, {},
                std::nullopt },
            { "sign out with no active name removes nothing", make_store(std::nullopt, { "a", "b" }),
                remove_active_account, { "a", "b" }, "a" },
            { "sign out with an active name that is not saved", make_store("zed", { "a" }),
                remove_active_account, { "a" }, "a" },
        };
        for (const auto& c : cases) {
            // The rows are constant, so the edit works on a copy.
            auto store = c.before;
            c.edit(store);
            EXPECT_EQ(names_of(store), c.names) << c.what;
            EXPECT_EQ(store.active, c.active) << c.what;
        }

        auto store = make_store("a", { "a", "b" });
        auto replacement = make_account("a");
        // Only the key differs from the saved account, so keeping the old entry and just moving it
        // to the end would fail.
        replacement.priv_key = "new key";
        add_account_as_active(store, replacement);
        EXPECT_EQ(store.accounts.back(), replacement) << "the saved account is the new one, whole";
    }

    // The result is either a usable name or nothing, so a caller does not have to test for an
    // empty name as well.
    TEST(UserRecord, username_only_from_an_object_with_a_non_empty_string)
    {
        struct Case {
            const char* text;
            std::optional<std::string> expected;
        };
        // The record is read as strictly as the accounts text: trailing characters and a repeated
        // username give no name, even though a first username could be found in both. A number is
        // not turned into text, and a bare string is not taken as the name.
        const Case cases[] = {
            { R"({"username":"alice","session_token":"t"})", "alice" },
            { R"( {"username":"Zoë"} )", "Zoë" },
            { R"({"username":""})", std::nullopt },
            { R"({"username":7})", std::nullopt },
            { R"({"name":"alice"})", std::nullopt },
            { R"("alice")", std::nullopt },
            { "not json", std::nullopt },
            { R"({"username":"a"} x)", std::nullopt },
            { R"({"username":"a","username":"b"})", std::nullopt },
        };
        for (const auto& c : cases)
            EXPECT_EQ(username_from_user_record(c.text), c.expected) << c.text;
    }

} // namespace
} // namespace mirel
