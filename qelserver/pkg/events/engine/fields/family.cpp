#include "qelserver/pkg/events/engine/fields/family.h"

#include <charconv>

#include "eventmodel/collate/collate.h"
#include "lib/log/log.h"

namespace qelserver::events::engine::fields {

std::optional<std::string> FamilyName(std::string_view text, std::size_t minLength, std::size_t maxLength) {
    if (text.size() < minLength || text.size() > maxLength) return std::nullopt;
    return eventmodel::collate::ToUpperSimple(text);
}

bool HasPrefixFold(std::string_view text, std::string_view upperPrefix) noexcept {
    if (text.size() < upperPrefix.size()) return false;
    for (std::size_t i = 0; i < upperPrefix.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upperPrefix[i]) return false;
    }
    return true;
}

std::optional<std::int64_t> FamilyInt(std::string_view s) noexcept {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') return std::nullopt;
    }
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

void FamilyReadWarning(const memdb::gen::LogAugmentor& log, const lib::log::errors::Error& err, std::string_view text) {
    auto e = lib::log::Warn();
    log.AugmentLog(e).Err(err, text);
}

}  // namespace qelserver::events::engine::fields
