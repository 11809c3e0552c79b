/*
 * Parses JSON text into a document, giving std::nullopt for anything it refuses. The text is first
 * checked for a byte order mark and for its encoding, then the library's parser reports each token
 * to StrictSax, which builds the tree as it goes. A handler that returns false stops the parse.
 * StrictSax keeps a stack of open containers and a parallel stack of the member names seen in
 * each, and an instance serves one parse.
 */
#include "core/StrictJson.h"

#include <set>
#include <string>
#include <vector>

namespace mirel {

namespace {

    using json = nlohmann::json;

    // Well-formed UTF-8 as RFC 3629 defines it (no overlong forms, no surrogates, nothing above
    // U+10FFFF), without NUL bytes, which no text of the program's files or pages contains.
    bool is_strict_utf8(std::string_view text)
    {
        // Plain char may be signed, which would make bytes from 0x80 up negative and break the
        // range comparisons.
        auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
        size_t i = 0;
        while (i < text.size()) {
            unsigned char lead = at(i);
            if (lead == 0)
                return false;
            if (lead < 0x80) {
                ++i;
                continue;
            }
            size_t length;
            unsigned char low = 0x80, high = 0xBF; // the range of the second byte
            // 0xC0 and 0xC1 could only begin overlong forms, so they fall through to the refusal
            // with stray continuation bytes. The bytes E2 82 AC take the next branch: length 3,
            // 0x82 within 0x80 to 0xBF, 0xAC passing the mask, then i moves on by 3.
            if (lead >= 0xC2 && lead <= 0xDF) {
                length = 2;
            } else if (lead >= 0xE0 && lead <= 0xEF) {
                length = 3;
                if (lead == 0xE0)
                    low = 0xA0; // overlong below U+0800
                else if (lead == 0xED)
                    high = 0x9F; // the surrogates U+D800 to U+DFFF
            } else if (lead >= 0xF0 && lead <= 0xF4) {
                length = 4;
                if (lead == 0xF0)
                    low = 0x90; // overlong below U+10000
                else if (lead == 0xF4)
                    high = 0x8F; // above U+10FFFF
            } else {
                return false;
            }
            // The length test comes first, so a sequence cut off at the end of the text is refused
            // before its missing bytes are read.
            if (text.size() - i < length || at(i + 1) < low || at(i + 1) > high)
                return false;
            for (size_t k = 2; k < length; ++k) {
                if ((at(i + k) & 0xC0) != 0x80)
                    return false;
            }
            i += length;
        }
        return true;
    }

    // Builds the document like the library's own DOM parser, and refuses duplicate member names,
    // which the library would otherwise resolve silently by keeping the last one.
    class StrictSax {
    public:
        bool null() { return add(nullptr); }
        bool boolean(bool value) { return add(value); }
        bool number_integer(json::number_integer_t value) { return add(value); }
        bool number_unsigned(json::number_unsigned_t value) { return add(value); }
        bool number_float(json::number_float_t value, const json::string_t&) { return add(value); }
        bool string(json::string_t& value) { return add(std::move(value)); }
        bool binary(json::binary_t&) { return false; }

        bool start_object(std::size_t)
        {
            if (!add(json::object()))
                return false;
            m_keys.emplace_back();
            return true;
        }
        bool key(json::string_t& name)
        {
            // For {"a":1,"a":2} the second insert fails and the parse ends there. The same name in
            // a nested object is accepted, since that object has its own set.
            if (!m_keys.back().insert(name).second)
                return false;
            m_pendingKey = name;
            return true;
        }
        bool end_object()
        {
            m_keys.pop_back();
            m_stack.pop_back();
            return true;
        }
        bool start_array(std::size_t)
        {
            if (!add(json::array()))
                return false;
            // An array has no names, but its empty set keeps m_keys level with m_stack, so that
            // closing it brings back the enclosing object's set.
            m_keys.emplace_back();
            return true;
        }
        bool end_array()
        {
            m_keys.pop_back();
            m_stack.pop_back();
            return true;
        }
        // Returning false makes sax_parse() report failure instead of throwing.
        bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&)
        {
            return false;
        }

        json result;

    private:
        bool add(json value)
        {
            // Must be read before `value` is moved from below.
            bool container = value.is_object() || value.is_array();
            json* slot;
            if (m_stack.empty()) {
                result = std::move(value);
                slot = &result;
            } else if (m_stack.back()->is_array()) {
                m_stack.back()->push_back(std::move(value));
                slot = &m_stack.back()->back();
            } else {
                // The member is created before any nested object can overwrite m_pendingKey.
                slot = &((*m_stack.back())[m_pendingKey] = std::move(value));
            }
            if (container)
                m_stack.push_back(slot);
            return true;
        }

        // These pointers stay valid because only the innermost open container grows: a push_back
        // may move its earlier elements, but those are already closed.
        std::vector<json*> m_stack;
        std::vector<std::set<std::string>> m_keys;
        std::string m_pendingKey;
    };

} // namespace

std::optional<nlohmann::json> parse_json_strict(std::string_view text)
{
    // The mark is valid UTF-8 and the library would skip it, so it needs a check of its own.
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::nullopt;
    if (!is_strict_utf8(text))
        return std::nullopt;
    StrictSax sax;
    bool ok = false;
    try {
        // The final `true` refuses anything but white space after the document.
        ok = json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true);
    } catch (const json::exception&) {
        return std::nullopt;
    }
    if (!ok)
        return std::nullopt;
    return std::move(sax.result);
}

} // namespace mirel
