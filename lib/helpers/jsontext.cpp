#include "lib/helpers/jsontext.h"

#include <nlohmann/json.hpp>

#include "eventmodel/record/record.h"

namespace lib::helpers {

void AddJSONStringToBuilder(std::string& builder, std::string_view text) {
    eventmodel::record::AppendJSONString(builder, text);
}

std::string ParseJSONError(std::string_view body) {
    const auto doc = nlohmann::ordered_json::parse(body.begin(), body.end(), nullptr, false);
    if (doc.is_object()) {
        // As a reader into a record with one text field: the last matching key wins, null changes
        // nothing, and a value of another kind makes the body unreadable.
        const std::string* found = nullptr;
        bool mismatch = false;
        for (const auto& [key, value] : doc.items()) {
            if (!eventmodel::record::EqualFoldASCII(key, "error") || value.is_null()) continue;
            if (value.is_string()) {
                found = &value.get_ref<const std::string&>();
            } else {
                mismatch = true;
            }
        }
        if (!mismatch && found != nullptr && !found->empty()) return *found;
    }
    return std::string(body);
}

bool JSONDepthWithin(std::string_view text, std::size_t maxDepth) {
    const std::size_t n = text.size();
    std::size_t depth = 0;
    for (std::size_t i = 0; i < n; ++i) {
        switch (text[i]) {
            case '"':
                // To the closing quote, an escaped character skipped with its backslash.
                for (++i; i < n && text[i] != '"'; ++i) {
                    if (text[i] == '\\') ++i;
                }
                break;
            case '[':
            case '{':
                if (++depth > maxDepth) return false;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return true;
}

}  // namespace lib::helpers
