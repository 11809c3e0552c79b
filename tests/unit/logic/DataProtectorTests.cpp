// These tests talk to a real Secret Service, so they only run inside tests/tools/with-private-keyring,
// which sets MIREL_TEST_KEYRING to the situation it prepared; elsewhere they are skipped, so that a
// developer's own keyring is never touched.

#include "core/DataFolders.h"
#include "core/GOwned.h"
#include "platform/SecretServiceProtector.h"
#include "state/AccountStore.h"
#include "state/AtomicFile.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <sys/stat.h>

namespace mirel {
namespace {

    // An unset variable becomes an empty string, which equals none of the modes the tests ask for,
    // so they are skipped.
    std::string keyring_mode()
    {
        const char* mode = std::getenv("MIREL_TEST_KEYRING");
        return mode ? mode : "";
    }

// Use this directly in a test's body, before anything touches the keyring: GTEST_SKIP returns from
// the function it stands in, so inside a helper it would leave only the helper. The arguments are
// the modes in which the test may run.
#define REQUIRE_KEYRING(...)                                                                                 \
    do {                                                                                                     \
        auto mode = keyring_mode();                                                                          \
        bool wanted = false;                                                                                 \
        for (const char* m : { __VA_ARGS__ })                                                                \
            wanted = wanted || mode == m;                                                                    \
        if (!wanted)                                                                                         \
            GTEST_SKIP() << "runs under tests/tools/with-private-keyring (" #__VA_ARGS__ ")";                \
    } while (0)

    // The token and the private key are distinctive strings, because a later test searches the
    // written file for them.
    AccountsStore sample_store()
    {
        return { "alice",
            { { "alice", R"({"username":"alice","session_token":"tok-7f3a"})", "PRIVATE-KEY-alice", "pub",
                "{}" } } };
    }

    // Owns a new folder under /tmp and deletes it with its contents at the end of the scope.
    // mkdtemp writes the final name into the pattern, which is why that is a local array. If it
    // fails, the path stays empty and the destructor removes nothing.
    class ScratchFolder {
    public:
        ScratchFolder()
        {
            char pattern[] = "/tmp/mirel-protector-XXXXXX";
            if (mkdtemp(pattern))
                path = pattern;
        }
        ~ScratchFolder() { std::filesystem::remove_all(path); }
        std::filesystem::path path;
    };

    TEST(SecretServiceProtector, round_trips_and_looks_nothing_like_the_plaintext)
    {
        REQUIRE_KEYRING("unlocked");
        SecretServiceProtector protector("round-trip");
        // The inputs cover empty text, a single byte, and a long run of zero bytes that would be
        // cut short if the text were handled as a C string.
        for (std::string plaintext : { std::string(), std::string("x"), std::string(5000, '\0') + "end" }) {
            auto blob = protector.protect_bytes(plaintext);
            ASSERT_TRUE(blob);
            // A blob is one version byte, a 24-byte nonce, ciphertext as long as the plaintext,
            // and a 16-byte tag. Empty text therefore gives 41 bytes and "x" gives 42.
            EXPECT_EQ(blob->size(), 1 + 24 + plaintext.size() + 16);
            EXPECT_EQ((*blob)[0], '\x01');
            EXPECT_EQ(protector.unprotect_bytes(*blob), plaintext);
            EXPECT_NE(protector.protect_bytes(plaintext), blob) << "every blob has its own nonce";
        }

        // The name selects the key, so a second protector with the same name must open what the
        // first one wrote.
        SecretServiceProtector laterRun("round-trip");
        auto blob = protector.protect_bytes("kept in the keyring");
        EXPECT_EQ(laterRun.unprotect_bytes(*blob), "kept in the keyring")
            << "a new instance reads the stored key";
    }

    TEST(SecretServiceProtector, damaged_blobs_and_other_keys_fail)
    {
        REQUIRE_KEYRING("unlocked");
        SecretServiceProtector protector("damage");
        const std::string good = *protector.protect_bytes("{\"accounts\":[]}");
        ASSERT_TRUE(protector.unprotect_bytes(good));

        // Flips the lowest bit of one byte in a copy. The plaintext has 15 bytes, so the blob has
        // 56: offset 0 is the version, 1 to 24 the nonce, 25 to 39 the ciphertext and 40 to 55 the
        // tag.
        auto flipped = [&](size_t at) {
            std::string blob = good;
            blob[at] = static_cast<char>(blob[at] ^ 0x01);
            return blob;
        };
        struct Case {
            const char* what;
            std::string blob;
        };
        const Case cases[] = {
            { "empty", "" },
            { "version changed", flipped(0) },
            { "nonce changed", flipped(5) },
            { "ciphertext changed", flipped(26) },
            { "tag changed", flipped(good.size() - 1) },
            { "one byte short", good.substr(0, good.size() - 1) },
            { "header only", good.substr(0, 25) },
            { "one byte more", good + "x" },
            { "plaintext JSON", "{\"accounts\":[]}" },
        };
        for (const auto& c : cases)
            EXPECT_FALSE(protector.unprotect_bytes(c.blob)) << c.what;

        SecretServiceProtector otherKey("damage-other");
        // Protecting something first makes sure the other key exists, so the failure below comes
        // from a wrong key and not from a missing one.
        ASSERT_TRUE(otherKey.protect_bytes("creates the other key"));
        EXPECT_FALSE(otherKey.unprotect_bytes(good)) << "a blob under another key";

        SecretServiceProtector neverStored("never-stored");
        EXPECT_FALSE(neverStored.unprotect_bytes(good)) << "unprotecting never creates a key";
        // If the first attempt had stored a key as a side effect, the second would run against a
        // different state; both must fail.
        EXPECT_FALSE(neverStored.unprotect_bytes(good)) << "nor does a second try";
    }

    TEST(SecretServiceProtector, fails_without_a_usable_keyring)
    {
        REQUIRE_KEYRING("locked", "absent", "nobus");
        SecretServiceProtector protector;
        EXPECT_FALSE(protector.protect_bytes("secret"));
        // This has the right version byte and, at 61 bytes, exceeds the 41-byte minimum, so
        // neither its version nor its length explains the failure.
        EXPECT_FALSE(protector.unprotect_bytes(std::string("\x01", 1) + std::string(60, 'x')));
    }

    // Locks the keyring for good, so it gets a keyring of its own (mode "lockable").
    TEST(SecretServiceProtectorLocked, a_locked_key_is_neither_used_nor_replaced)
    {
        REQUIRE_KEYRING("lockable");
        SecretServiceProtector first("locked-later");
        auto blob = first.protect_bytes("before the lock");
        ASSERT_TRUE(blob);

        GErrorPtr error;
        GRef<SecretService> service
            = adopt_gref(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, GErrorOut(error)));
        ASSERT_TRUE(service);
        GRef<SecretCollection> collection = adopt_gref(secret_collection_for_alias_sync(
            service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, GErrorOut(error)));
        ASSERT_TRUE(collection);
        // A one-element list built on the stack. It borrows the collection, which the GRef still
        // owns, so it must not be freed as a GList.
        GList objects { collection.get(), nullptr, nullptr };
        // The call returns how many objects were locked, so 1 confirms that the collection is
        // locked before the checks go on.
        ASSERT_EQ(secret_service_lock_sync(service.get(), &objects, nullptr, nullptr, GErrorOut(error)), 1);

        // A new instance has no key in memory and must ask the locked keyring, unlike first, which
        // obtained its key before the lock.
        SecretServiceProtector afterLock("locked-later");
        EXPECT_FALSE(afterLock.unprotect_bytes(*blob));
        EXPECT_FALSE(afterLock.protect_bytes("after the lock"))
            << "no prompt and no new key over a locked one";
        EXPECT_EQ(first.unprotect_bytes(*blob), "before the lock")
            << "a key read earlier in the run stays usable";
    }

    TEST(KeyringAccountStore, saves_and_loads_through_the_keyring)
    {
        REQUIRE_KEYRING("unlocked");
        auto store = sample_store();
        SecretServiceProtector protector;
        save_accounts(store, protector);
        EXPECT_EQ(load_accounts(protector), store);

        auto path = data_file(kAccountsFile);
        ASSERT_TRUE(path);
        auto read = read_whole_file(*path);
        ASSERT_FALSE(read.is_error());
        const std::string bytes = read.release_value();
        // The version byte at the start shows that the file holds a protected blob and not JSON,
        // which would start with a brace.
        EXPECT_EQ(bytes[0], '\x01');
        EXPECT_EQ(bytes.find("tok-7f3a"), std::string::npos);
        EXPECT_EQ(bytes.find("PRIVATE-KEY"), std::string::npos);
        struct stat info { };
        ASSERT_EQ(stat(path->c_str(), &info), 0);
        // The mask drops the file type bits. What remains must be read and write for the owner and
        // nothing for group or others.
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        SecretServiceProtector otherKey("store-other");
        // Loading reports no error to the caller here: a store that cannot be opened looks the
        // same as having no accounts.
        EXPECT_EQ(load_accounts(otherKey), AccountsStore {})
            << "a store written under another key reads as empty";
    }

    TEST(KeyringAccountStore, nothing_is_written_without_a_usable_keyring)
    {
        REQUIRE_KEYRING("locked", "absent", "nobus");
        ScratchFolder folder;
        auto path = folder.path / kAccountsFile;
        SecretServiceProtector protector;
        EXPECT_FALSE(save_accounts_to(path, sample_store(), protector));
        EXPECT_FALSE(std::filesystem::exists(path));

        // With a file already in place, a failed save must leave its bytes as they were, so that
        // accounts saved earlier are not lost while the keyring is unavailable.
        ASSERT_TRUE(write_file_atomically(path, "\x01 an older store"));
        EXPECT_FALSE(save_accounts_to(path, sample_store(), protector));
        auto bytes = read_whole_file(path);
        ASSERT_FALSE(bytes.is_error());
        EXPECT_EQ(bytes.value(), "\x01 an older store");
        EXPECT_EQ(load_accounts_from(path, protector), AccountsStore {});

        save_accounts(sample_store(), protector);
        // The same rule for the default location. The check relies on the data folder holding no
        // accounts file when the test starts.
        EXPECT_FALSE(std::filesystem::exists(*data_file(kAccountsFile)));
    }

} // namespace
} // namespace mirel
