#include "core/StrictJson.h"

#include <glib.h>

#include <set>
#include <string>
#include <vector>

namespace mirel {

namespace {

    using json = nlohmann::json;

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
            m_keys.emplace_back();
            return true;
        }
        bool end_array()
        {
            m_keys.pop_back();
            m_stack.pop_back();
            return true;
        }
        bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&)
        {
            return false;
        }

        json result;

    private:
        bool add(json value)
        {
            bool container = value.is_object() || value.is_array();
            json* slot;
            if (m_stack.empty()) {
                result = std::move(value);
                slot = &result;
            } else if (m_stack.back()->is_array()) {
                m_stack.back()->push_back(std::move(value));
                slot = &m_stack.back()->back();
            } else {
                slot = &((*m_stack.back())[m_pendingKey] = std::move(value));
            }
            if (container)
                m_stack.push_back(slot);
            return true;
        }

        std::vector<json*> m_stack;
        std::vector<std::set<std::string>> m_keys;
        std::string m_pendingKey;
    };

} // namespace

std::optional<nlohmann::json> parse_json_strict(std::string_view text)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::nullopt;
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return std::nullopt;
    StrictSax sax;
    bool ok = false;
    try {
        ok = json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true);
    } catch (const json::exception&) {
        return std::nullopt;
    }
    if (!ok)
        return std::nullopt;
    return std::move(sax.result);
}

} // namespace mirel
