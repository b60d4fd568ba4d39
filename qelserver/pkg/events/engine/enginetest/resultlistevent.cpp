#include "qelserver/pkg/events/engine/enginetest/resultlistevent.h"

#include <cstdint>
#include <stdexcept>

#include "eventmodel/record/record.h"
#include "eventmodel/timing.h"
#include "eventmodel/variant/variant.h"
#include "lib/helpers/text.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/engine/engine.h"
#include "qelserver/pkg/events/engine/results/calculator/calculator.h"

namespace qelserver::events::engine::enginetest {

namespace {

template <class R>
void check(const char* step, const R& r) {
    if (!r) throw std::runtime_error(std::string("result list event: ") + step);
}

std::string textsJSON(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (const std::string& t : texts) out += (out.size() > 1 ? ",\"" : "\"") + t + "\"";
    return out + "]";
}

}  // namespace

std::vector<std::string> ResultListFields() {
    return {"Rank1P", "Bib", "Lastname", "Firstname", "Club", "Nation", "Sex", "Rank2P", "TimeText1"};
}

eventmodel::list::List ResultListDefinition() {
    eventmodel::list::List l;
    l.Name = kResultListName;
    l.FontName = "Arial";
    l.FontSize = 10;
    l.HeadLine1 = "[Event.Name]";
    l.Orders = std::vector<eventmodel::list::Order>{{.Expression = "Contest", .Grouping2 = 1, .FontSize = 12},
                                                    {.Expression = "Rank1"}};
    auto& fields = l.Fields.emplace();
    for (const std::string& e : ResultListFields())
        fields.push_back({.Expression = e, .Label = e, .Alignment = 1, .Line = 1});
    return l;
}

std::string ResultListRequest() {
    std::vector<std::string> columns{"Contest", "BIB", "ID"};
    for (std::string& f : ResultListFields()) columns.push_back(std::move(f));
    return ListRequest(columns, {"Contest", "Rank1"}, {"Contest"});
}

std::string ListRequest(const std::vector<std::string>& columns, const std::vector<std::string>& sort,
                        const std::vector<std::string>& groups) {
    using lib::helpers::QueryEscape;
    return "data/list?fields=" + QueryEscape(textsJSON(columns)) + "&filter=&sort=" + QueryEscape(textsJSON(sort)) +
           "&listformat=JSONObject&groups=" + QueryEscape(textsJSON(groups));
}

void WriteResultListEvent(const std::string& path, int n) {
    static const char* const kStems[] = {"Müller",   "Meier",  "Schmidt",  "Özdemir", "Schulz", "Becker",
                                         "Äbersold", "Wagner", "Hoffmann", "Zimmer",  "Braun",  "Krüger"};
    static const char* const kFirst[] = {"Anna", "Jonas", "Lena", "Felix", "Marie", "Paul", "Sophie", "Lukas"};
    static const char* const kNations[] = {"GER", "AUT", "SUI", "FRA", "ITA", "NED"};
    {
        database::sqlite::SQLite store(path);
        check("create", store.Create());
        check("open", store.Open());
        check("begin", store.Exec("BEGIN"));
        for (int id = 1; id <= n; ++id) {
            const std::uint64_t h = std::uint64_t(id) * 2654435761u;
            const std::string born = std::to_string(1950 + (h >> 9) % 55) + "-0" + std::to_string(1 + (h >> 3) % 9) +
                                     "-1" + std::to_string((h >> 5) % 9);
            check(
                "participant",
                store.Exec(
                    "INSERT INTO participants (ID, Bib, Lastname, Firstname, Sex, DateOfBirth, Club, Nation, Contest) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    {std::int64_t(id), std::int64_t(id),
                     std::string(kStems[(h >> 3) % 12]) + std::to_string((h >> 15) % 300),
                     std::string(kFirst[(h >> 7) % 8]), std::string((h >> 11) % 2 ? "m" : "f"), born,
                     "Club " + std::to_string((h >> 13) % 400), std::string(kNations[(h >> 17) % 6]),
                     std::int64_t(1 + id % 3)}));
        }
        check("commit", store.Exec("COMMIT"));
        check("close", store.Close());
    }
    auto opened = NewQELFile(path, nullptr);
    check("open the event", opened);
    Engine& ev = **opened;
    check("event name", ev.Settings->SaveValue("EventName", eventmodel::variant::RString("City Run"), 0, 0));
    const char* const contests[] = {"Marathon", "Half Marathon", "10 km"};
    for (std::int64_t c = 1; c <= 3; ++c) {
        eventmodel::Contest rec;
        rec.ID = c;
        rec.Name = contests[c - 1];
        check("contest", ev.Contests->InsertChange(0, rec));
    }
    eventmodel::TimingPoint finish;
    finish.Name = "Finish";
    finish.Type = results::calculator::kRawDataTimingPointType;
    check("timing point", ev.TimingPoints->InsertChange("", finish));
    eventmodel::Result r;
    r.ID = 1;
    r.Name = "Finish time";
    r.Formula = "(RAWDATAZ)";
    r.Location = "Finish";
    r.TimeFormat = "hh:mm:ss";
    std::vector<memdb::results::ResultWithOldID> defs{{.OldID = 0, .Result = r}};
    check("result", ev.Results->InsertChange(defs));
    eventmodel::Ranking overall;
    overall.ID = 1;
    overall.Name = "Overall";
    overall.Group = std::vector<std::string>{"Contest"};
    overall.Sort = std::vector<std::string>{"T1"};
    overall.SortDesc = std::vector<bool>{false};
    overall.Filter = "[T1]>0";
    eventmodel::Ranking bySex = overall;
    bySex.ID = 2;
    bySex.Name = "MF";
    bySex.Group = std::vector<std::string>{"Contest", "Sex"};
    check("rankings", ev.Rankings->InsertChange({overall, bySex}));
    check("list", ev.Settings->SaveValue(
                      std::string("List_") + kResultListName,
                      eventmodel::variant::RString(eventmodel::record::ToJSON(ResultListDefinition())), 0, 0));
    ev.StartDBTransaction();
    for (int id = 1; id <= n; ++id) {
        if (id % 20 == 0) continue;  // did not finish
        eventmodel::RawData rd;
        rd.PID = id;
        rd.TimingPoint = "Finish";
        rd.Time = eventmodel::decimal::Decimal::FromRaw(36'000'000 +
                                                        std::int64_t((std::uint64_t(id) * 40503u) % 100'000) * 1000);
        check("passing", ev.RawData->Add(rd));
    }
    ev.CommitDBTransaction();
    (void)ev.Close(false);
}

}  // namespace qelserver::events::engine::enginetest
