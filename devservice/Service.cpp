/*
 * Answers registration, login, public key and picture requests and serves the embedded pages. A
 * request enters through handle(), which limits the body size and sends it to the API or to the
 * page map by its path. The API handlers check input with the functions of Checks.h, keep their
 * data through m_db and read the time from m_clock. Login and getPfp are tied by the session
 * token: login stores its digest, and getPfp hashes the token it receives to find the same row.
 * The pages are prepared once in the constructor and only read afterwards.
 */
#include "Service.h"

#include "Assets.h"
#include "Checks.h"
#include "core/StrictJson.h"

#include <nlohmann/json.hpp>
#include <openssl/sha.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <optional>

namespace mirel::devservice {

namespace {

    using json = nlohmann::json;

    // Scripts and styles come from the service's own origin only. Inline styles stay allowed: the
    // desktop client's injected script installs a style element into the mail page.
    constexpr const char* kPagePolicy
        = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
          "connect-src 'self'; font-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
          "frame-ancestors 'none'";

    // Shared by all API answers and errors. The replace handler matters because dump() otherwise
    // throws on text that is not valid UTF-8. The no-store header keeps answers that carry a
    // session token or a wrapped key out of caches.
    HttpResponse json_response(int status, const json& value)
    {
        HttpResponse response;
        response.status = status;
        response.contentType = "application/json; charset=utf-8";
        response.body = value.dump(-1, ' ', false, json::error_handler_t::replace);
        response.headers.emplace_back("Cache-Control", "no-store");
        return response;
    }

    HttpResponse error_response(int status, const std::string& message)
    {
        return json_response(status, json { { "error", message } });
    }

    HttpResponse method_not_allowed(const char* allowed)
    {
        auto response = error_response(405, "Method not allowed.");
        response.headers.emplace_back("Allow", allowed);
        return response;
    }

    bool is_read_method(const std::string& method) { return method == "GET" || method == "HEAD"; }

    int hex_value(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Decodes form-style text, where "+" means a space, and returns nullopt for a broken escape.
    // "%41" becomes 4 * 16 + 1 = 65, the letter "A".
    std::optional<std::string> percent_decode(std::string_view text)
    {
        std::string out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            if (c == '+') {
                out.push_back(' ');
            } else if (c == '%') {
                // Both digits must lie inside the text: "%4" has size 2, so 0 + 2 >= 2 refuses it
                // before text[i + 2] is read.
                if (i + 2 >= text.size())
                    return std::nullopt;
                int high = hex_value(text[i + 1]);
                int low = hex_value(text[i + 2]);
                if (high < 0 || low < 0)
                    return std::nullopt;
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
            } else {
                out.push_back(c);
            }
        }
        return out;
    }

    // Query parameters by name; a malformed escape or a repeated name makes the whole query invalid.
    std::optional<std::map<std::string, std::string>> parse_query(std::string_view query)
    {
        std::map<std::string, std::string> params;
        while (!query.empty()) {
            auto end = query.find('&');
            std::string_view pair = query.substr(0, end);
            // Drops the pair just taken together with its "&". For the last pair find() returned
            // npos, so substr() took the whole rest and nothing is left.
            query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
            if (pair.empty())
                continue;
            // Only the first "=" separates, so "a=b=c" gives "a" the value "b=c", and a name
            // without "=" gets an empty value.
            auto equals = pair.find('=');
            auto name = percent_decode(pair.substr(0, equals));
            auto value = percent_decode(
                equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
            // Names are compared after decoding, so "user=a&%75ser=b" counts as a repeated "user".
            // emplace() leaves the first entry alone and reports false, which rejects the query.
            if (!name || !value || !params.emplace(std::move(*name), std::move(*value)).second)
                return std::nullopt;
        }
        return params;
    }

    // Header names do not depend on case, so "x-session-token" matches too. If a header is
    // repeated, the first one wins. The casts are needed because tolower() is undefined for
    // negative char values.
    std::optional<std::string> header(const HttpRequest& request, std::string_view name)
    {
        for (auto& [key, value] : request.headers) {
            if (key.size() == name.size()
                && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                       return std::tolower(static_cast<unsigned char>(a))
                           == std::tolower(static_cast<unsigned char>(b));
                   }))
                return value;
        }
        return std::nullopt;
    }

    // Login and getPfp must both use this function, or a stored session would not be found again.
    std::string digest_hex(const std::string& text)
    {
        std::array<unsigned char, SHA256_DIGEST_LENGTH> digest;
        SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
        return to_hex(digest.data(), digest.size());
    }

    // Returns null both for a missing member and for one that is not a string. The pointer leads
    // into the object, so the parsed body has to outlive it.
    const json* string_member(const json& object, const char* name)
    {
        auto it = object.find(name);
        return it != object.end() && it->is_string() ? &*it : nullptr;
    }

} // namespace

Service::Options Service::default_options()
{
    // Argon2id with 19 MiB and two passes: the widely recommended minimum, and fast enough that a
    // login does not hold up the server's single thread for long. The input is already a
    // PBKDF2 output, so every guess against a stolen record pays for both.
    return { 2, 19 * 1024 * 1024, "mirel.test" };
}

// Fills m_pages once, so the mail domain is fixed for the life of the service. The default clock
// gives seconds, the unit of the failure window and the session lifetime; a replacement passed to
// setClock must do the same.
Service::Service(std::unique_ptr<Database> db, Options options)
    : m_db(std::move(db))
    , m_options(std::move(options))
    , m_clock([] { return static_cast<std::int64_t>(std::time(nullptr)); })
{
    // Safe to call more than once; it only fails when no random source exists at all.
    if (sodium_init() < 0)
        abort();
    for (auto& asset : embedded_assets()) {
        Page page { std::string(asset.contentType),
            std::string(reinterpret_cast<const char*>(asset.data), asset.size) };
        // Only text is searched for the placeholder. Images and other binary data stay byte for
        // byte as embedded.
        if (page.contentType.starts_with("text/") || page.contentType.starts_with("application/javascript")) {
            constexpr std::string_view placeholder = "@MAIL_DOMAIN@";
            for (auto at = page.body.find(placeholder); at != std::string::npos;
                 at = page.body.find(placeholder, at))
                page.body.replace(at, placeholder.size(), m_options.mailDomain);
        }
        std::string path(asset.path);
        // The index page is reachable as "/" and as "/index.html". This entry has to be copied
        // before the next line moves the page away.
        if (path == "/index.html")
            m_pages.emplace("/", page);
        m_pages.emplace(std::move(path), std::move(page));
    }
}

// Turns any exception into a 500 answer, so the handlers below can let errors from JSON or memory
// allocation pass through. The size test comes first, so an oversized body is not parsed.
HttpResponse Service::handle(const HttpRequest& request)
{
    try {
        if (request.body.size() > kMaxBodyBytes)
            return error_response(413, "Request body is too large (at most 2 MB).");
        if (request.path.starts_with("/api/"))
            return handleApi(request);
        return handlePage(request);
    } catch (...) {
        // Nothing may escape into the HTTP server's C callbacks.
        return error_response(500, "Internal error.");
    }
}

// Paths must match exactly, so a trailing slash leads to 404. A known path with the wrong method
// gets 405 and an Allow header naming the methods that work.
HttpResponse Service::handleApi(const HttpRequest& request)
{
    if (request.path == "/api/register")
        return request.method == "POST" ? registerAccount(request) : method_not_allowed("POST");
    if (request.path == "/api/login")
        return request.method == "POST" ? login(request) : method_not_allowed("POST");
    if (request.path == "/api/get-public-key")
        return is_read_method(request.method) ? getPublicKey(request) : method_not_allowed("GET, HEAD");
    if (request.path == "/api/get-pfp")
        return is_read_method(request.method) ? getPfp(request) : method_not_allowed("GET, HEAD");
    return error_response(404, "Unknown API path.");
}

// The path is only a key into m_pages and no file is opened. An unknown path gives 404 whatever
// the method; 405 is for pages that exist.
HttpResponse Service::handlePage(const HttpRequest& request)
{
    auto it = m_pages.find(request.path);
    if (it == m_pages.end())
        return error_response(404, "Not found.");
    if (!is_read_method(request.method))
        return method_not_allowed("GET, HEAD");
    HttpResponse response;
    response.contentType = it->second.contentType;
    response.body = it->second.body;
    // no-cache lets a browser keep the page but makes it ask again before using it, unlike the
    // no-store of the API answers.
    response.headers = {
        { "Content-Security-Policy", kPagePolicy },
        { "X-Content-Type-Options", "nosniff" },
        { "Referrer-Policy", "no-referrer" },
        { "Cache-Control", "no-cache" },
    };
    return response;
}

// Checks the fields in order and answers with the first problem found. The proof of work is tested
// before the database lookup and the costly Argon2id hash, so a request without it causes neither.
// The name is validated before it goes into the proof of work. The references and pointers taken
// here lead into body, which lives until the function returns.
HttpResponse Service::registerAccount(const HttpRequest& request)
{
    auto body = parse_json_strict(request.body);
    if (!body || !body->is_object())
        return error_response(400, "The request body must be a JSON object.");

    auto* username = string_member(*body, "username");
    if (!username || !is_valid_username(username->get_ref<const std::string&>()))
        return error_response(
            400, "Username must be 3 to 32 characters: letters, numbers, dot, dash, underscore.");
    const auto& name = username->get_ref<const std::string&>();

    auto* passwordHash = string_member(*body, "password_hash");
    if (!passwordHash || !is_login_hash(passwordHash->get_ref<const std::string&>()))
        return error_response(400, "The password hash must be 64 lower-case hexadecimal digits.");

    auto* publicKey = string_member(*body, "public_key");
    if (!publicKey || !is_p256_spki_base64(publicKey->get_ref<const std::string&>()))
        return error_response(400, "The public key must be the Base64 SubjectPublicKeyInfo of a P-256 key.");

    auto wrapped = body->find("encrypted_private_key");
    // Each step depends on the one before it, so ciphertext can be non-null only if the object and
    // its "iv" are there. The single test of ciphertext below therefore also covers iv.
    const json* iv = wrapped != body->end() && wrapped->is_object() ? string_member(*wrapped, "iv") : nullptr;
    const json* ciphertext = iv ? string_member(*wrapped, "ciphertext") : nullptr;
    if (!ciphertext
        || !is_wrapped_key(iv->get_ref<const std::string&>(), ciphertext->get_ref<const std::string&>()))
        return error_response(
            400, "The encrypted private key must be an object with Base64 \"iv\" and \"ciphertext\".");

    std::string pfp;
    auto picture = body->find("pfp");
    // A missing picture and an explicit null mean the same and leave pfp empty.
    if (picture != body->end() && !picture->is_null()) {
        if (!picture->is_string() || !is_jpeg_data_url(picture->get_ref<const std::string&>()))
            return error_response(
                400, "The profile picture must be a JPEG data URL of at most 1 MB, or null.");
        pfp = picture->get<std::string>();
    }

    // The nonce has to be a JSON string; a JSON number is refused even if its digits would be
    // right.
    auto* nonce = string_member(*body, "pow_nonce");
    if (!nonce || !pow_is_valid(name, nonce->get_ref<const std::string&>()))
        return error_response(400, "The proof of work is missing or does not meet the difficulty.");

    // Saves the cost of hashing for a name that is plainly taken. It does not reserve the name, so
    // createAccount can still report Taken below.
    if (m_db->findAccount(name))
        return error_response(409, "That username is already taken.");

    const auto& hash = passwordHash->get_ref<const std::string&>();
    char record[crypto_pwhash_STRBYTES];
    // The result is a null-terminated string that holds the salt and the cost settings along with
    // the hash. Login therefore verifies old records without m_options, and a changed cost affects
    // new accounts only. The call fails mostly when the memory cannot be allocated.
    if (crypto_pwhash_str_alg(record, hash.data(), hash.size(), m_options.pwhashOpsLimit,
            m_options.pwhashMemLimit, crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        return error_response(500, "Could not store the account.");

    // Only the two checked members are copied, so other members the client put into the object are
    // not stored.
    json wrappedKey { { "iv", *iv }, { "ciphertext", *ciphertext } };
    Account account { name, record, publicKey->get<std::string>(), wrappedKey.dump(), std::move(pfp), false };
    switch (m_db->createAccount(account, m_clock())) {
    case CreateResult::Created:
        return json_response(200, json { { "ok", true }, { "username", name } });
    case CreateResult::Taken:
        return error_response(409, "That username is already taken.");
    case CreateResult::Failed:
        break;
    }
    return error_response(500, "Could not store the account.");
}

// Runs in a fixed order: form of the input, failure limit, lock, password, then the session. The
// limit comes before the Argon2id check, so an attempt over the limit costs no hash. Only a wrong
// password or an unknown name is recorded as a failure; malformed, limited and locked attempts are
// not.
HttpResponse Service::login(const HttpRequest& request)
{
    auto body = parse_json_strict(request.body);
    if (!body || !body->is_object())
        return error_response(400, "The request body must be a JSON object.");
    auto* username = string_member(*body, "username");
    auto* passwordHash = string_member(*body, "password_hash");
    if (!username || !passwordHash)
        return error_response(400, "\"username\" and \"password_hash\" must be text.");
    const auto& name = username->get_ref<const std::string&>();
    const auto& hash = passwordHash->get_ref<const std::string&>();
    if (!is_valid_username(name) || !is_login_hash(hash))
        return error_response(400, "Invalid username or password hash.");

    // Read once, so the counting window, the recorded failure and the session's start and end all
    // rest on the same moment.
    std::int64_t now = m_clock();
    // With now at 10000 the window starts at 9100. Five failures since then block the sixth
    // attempt even with the right password. Blocked attempts add no failure, so waiting is enough
    // to get in again.
    if (m_db->countFailuresSince(name, now - kFailureWindowSeconds) >= kMaxFailedLogins)
        return error_response(429, "Too many attempts. Please wait 15 minutes.");

    auto account = m_db->findAccount(name);
    if (account && account->locked)
        return error_response(423, "Account temporarily locked. Try again later.");
    // crypto_pwhash_str_verify compares in constant time.
    if (!account
        || crypto_pwhash_str_verify(account->loginHashRecord.c_str(), hash.data(), hash.size()) != 0) {
        // Names without an account are recorded too and so run into the same limit. The prune
        // border equals the start of the window counted above, so no failure that still counts is
        // deleted.
        m_db->recordFailure(name, now, now - kFailureWindowSeconds);
        return error_response(401, "Invalid username or password.");
    }
    // A successful login resets the count, so a few earlier typing errors do not add up with later
    // ones.
    m_db->clearFailures(name);

    // 32 random bytes become a token of 64 hexadecimal digits. The client receives this text, and
    // the digest is taken over the text, not over the raw bytes.
    std::array<unsigned char, 32> tokenBytes;
    randombytes_buf(tokenBytes.data(), tokenBytes.size());
    std::string token = to_hex(tokenBytes.data(), tokenBytes.size());
    // Only a digest of the token is kept, so a copy of the database opens no session.
    if (!m_db->createSession(digest_hex(token), name, now, now + kSessionLifetimeSeconds))
        return error_response(500, "Could not create a session.");

    // The wrapped key is stored as JSON text. Parsing it again makes it a nested object in the
    // answer; otherwise the client would get a quoted string.
    auto wrapped = json::parse(account->encryptedPrivateKey, nullptr, false);
    return json_response(200,
        json { { "session_token", token }, { "encrypted_private_key", wrapped },
            { "public_key", account->publicKey }, { "username", name } });
}

// A name that breaks the rules gets the same 404 as one that is not registered, and does not reach
// the database.
HttpResponse Service::getPublicKey(const HttpRequest& request)
{
    auto params = parse_query(request.query);
    if (!params)
        return error_response(400, "Malformed query.");
    auto user = params->find("user");
    if (user == params->end())
        return error_response(400, "The query needs \"user\".");
    if (!is_valid_username(user->second))
        return error_response(404, "No such user.");
    auto account = m_db->findAccount(user->second);
    if (!account)
        return error_response(404, "No such user.");
    return json_response(200, json { { "public_key", account->publicKey } });
}

// The session must belong to the user named as "viewer", while "user" names the account whose
// picture is wanted; the two may differ. An unknown or invalid "user" is no error: the answer is
// 200 with an empty "pfp", the same as for an account without a picture.
HttpResponse Service::getPfp(const HttpRequest& request)
{
    auto params = parse_query(request.query);
    if (!params)
        return error_response(400, "Malformed query.");
    auto user = params->find("user");
    auto viewer = params->find("viewer");
    if (user == params->end() || viewer == params->end())
        return error_response(400, "The query needs \"user\" and \"viewer\".");
    auto token = header(request, "X-Session-Token");
    if (!token || token->empty() || !is_valid_username(viewer->second))
        return error_response(401, "A valid session is required.");
    // A digest that is not found, an expired session and a locked account all come back empty
    // here, so the client gets one and the same 401.
    auto sessionUser = m_db->sessionUser(digest_hex(*token), m_clock());
    if (!sessionUser || *sessionUser != viewer->second)
        return error_response(401, "A valid session is required.");
    std::string pfp;
    if (is_valid_username(user->second)) {
        if (auto account = m_db->findAccount(user->second))
            pfp = account->pfp;
    }
    return json_response(200, json { { "pfp", pfp } });
}

} // namespace mirel::devservice
