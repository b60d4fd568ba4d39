#include <nlohmann/json.hpp>

#include "eventmodel/collate/collate.h"
#include "eventmodel/record/record.h"
#include "eventmodel/variant/json.h"
#include "qelserver/pkg/events/memdb/contests/contests.h"

namespace qelserver::events::memdb::contests {

namespace collate = eventmodel::collate;

Contest::Contest(eventmodel::Contest data) : data_(std::move(data)), sexUpper_(collate::ToUpperSimple(data_.Sex)) {
    auto attrs = nlohmann::json::parse(data_.Attributes, nullptr, /*allow_exceptions=*/false);
    if (!attrs.is_object()) return;
    attributes_.reserve(attrs.size());
    for (const auto& [name, value] : attrs.items()) {
        attributes_[collate::ToUpperSimple(name)] = eventmodel::variant::ToVariant2(value, false);
    }
}

Ref<Contest> NewContestFromModel(eventmodel::Contest data) { return std::make_shared<const Contest>(std::move(data)); }

std::string Contest::MarshalJSON() const { return eventmodel::record::ToJSON(data_); }

Variant Contest::GetAttribute(std::string_view name) const {
    if (attributes_.empty()) return {};
    auto it = attributes_.find(collate::ToUpperSimple(name));
    return it == attributes_.end() ? Variant() : it->second;
}

std::vector<std::string> Contest::SortFields() const {
    std::vector<std::string> out;
    for (const std::string* s : {&data_.Sort1, &data_.Sort2, &data_.Sort3, &data_.Sort4}) {
        if (!s->empty()) out.push_back(*s);
    }
    return out;
}

std::vector<bool> Contest::SortDesc() const {
    const std::pair<const std::string*, bool> sorts[] = {{&data_.Sort1, data_.SortDesc1},
                                                         {&data_.Sort2, data_.SortDesc2},
                                                         {&data_.Sort3, data_.SortDesc3},
                                                         {&data_.Sort4, data_.SortDesc4}};
    std::vector<bool> out;
    for (const auto& [field, desc] : sorts) {
        if (!field->empty()) out.push_back(desc);
    }
    return out;
}

int Contest::Eligible(const eventmodel::Date& dateOfBirth, std::string_view sex) const {
    int mask = 0;
    if (dateOfBirth.DaysSinceEpoch() < data_.AgeStart.DaysSinceEpoch()) mask |= kBornTooEarly;
    if (dateOfBirth.DaysSinceEpoch() > data_.AgeEnd.DaysSinceEpoch()) mask |= kBornTooLate;
    if (!sex.empty() && sexUpper_.find(collate::ToUpperSimple(sex)) == std::string::npos) mask |= kWrongSex;
    return mask;
}

std::string Contest::DayTimeFormat() const {
    const std::string& tf = data_.TimeFormat;
    std::string out = !tf.empty() && tf.front() == '%' ? "%hh:mm:ss" : "D:hh:mm:ss";
    if (auto s = tf.rfind('s'); s != std::string::npos) out.append(tf, s + 1);
    return out;
}

}  // namespace qelserver::events::memdb::contests
