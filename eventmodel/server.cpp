#include "eventmodel/server.h"

#include <algorithm>

#include "eventmodel/record/fields.h"

namespace eventmodel {

using record::F;

UserRights UserRights::All() {
    UserRights r;
    r.areas.emplace();
    (*r.areas)["*"] = {"*"};
    return r;
}

bool UserRights::Has(std::string_view right) const {
    if (!areas) return false;
    if (areas->contains("*")) return true;
    const std::size_t dot = right.find('.');
    const auto area = areas->find(std::string(right.substr(0, dot)));
    if (area == areas->end()) return false;
    if (dot == std::string_view::npos) return true;
    std::string_view action = right.substr(dot + 1);
    action = action.substr(0, action.find('.'));
    const auto& actions = area->second;
    return std::find_if(actions.begin(), actions.end(),
                        [&](const std::string& a) { return a == "*" || a == action; }) != actions.end();
}

std::string UserRightsToJSON(const UserRights& rights) {
    std::string out;
    record::ValueCodec<decltype(rights.areas)>::Write(out, rights.areas);
    return out;
}

record::Result<UserRights> UserRightsFromJSON(std::string_view json) {
    record::Reader in(json);
    UserRights rights;
    bool ok = record::internal::ReadValue(in, rights.areas);
    if (ok && !in.AtEnd()) ok = in.SyntaxError("the end of the input after the rights");
    if (!ok) return std::unexpected(lib::log::errors::New(in.Error()));
    return rights;
}

const record::Table& JSONTable(const Version*) {
    using T = Version;
    static constexpr record::Field kFields[] = {
        F<&T::major>("major"), F<&T::minor>("minor"), F<&T::revision>("revision"),
        F<&T::tag>("tag"),     F<&T::hash>("hash"),
    };
    static constexpr record::Table kTable{"Version", kFields};
    return kTable;
}

const record::Table& JSONTable(const ForwardingInfo*) {
    using T = ForwardingInfo;
    static constexpr record::Field kFields[] = {F<&T::BytesSent>("BytesSent"), F<&T::BytesReceived>("BytesReceived")};
    static constexpr record::Table kTable{"ForwardingInfo", kFields};
    return kTable;
}

const record::Table& JSONTable(const SimpleAPIItem*) {
    using T = SimpleAPIItem;
    static constexpr record::Field kFields[] = {F<&T::Disabled>("Disabled"), F<&T::Key>("Key"), F<&T::URL>("URL"),
                                                F<&T::Label>("Label")};
    static constexpr record::Table kTable{"SimpleAPIItem", kFields};
    return kTable;
}

}  // namespace eventmodel
