#include "lib/qelbase/qelclient/internal/methods.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace lib::qelbase::qelclient::internal {

errors::Result<std::string> ReadText(lib::qelbase::qelconn::Answer a) {
    if (a.Err) return std::unexpected(a.Err);
    if (!a.Body) return std::string();
    auto text = lib::qelbase::job::ReadAll(*a.Body);
    if (!text) return std::unexpected(errors::Wrap(text.error()));
    return text;
}

errors::Error Done(lib::qelbase::qelconn::Answer a) { return errors::ErrorOf(ReadText(std::move(a))); }

errors::Result<std::int64_t> ParseInt(std::string_view text) {
    std::int64_t n = 0;
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);  // from_chars takes "-" only
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    const bool whole = ec == std::errc() && end == digits.data() + digits.size();
    if (digits.empty() || !whole || digits.starts_with('-') != text.starts_with('-')) {
        return std::unexpected(errors::New("invalid integer \"" + std::string(text) + "\""));
    }
    return n;
}

errors::Result<std::int64_t> ReadInt(lib::qelbase::qelconn::Answer a) {
    auto text = ReadText(std::move(a));
    if (!text) return std::unexpected(text.error());
    return ParseInt(*text);
}

errors::Result<std::vector<std::int64_t>> ReadIDs(lib::qelbase::qelconn::Answer a) {
    auto text = ReadText(std::move(a));
    if (!text) return std::unexpected(text.error());
    const auto list = nlohmann::json::parse(*text, nullptr, false);
    std::vector<std::int64_t> ids;
    if (list.is_null()) return ids;
    if (!list.is_array()) return std::unexpected(errors::New("invalid JSON answer: no list of IDs"));
    ids.reserve(list.size());
    for (const auto& id : list) {
        if (!id.is_number_integer()) return std::unexpected(errors::New("invalid JSON answer: no list of IDs"));
        ids.push_back(id.get<std::int64_t>());
    }
    return ids;
}

std::vector<std::string_view> SplitCRLF(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return lines;
        start = end + 2;
    }
}

errors::Result<bool> ReadBool(lib::qelbase::qelconn::Answer a) {
    auto text = ReadText(std::move(a));
    if (!text) return std::unexpected(text.error());
    const auto b = nlohmann::json::parse(*text, nullptr, false);
    if (!b.is_boolean()) return std::unexpected(errors::New("invalid JSON answer: no boolean"));
    return b.get<bool>();
}

}  // namespace lib::qelbase::qelclient::internal
