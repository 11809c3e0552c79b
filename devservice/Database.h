#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct sqlite3;

namespace mirel::devservice {

struct Account {
    std::string username;
    std::string loginHashRecord; // Argon2id record of the login hash, never the hash itself
    std::string publicKey;
    std::string encryptedPrivateKey; // compact JSON text of the wrapped key object
    std::string pfp; // JPEG data URL, or empty
    bool locked { false };
};

enum class CreateResult { Created, Taken, Failed };

// The service's SQLite store: accounts, sessions and failed logins. Every statement binds its
// values as parameters.
class Database {
public:
    // ":memory:" gives a private in-memory database.
    static std::unique_ptr<Database> open(const std::string& path, std::string& error);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    CreateResult createAccount(const Account&, std::int64_t now);
    std::optional<Account> findAccount(const std::string& username);
    // False when there is no such account.
    bool setLocked(const std::string& username, bool locked);

    int countFailuresSince(const std::string& username, std::int64_t since);
    void recordFailure(const std::string& username, std::int64_t now, std::int64_t pruneBefore);
    void clearFailures(const std::string& username);

    bool createSession(
        const std::string& tokenDigest, const std::string& username, std::int64_t now, std::int64_t expires);
    // The user of a live session of an account that is not locked.
    std::optional<std::string> sessionUser(const std::string& tokenDigest, std::int64_t now);

private:
    explicit Database(sqlite3*);
    bool exec(const char* sql, std::string& error);

    sqlite3* m_db;
};

} // namespace mirel::devservice
