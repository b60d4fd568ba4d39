// The record JSON reader on participant, detection and registration-form records: any input is read or refused with an
// error, and what was read writes JSON that reads back to the same JSON.
#include <string>

#include "eventmodel/participant.h"
#include "eventmodel/record/record.h"
#include "eventmodel/registration/registration.h"
#include "eventmodel/timing.h"
#include "fuzz/fuzz.h"

namespace {

template <class T>
void roundTrip(std::string_view input) {
    auto first = eventmodel::record::FromJSON<T>(input);
    if (!first) {
        fuzz::Check(!first.error().Text().empty(), "refused without a message");
        return;
    }
    const std::string json = eventmodel::record::ToJSON(*first);
    auto second = eventmodel::record::FromJSON<T>(json);
    fuzz::Check(second.has_value(), "written record does not read back", json);
    fuzz::Check(eventmodel::record::ToJSON(*second) == json, "written record reads back changed", json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::Text(data, size);
    roundTrip<eventmodel::Participant>(text);
    roundTrip<eventmodel::RawData>(text);
    roundTrip<eventmodel::registration::Registration>(text);
    if (auto list = eventmodel::record::ListFromJSON<eventmodel::RawData>(text)) {
        const std::string json = eventmodel::record::ToJSON(*list);
        auto back = eventmodel::record::ListFromJSON<eventmodel::RawData>(json);
        fuzz::Check(back && eventmodel::record::ToJSON(*back) == json, "written list reads back changed", json);
    }
    return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
    eventmodel::Participant p;
    p.ID = 7;
    p.Bib = 101;
    p.Lastname = "Ünal";
    p.Firstname = "Anna <&>";
    p.Sex = "f";
    p.Comment = "line\nbreak \"quoted\"";
    p.PaidEntryFee = eventmodel::decimal::FromString("12.5").value();
    p.DateOfBirth = eventmodel::date::ParseISO("1990-05-01").value();
    if (auto at = eventmodel::datetime::Parse("2024-05-17T10:30:00+02:00")) p.Created = *at;
    p.Booleans = 5;
    eventmodel::RawData r;
    r.ID = 3;
    r.PID = 7;
    r.TimingPoint = "Finish";
    r.Result = 1;
    r.Time = eventmodel::decimal::FromString("3723.4567").value();
    r.Invalid = true;
    namespace registration = eventmodel::registration;
    registration::Element field{.Type = "Field", .ShowIf = "[Age]>10", .ID = 2};
    field.Field = registration::Field{
        .Name = "Sex",
        .Values = std::vector<registration::Value>{{.Value = eventmodel::record::RawJSON::Int(2), .Label = "m"}}};
    registration::Registration form{.Name = "Main", .EnabledFrom = p.Created, .Type = "group"};
    form.Steps = std::vector<registration::Step>{
        {.ID = 1,
         .Elements = std::vector<registration::Element>{
             {.Type = "Box", .ID = 1, .Children = std::vector<registration::Element>{field}}}}};
    return {eventmodel::record::ToJSON(p),
            eventmodel::record::ToJSON(r),
            eventmodel::record::ToJSON(std::vector<eventmodel::RawData>{r, {}}),
            R"({"id":1,"BIB":"x","Lastname":null,"DateOfBirth":"2024-13-40"})",
            "[]",
            "null",
            eventmodel::record::ToJSON(form)};
}
