// libFuzzer target over Service::handle. An input is a request in a small text form, so that
// seeds can be written by hand:
//
//   METHOD SP PATH[?QUERY] LF (NAME ":" VALUE LF)* LF BODY
//
// "@TOKEN@" in a header value stands for a live session token of the account "alice", which the
// target registers at start through the same handler.

#include "Checks.h"
#include "Database.h"
#include "Service.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace mirel::devservice;

namespace {

constexpr std::string_view kAliceHash = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr std::string_view kSpki
    = "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE3P6p3WwWSnbCL2yjB6RYV8KaINsHmj+fSPK51v9TTukroep2/"
      "D7Oft+SDGedhITPe0rBWZKGOnXRBA5UtnsKCw==";

struct Fixture {
    Service* service;
    std::string token;
    std::int64_t now { 1700000000 };
};

Fixture& fixture()
{
    static Fixture* instance = [] {
        std::string error;
        auto db = Database::open(":memory:", error);
        if (!db) {
            std::fprintf(stderr, "fuzz: %s\n", error.c_str());
            std::abort();
        }
        auto options = Service::default_options();
        // The cheapest Argon2id settings keep the target fast; the code path is the same.
        options.pwhashOpsLimit = crypto_pwhash_OPSLIMIT_MIN;
        options.pwhashMemLimit = crypto_pwhash_MEMLIMIT_MIN;
        auto* f = new Fixture { new Service(std::move(db), options), {} };
        // Each input moves the clock by a minute, so rate-limit windows open and close.
        f->service->setClock([f] { return f->now; });

        std::uint64_t nonce = 0;
        while (!pow_is_valid("alice", std::to_string(nonce)))
            ++nonce;
        nlohmann::json registration { { "username", "alice" }, { "password_hash", kAliceHash },
            { "public_key", kSpki },
            { "encrypted_private_key",
                { { "iv", "AAAAAAAAAAAAAAAA" }, { "ciphertext", std::string(44, 'A') } } },
            { "pfp", nullptr }, { "pow_nonce", std::to_string(nonce) } };
        auto registered = f->service->handle({ "POST", "/api/register", "", {}, registration.dump() });
        nlohmann::json login { { "username", "alice" }, { "password_hash", kAliceHash } };
        auto session = f->service->handle({ "POST", "/api/login", "", {}, login.dump() });
        if (registered.status != 200 || session.status != 200) {
            std::fprintf(stderr, "fuzz: set-up failed: %d %s / %d %s\n", registered.status,
                registered.body.c_str(), session.status, session.body.c_str());
            std::abort();
        }
        f->token = nlohmann::json::parse(session.body)["session_token"];
        return f;
    }();
    return *instance;
}

std::string_view take_line(std::string_view& input)
{
    auto end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& f = fixture();
    std::string_view input(reinterpret_cast<const char*>(data), size);

    HttpRequest request;
    std::string_view first = take_line(input);
    auto space = first.find(' ');
    request.method = std::string(first.substr(0, space));
    std::string_view target = space == std::string_view::npos ? std::string_view() : first.substr(space + 1);
    auto question = target.find('?');
    request.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos)
        request.query = std::string(target.substr(question + 1));
    while (!input.empty()) {
        std::string_view line = take_line(input);
        if (line.empty())
            break;
        auto colon = line.find(':');
        std::string value(colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1));
        if (value == "@TOKEN@")
            value = f.token;
        request.headers.emplace_back(std::string(line.substr(0, colon)), std::move(value));
    }
    request.body = std::string(input);

    f.now += 60;
    HttpResponse response = f.service->handle(request);
    if (response.status < 200 || response.status > 599)
        std::abort();
    // Every API answer is JSON, whatever the input.
    if (request.path.starts_with("/api/") && !nlohmann::json::accept(response.body))
        std::abort();
    return 0;
}
