#include "qelserver/pkg/events/engine/fields/positionfields/positionfields.h"

#include <charconv>
#include <memory>
#include <string>

namespace qelserver::events::engine::fields::positionfields {

namespace lists = eventmodel::variant::lists;

namespace {
constexpr std::string_view kName = "POSITION";
}

FieldPtr Field::Copy() const { return std::make_shared<Field>(SubField, PositionIndex); }

RListPtr Field::GetValueMulti(const PartIDList& pids, GetValueEnv* env) const {
    const auto n = static_cast<std::int64_t>(pids.size());
    if (SubField != 0) return lists::NewVariantList(n);
    auto out = lists::NewIntList(n);
    if (!env || !env->PositionXList) return out;
    const auto& table = *env->PositionXList;
    auto& values = out->Values();
    bool remembered = false;
    PartID last = 0;
    std::int64_t running = 0;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const PartID h = pids[i];
        if (remembered && h == last) {
            ++running;
        } else if (const auto it = table.find(h); it != table.end()) {
            running = it->second;
            last = h;
            remembered = true;
        }
        values[i] = running;
    }
    return out;
}

std::string Field::ToString(bool, int) const {
    if (SubField != 0) return "";
    if (PositionIndex == 0) return "Position";
    return "Position" + std::to_string(PositionIndex);
}

FieldPtr PositionFields::GetField(std::string_view text, IsFieldMode, GetFieldEnv*) const {
    if (text.size() < 8 || text.size() > 15) return nullptr;
    for (std::size_t i = 0; i < kName.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != kName[i]) return nullptr;
    }
    std::string_view rest = text.substr(kName.size());
    if (rest.empty()) return std::make_shared<Field>(0, 0);
    if (rest.front() == '+') rest.remove_prefix(1);
    if (rest.empty() || rest.front() == '+') return nullptr;
    int n = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    if (ec != std::errc() || end != rest.data() + rest.size() || n <= 0) return nullptr;
    return std::make_shared<Field>(0, n);
}

}  // namespace qelserver::events::engine::fields::positionfields
