// The JSON bodies of the event server's jobs, one record type or list of records per job kind: the
// first byte picks the type, the rest is the body. Any body is read or refused with a message, and what
// was read writes JSON that reads back to the same JSON.
#include <array>
#include <string>

#include "eventmodel/contest.h"
#include "eventmodel/record/record.h"
#include "eventmodel/split.h"
#include "eventmodel/timing.h"
#include "eventmodel/trigger.h"
#include "fuzz/fuzz.h"

namespace {

namespace record = eventmodel::record;

template <class T>
void one(std::string_view body) {
    T first{};
    if (auto r = record::ReadJSON(body, first); !r) {
        fuzz::Check(!r.error().Text().empty(), "refused without a message");
        return;
    }
    const std::string json = record::ToJSON(first);
    T second{};
    fuzz::Check(record::ReadJSON(json, second).has_value(), "written record does not read back", json);
    fuzz::Check(record::ToJSON(second) == json, "written record reads back changed", json);
}

template <class T>
void list(std::string_view body) {
    auto first = record::ListFromJSON<T>(body);
    if (!first) {
        fuzz::Check(!first.error().Text().empty(), "refused without a message");
        return;
    }
    const std::string json = record::ToJSON(*first);
    auto second = record::ListFromJSON<T>(json);
    fuzz::Check(second.has_value(), "written list does not read back", json);
    fuzz::Check(record::ToJSON(*second) == json, "written list reads back changed", json);
}

using Reader = void (*)(std::string_view);
constexpr std::array<Reader, 19> kReaders = {
    &one<eventmodel::Contest>,      &one<eventmodel::Exporter>,         &one<eventmodel::GroupTimes>,
    &one<eventmodel::TeamScore>,    &one<eventmodel::TimingPoint>,      &list<eventmodel::AgeGroup>,
    &list<eventmodel::BibRange>,    &list<eventmodel::CustomField>,     &list<eventmodel::EntryFee>,
    &list<eventmodel::Ranking>,     &list<eventmodel::RawDataRule>,     &list<eventmodel::Split>,
    &list<eventmodel::TableValue>,  &list<eventmodel::TimingPointRule>, &list<eventmodel::UserDefinedField>,
    &list<eventmodel::WebHook>,     &list<eventmodel::Voucher>,         &list<eventmodel::Contest>,
    &list<eventmodel::TimingPoint>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    kReaders[data[0] % kReaders.size()](fuzz::Text(data + 1, size - 1));
    return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
    auto seed = [](std::size_t kind, std::string body) { return std::string(1, static_cast<char>(kind)) + body; };
    eventmodel::Contest c;
    c.ID = 3;
    c.Name = "10 km \"Lauf\"";
    std::vector<std::string> seeds = {
        seed(0, record::ToJSON(c)),
        seed(4, R"({"Name":"Finish","Position":"52.5,13.4","Color":"#ff0000"})"),
        seed(5, R"([{"ID":1,"Name":"M40","AgeFrom":40,"AgeTo":44,"Sex":"m"}])"),
        seed(6, R"([{"ID":1,"Start":1,"End":999,"Contest":2}])"),
        seed(8, R"([{"ID":2,"Fee":"12.50","DateEnd":"2024-05-01","Tax":19}])"),
        seed(11, R"([{"ID":1,"Name":"5 km","Distance":5000,"TimingPoint":"Finish","Contest":1}])"),
        seed(12, R"([{"Name":"Club","Value":"A"},null,7])"),
        seed(16, R"([{"Code":"SPRING","Value":"5","Type":1}])"),
        seed(17, "null"),
        seed(18, "[]"),
    };
    return seeds;
}
