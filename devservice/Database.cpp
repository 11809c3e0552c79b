/*
 * Keeps accounts, sessions and failed logins in SQLite behind one connection. Database::open
 * configures the connection and creates the tables before it hands out an object, so the other
 * methods can rely on the schema. Each of them prepares a short-lived Statement, binds values,
 * steps it and turns the result into a plain C++ value. Times come in as arguments, so the
 * caller's clock decides what has expired. Old failures and expired sessions are removed when new
 * ones are written, not by a separate job.
 */
#include "Database.h"

#include <sqlite3.h>

#include <utility>

namespace mirel::devservice {

namespace {

    // Owns one prepared statement for the length of a scope. If preparing fails, the handle stays
    // null, the bind calls do nothing and step() reports SQLITE_ERROR, so callers need to test
    // only the result of the step.
    class Statement {
    public:
        Statement(sqlite3* db, const char* sql)
        {
            if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
                m_stmt = nullptr;
        }
        ~Statement() { sqlite3_finalize(m_stmt); }
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;

        explicit operator bool() const { return m_stmt; }

        // Parameter numbers start at 1, unlike the column numbers of text() and integer(), which
        // start at 0. SQLITE_TRANSIENT makes SQLite copy the text at once, so the argument need
        // not outlive the call.
        Statement& bind(int index, const std::string& text)
        {
            if (m_stmt)
                sqlite3_bind_text(
                    m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            return *this;
        }
        Statement& bind(int index, std::int64_t value)
        {
            if (m_stmt)
                sqlite3_bind_int64(m_stmt, index, value);
            return *this;
        }
        Statement& bindNull(int index)
        {
            if (m_stmt)
                sqlite3_bind_null(m_stmt, index);
            return *this;
        }

        int step() { return m_stmt ? sqlite3_step(m_stmt) : SQLITE_ERROR; }
        bool run()
        {
            int rc = step();
            return rc == SQLITE_DONE || rc == SQLITE_ROW;
        }

        // Valid only after step() has returned SQLITE_ROW. SQL NULL becomes an empty string. The
        // text is fetched before its byte count because sqlite3_column_text may convert the value
        // and so change its length.
        std::string text(int column) const
        {
            auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
            return bytes ? std::string(bytes, sqlite3_column_bytes(m_stmt, column)) : std::string();
        }
        std::int64_t integer(int column) const { return sqlite3_column_int64(m_stmt, column); }

    private:
        sqlite3_stmt* m_stmt { nullptr };
    };

    // Runs at every open, so each statement has to tolerate objects that already exist.
    // login_failures has no foreign key to accounts, which lets failures be recorded for names
    // that are not registered.
    constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS accounts (
    username TEXT PRIMARY KEY NOT NULL,
    login_hash_record TEXT NOT NULL,
    public_key TEXT NOT NULL,
    encrypted_private_key TEXT NOT NULL,
    pfp TEXT,
    locked INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
    token_digest TEXT PRIMARY KEY NOT NULL,
    username TEXT NOT NULL REFERENCES accounts(username) ON DELETE CASCADE,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS login_failures (
    username TEXT NOT NULL,
    at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS login_failures_by_name ON login_failures(username, at);
)SQL";

} // namespace

std::unique_ptr<Database> Database::open(const std::string& path, std::string& error)
{
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(
        path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails. It carries the message and still
        // has to be closed, so the text is copied out first.
        error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return nullptr;
    }
    // From here on the unique_ptr owns the handle, and the early returns below close it through
    // the destructor.
    std::unique_ptr<Database> database(new Database(db));
    sqlite3_busy_timeout(db, 5000);
    // WAL lets the administrative command line change a flag while the server runs.
    if (path != ":memory:" && !database->exec("PRAGMA journal_mode=WAL;", error))
        return nullptr;
    // SQLite keeps this setting per connection, so it must be set at each open; without it the ON
    // DELETE CASCADE of sessions may have no effect.
    if (!database->exec("PRAGMA foreign_keys=ON;", error) || !database->exec(kSchema, error))
        return nullptr;
    return database;
}

Database::Database(sqlite3* db)
    : m_db(db)
{
}

Database::~Database() { sqlite3_close(m_db); }

bool Database::exec(const char* sql, std::string& error)
{
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    error = message ? message : sqlite3_errmsg(m_db);
    sqlite3_free(message);
    return false;
}

// Leaves the question of a taken name to the primary key, so two attempts for one name cannot both
// succeed. A new account starts unlocked whatever account.locked says.
CreateResult Database::createAccount(const Account& account, std::int64_t now)
{
    Statement insert(m_db,
        "INSERT INTO accounts (username, login_hash_record, public_key, encrypted_private_key, pfp, locked, "
        "created_at) VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6)");
    insert.bind(1, account.username).bind(2, account.loginHashRecord).bind(3, account.publicKey);
    insert.bind(4, account.encryptedPrivateKey).bind(6, now);
    // No picture is stored as NULL, which findAccount reads back as an empty string.
    if (account.pfp.empty())
        insert.bindNull(5);
    else
        insert.bind(5, account.pfp);
    int rc = insert.step();
    if (rc == SQLITE_DONE)
        return CreateResult::Created;
    // The low byte of an extended code is the basic code: a primary key conflict is 1555, or
    // 0x613, and 0x13 is SQLITE_CONSTRAINT.
    if ((sqlite3_extended_errcode(m_db) & 0xff) == SQLITE_CONSTRAINT)
        return CreateResult::Taken;
    return CreateResult::Failed;
}

std::optional<Account> Database::findAccount(const std::string& username)
{
    Statement select(m_db,
        "SELECT username, login_hash_record, public_key, encrypted_private_key, pfp, locked FROM accounts "
        "WHERE username = ?1");
    select.bind(1, username);
    if (select.step() != SQLITE_ROW)
        return std::nullopt;
    return Account { select.text(0), select.text(1), select.text(2), select.text(3), select.text(4),
        select.integer(5) != 0 };
}

// SQLite counts matched rows even if the value stays the same, so locking an account that is
// already locked still returns true.
bool Database::setLocked(const std::string& username, bool locked)
{
    Statement update(m_db, "UPDATE accounts SET locked = ?2 WHERE username = ?1");
    update.bind(1, username).bind(2, static_cast<std::int64_t>(locked));
    return update.run() && sqlite3_changes(m_db) > 0;
}

int Database::countFailuresSince(const std::string& username, std::int64_t since)
{
    Statement count(m_db, "SELECT COUNT(*) FROM login_failures WHERE username = ?1 AND at >= ?2");
    count.bind(1, username).bind(2, since);
    return count.step() == SQLITE_ROW ? static_cast<int>(count.integer(0)) : 0;
}

// Prunes old failures of all names, not just this one, so names that are not tried again leave no
// rows behind for good. pruneBefore must not be later than the start of the window used for
// counting, or failures that still count would be lost.
void Database::recordFailure(const std::string& username, std::int64_t now, std::int64_t pruneBefore)
{
    Statement prune(m_db, "DELETE FROM login_failures WHERE at < ?1");
    prune.bind(1, pruneBefore).run();
    Statement insert(m_db, "INSERT INTO login_failures (username, at) VALUES (?1, ?2)");
    insert.bind(1, username).bind(2, now).run();
}

void Database::clearFailures(const std::string& username)
{
    Statement remove(m_db, "DELETE FROM login_failures WHERE username = ?1");
    remove.bind(1, username).run();
}

bool Database::createSession(
    const std::string& tokenDigest, const std::string& username, std::int64_t now, std::int64_t expires)
{
    // Uses the same border as sessionUser: a session with expires_at 1000 is valid at 999, and at
    // 1000 it is refused there and deleted here.
    Statement prune(m_db, "DELETE FROM sessions WHERE expires_at <= ?1");
    prune.bind(1, now).run();
    Statement insert(m_db,
        "INSERT INTO sessions (token_digest, username, created_at, expires_at) VALUES (?1, ?2, ?3, ?4)");
    insert.bind(1, tokenDigest).bind(2, username).bind(3, now).bind(4, expires);
    return insert.step() == SQLITE_DONE;
}

// The join reads the locked flag at each call, so locking an account stops its existing sessions
// at once without deleting them, and unlocking revives those that have not expired.
std::optional<std::string> Database::sessionUser(const std::string& tokenDigest, std::int64_t now)
{
    Statement select(m_db,
        "SELECT s.username FROM sessions s JOIN accounts a ON a.username = s.username "
        "WHERE s.token_digest = ?1 AND s.expires_at > ?2 AND a.locked = 0");
    select.bind(1, tokenDigest).bind(2, now);
    if (select.step() != SQLITE_ROW)
        return std::nullopt;
    return select.text(0);
}

} // namespace mirel::devservice
