/*
 * Turns the configured policy text into a list of directives, adds one response's nonces and
 * hashes to it, and writes it back as a header value. The additions go through extend(), which
 * finds or creates the directive it is to change, while the other directives pass through with
 * just their spacing normalised.
 */
#include "core/ContentSecurityPolicy.h"

#include <algorithm>

namespace mirel {

namespace {

    struct Directive {
        std::string name;
        std::vector<std::string> sources;
    };

    bool is_policy_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

    std::vector<std::string> split_on_space(std::string_view text)
    {
        std::vector<std::string> tokens;
        size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && is_policy_space(text[i]))
                ++i;
            size_t start = i;
            while (i < text.size() && !is_policy_space(text[i]))
                ++i;
            if (i > start)
                tokens.emplace_back(text.substr(start, i - start));
        }
        return tokens;
    }

    std::vector<Directive> parse_policy(std::string_view policy)
    {
        std::vector<Directive> directives;
        while (!policy.empty()) {
            size_t end = policy.find(';');
            // The last directive needs no semicolon: end is then npos and substr takes the rest.
            // Empty pieces are dropped, so "a b; ;c" gives two directives, a with source b, and c
            // without sources.
            auto tokens = split_on_space(policy.substr(0, end));
            if (!tokens.empty()) {
                Directive directive { std::move(tokens.front()), {} };
                directive.sources.assign(
                    std::make_move_iterator(tokens.begin() + 1), std::make_move_iterator(tokens.end()));
                directives.push_back(std::move(directive));
            }
            if (end == std::string_view::npos)
                break;
            policy.remove_prefix(end + 1);
        }
        return directives;
    }

    void extend(std::vector<Directive>& directives, std::string_view name,
        const std::vector<std::string>& nonces, const std::vector<std::vector<std::string>>& hash_lists)
    {
        // Names are compared exactly, so the configured policy must write them in lower case.
        auto it = std::find_if(directives.begin(), directives.end(), [&](auto& d) { return d.name == name; });
        if (it == directives.end()) {
            directives.push_back({ std::string(name), {} });
            // push_back may have moved the list's storage, so the iterator is taken anew.
            it = directives.end() - 1;
        }
        auto& sources = it->sources;
        if (std::find(sources.begin(), sources.end(), "'self'") == sources.end())
            sources.emplace_back("'self'");
        // Sources are appended after the existing ones: "style-src 'self'" with nonce 42 becomes
        // "style-src 'self' 'nonce-42'".
        for (auto& nonce : nonces)
            sources.push_back("'nonce-" + nonce + "'");
        for (auto& hashes : hash_lists)
            sources.insert(sources.end(), hashes.begin(), hashes.end());
    }

} // namespace

std::string build_content_security_policy(std::string_view configured, const PolicyAdditions& additions)
{
    auto directives = parse_policy(configured);
    // Without nonces style-src stays as configured. This matters because browsers ignore
    // 'unsafe-inline' once a nonce is listed, so a page without placeholders keeps its inline
    // styles.
    if (!additions.style_nonces.empty())
        extend(directives, "style-src", additions.style_nonces, {});
    if (!additions.script_file_hashes.empty() || !additions.inline_script_hashes.empty())
        extend(
            directives, "script-src", {}, { additions.script_file_hashes, additions.inline_script_hashes });

    std::string header;
    for (auto& directive : directives) {
        if (!header.empty())
            header += "; ";
        header += directive.name;
        for (auto& source : directive.sources) {
            header += ' ';
            header += source;
        }
    }
    return header;
}

} // namespace mirel
