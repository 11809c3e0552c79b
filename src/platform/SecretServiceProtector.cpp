#include "platform/SecretServiceProtector.h"

// Before GOwned.h, which then also defines the owner of SecretValue.
#include <libsecret/secret.h>

#include "core/BuildConfig.h"
#include "core/GOwned.h"

#include <sodium.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <thread>

namespace mirel {

namespace {

    constexpr unsigned char kBlobVersion = 1;
    constexpr size_t kKeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
    constexpr size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    constexpr size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
    constexpr size_t kHeaderSize = 1 + kNonceSize;
    constexpr char kKeyAttribute[] = "key";
    constexpr char kKeyContentType[] = "application/octet-stream";
    // A keyring that does not answer must not hold up the UI thread for D-Bus's default 25 s per call.
    constexpr std::chrono::milliseconds kKeyringDeadline { 3000 };

    const SecretSchema* key_schema()
    {
        static const SecretSchema schema = {
            config::kAppId,
            SECRET_SCHEMA_NONE,
            {
                { kKeyAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING },
                { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
            },
        };
        return &schema;
    }

    // Cancels its cancellable from a watchdog thread when the time runs out before it is destroyed;
    // the synchronous libsecret calls given the cancellable then return at once.
    class Deadline {
    public:
        explicit Deadline(std::chrono::milliseconds limit)
            : m_thread([this, limit] {
                std::unique_lock lock(m_mutex);
                if (!m_finished.wait_for(lock, limit, [this] { return m_done; }))
                    g_cancellable_cancel(m_cancellable.get());
            })
        {
        }
        ~Deadline()
        {
            {
                std::lock_guard lock(m_mutex);
                m_done = true;
            }
            m_finished.notify_one();
            m_thread.join();
        }

        GCancellable* cancellable() const { return m_cancellable.get(); }
        bool expired() const { return g_cancellable_is_cancelled(m_cancellable.get()); }

    private:
        GRef<GCancellable> m_cancellable { adopt_gref(g_cancellable_new()) };
        std::mutex m_mutex;
        std::condition_variable m_finished;
        bool m_done { false };
        std::thread m_thread;
    };

    GHashTablePtr key_attributes(const std::string& keyName)
    {
        // The table borrows both strings; it never outlives keyName.
        GHashTablePtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
        g_hash_table_insert(
            attributes.get(), const_cast<char*>(kKeyAttribute), const_cast<char*>(keyName.c_str()));
        return attributes;
    }

    enum class Lookup { Found, Absent, Failed };

    // Copies the stored key into `key`. An item that exists but is locked, or holds something other
    // than a key, is a failure, never "absent": creating a new key then would orphan every blob made
    // with the old one.
    Lookup look_up_key(
        SecretService* service, GHashTable* attributes, unsigned char* key, GCancellable* cancellable)
    {
        GErrorPtr error;
        GObjectListPtr items(secret_service_search_sync(service, key_schema(), attributes,
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), cancellable,
            GErrorOut(error)));
        if (error)
            return Lookup::Failed;
        if (!items)
            return Lookup::Absent;
        for (GList* node = items.get(); node; node = node->next) {
            SecretValuePtr value(secret_item_get_secret(SECRET_ITEM(node->data)));
            if (!value)
                continue;
            gsize length = 0;
            const gchar* bytes = secret_value_get(value.get(), &length);
            if (length == kKeySize) {
                std::memcpy(key, bytes, kKeySize);
                return Lookup::Found;
            }
        }
        return Lookup::Failed;
    }

    // Creating an item in a locked or missing collection would make the keyring prompt the user.
    bool default_collection_is_open(SecretService* service, GCancellable* cancellable)
    {
        GErrorPtr error;
        GRef<SecretCollection> collection = adopt_gref(secret_collection_for_alias_sync(
            service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, GErrorOut(error)));
        return collection && !secret_collection_get_locked(collection.get());
    }

    bool store_new_key(
        SecretService* service, GHashTable* attributes, const unsigned char* key, GCancellable* cancellable)
    {
        SecretValuePtr value(
            secret_value_new(reinterpret_cast<const gchar*>(key), kKeySize, kKeyContentType));
        GErrorPtr error;
        return secret_service_store_sync(service, key_schema(), attributes, SECRET_COLLECTION_DEFAULT,
            "Mirel Mail data protection key", value.get(), cancellable, GErrorOut(error));
    }

} // namespace

SecretServiceProtector::SecretServiceProtector(std::string keyName)
    : m_keyName(std::move(keyName))
{
}

SecretServiceProtector::~SecretServiceProtector()
{
    // sodium_free wipes the memory before releasing it.
    if (m_key)
        sodium_free(m_key);
}

bool SecretServiceProtector::ensure_key(CreateKey create)
{
    if (m_key)
        return true;
    if (sodium_init() < 0)
        return false;

    auto* key = static_cast<unsigned char*>(sodium_malloc(kKeySize));
    if (!key)
        return false;
    Lookup found = Lookup::Failed;
    {
        Deadline deadline(kKeyringDeadline);
        GCancellable* cancellable = deadline.cancellable();
        GErrorPtr error;
        GRef<SecretService> service
            = adopt_gref(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, GErrorOut(error)));
        if (service) {
            auto attributes = key_attributes(m_keyName);
            found = look_up_key(service.get(), attributes.get(), key, cancellable);
            if (found == Lookup::Absent && create == CreateKey::Yes
                && default_collection_is_open(service.get(), cancellable)) {
                randombytes_buf(key, kKeySize);
                // Read back what the keyring holds, so that a key stored at the same moment by
                // another process wins everywhere rather than only in that process.
                if (store_new_key(service.get(), attributes.get(), key, cancellable))
                    found = look_up_key(service.get(), attributes.get(), key, cancellable);
            }
        }
        // A late answer fails this call only: the next one asks again with a deadline of its own.
        if (deadline.expired())
            found = Lookup::Failed;
    }
    if (found != Lookup::Found) {
        sodium_free(key);
        return false;
    }
    sodium_mprotect_readonly(key);
    m_key = key;
    return true;
}

std::optional<std::string> SecretServiceProtector::protect_bytes(std::string_view plaintext)
{
    std::lock_guard guard(m_lock);
    if (!ensure_key(CreateKey::Yes))
        return std::nullopt;

    std::string blob(kHeaderSize + plaintext.size() + kTagSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    out[0] = kBlobVersion;
    randombytes_buf(out + 1, kNonceSize);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out + kHeaderSize, &written,
        reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(), out, 1, nullptr, out + 1,
        m_key);
    blob.resize(kHeaderSize + written);
    return blob;
}

std::optional<std::string> SecretServiceProtector::unprotect_bytes(std::string_view blob)
{
    if (blob.size() < kHeaderSize + kTagSize || static_cast<unsigned char>(blob[0]) != kBlobVersion)
        return std::nullopt;

    std::lock_guard guard(m_lock);
    if (!ensure_key(CreateKey::No))
        return std::nullopt;

    const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
    std::string plaintext(blob.size() - kHeaderSize - kTagSize, '\0');
    unsigned long long written = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plaintext.data()),
            &written, nullptr, in + kHeaderSize, blob.size() - kHeaderSize, in, 1, in + 1, m_key)
        != 0)
        return std::nullopt;
    plaintext.resize(written);
    return plaintext;
}

std::unique_ptr<DataProtector> DataProtector::create() { return std::make_unique<SecretServiceProtector>(); }

} // namespace mirel
