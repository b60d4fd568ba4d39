#include "qelserver/pkg/events/command/archives/archives.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "eventmodel/collate/collate.h"
#include "eventmodel/variant/json.h"
#include "qelserver/pkg/events/engine/fields/arrayeval.h"

namespace qelserver::events::command::archives {

namespace {

namespace errors = lib::log::errors;
namespace model = eventmodel::archives;
using eventmodel::date::Date;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;
using eventmodel::variant::Variant;
using memdb::gen::locked::Ref;

constexpr std::string_view kContentSetting = "ArchivesFileContent";
constexpr std::string_view kExistsSetting = "ArchivesExists";

// The evaluated names of a participant, in the order of the value lists WriteData reads.
constexpr std::array<std::string_view, 27> kFieldNames = {
    "ID",          "Transponder1", "Transponder2", "RegNo",  "Title",   "Language", "LastName", "FirstName", "Sex",
    "DateOfBirth", "Street",       "ZIP",          "State2", "City",    "Country",  "Nation",   "Club",      "License",
    "Phone",       "CellPhone",    "Email",        "Bib",    "Contest", "Time",     "Rank1",    "Rank2",     "Rank3"};
enum Column : std::size_t {
    kID,
    kTransponder1,
    kTransponder2,
    kRegNo,
    kTitle,
    kLanguage,
    kLastName,
    kFirstName,
    kSex,
    kDateOfBirth,
    kStreet,
    kZIP,
    kState2,
    kCity,
    kCountry,
    kNation,
    kClub,
    kLicense,
    kPhone,
    kCellPhone,
    kEmail,
    kBib,
    kContest,
    kTime,
    kRank1,
    kRank2,
    kRank3,
    kFixedColumns
};
static_assert(kFixedColumns == kFieldNames.size());

// The year that identifies a person: every empty date (undefined, 0001-01-01, 1899-12-30) counts
// alike, so a person stored without a date of birth is found again after a reload.
std::int64_t birthYear(const Date& d) { return d.IsZero() ? 0 : d.Year(); }

std::string identityKey(std::string_view foldedLast, std::string_view foldedFirst, std::int64_t year) {
    std::string key;
    key.reserve(foldedLast.size() + foldedFirst.size() + 24);
    key.append(foldedLast).push_back('\0');
    key.append(foldedFirst).push_back('\0');
    key.append(std::to_string(year));
    return key;
}

// Returns the first archived person with the names (letter case ignored) and year of birth.
const model::Participant* findPerson(const Data& data, std::string_view last, std::string_view first,
                                     std::int64_t year) {
    const auto& persons = data.store.Content().Participants;
    if (!persons) return nullptr;
    const std::string foldedLast = eventmodel::collate::FoldCase(last);
    const std::string foldedFirst = eventmodel::collate::FoldCase(first);
    for (std::size_t i = 0; i < persons->size(); ++i) {
        if (data.names.Last(i) == foldedLast && data.names.First(i) == foldedFirst &&
            birthYear((*persons)[i].DateOfBirth) == year) {
            return &(*persons)[i];
        }
    }
    return nullptr;
}

Ref<Data> withNames(Data data) {
    data.names.Build(data.store.Content());
    return std::make_shared<const Data>(std::move(data));
}

Result<void> fromError(errors::Error err) {
    if (err) return std::unexpected(std::move(err));
    return {};
}

// Value i of a column; the empty value past its end.
Variant at(const eventmodel::variant::lists::RListPtr& list, std::int64_t i) {
    if (!list || i >= list->Len()) return Variant{};
    return list->Item(i);
}

std::int64_t rank(const Variant& v) { return std::max<std::int64_t>(0, v.toInt()); }

}  // namespace

Archives::Archives(engine::Engine& engine, jobsync::Sync& sync, const memdb::gen::locked::Clock& clock)
    : item_([this] { return loader(); }, kCacheTTL, clock),
      settings_(*engine.Settings),
      participants_(*engine.Participants),
      contests_(*engine.Contests),
      partIDs_(engine.PartIDs()),
      customFields_(*engine.CustomFields),
      fields_(*engine.Fields),
      sync_(sync) {}

Result<Ref<Data>> Archives::loader() {
    auto stored = settings_.GetValueExt(kContentSetting, 0, 0);
    if (!stored) return std::unexpected(std::move(stored).error());
    // A text that does not read is an empty archive that refuses to overwrite the stored text.
    return withNames(Data{.store = model::Store(stored->toString()), .names = {}});
}

Result<void> Archives::saveArchive(const model::Store* store, const QELJob& job) {
    std::string text;
    if (store != nullptr) {
        auto written = store->Write();
        if (!written) return std::unexpected(std::move(written).error());
        text = std::move(*written);
    }
    return fromError(sync_.WriteJob(true, job, [&]() -> errors::Error {
        if (store == nullptr) {
            if (auto r = settings_.SaveValue(kExistsSetting, RInt(0), 0, 0); !r) return r.error();
            if (auto r = settings_.Delete(kContentSetting, 0, 0); !r) return r.error();
            return {};
        }
        if (auto r = settings_.SaveValue(kExistsSetting, RInt(2), 0, 0); !r) return r.error();
        if (auto r = settings_.SaveValue(kContentSetting, RString(text), 0, 0); !r) return r.error();
        return {};
    }));
}

Result<void> Archives::replace(Data data, const QELJob& job) {
    return item_.Write([&](memdb::gen::locked::ItemWriter<Data>& wr) -> Result<void> {
        if (auto r = saveArchive(&data.store, job); !r) return r;
        wr.Set(withNames(std::move(data)));
        return {};
    });
}

Result<std::int64_t> Archives::CreateNewRegNo() {
    return item_.Read([&](const Ref<Data>& data) -> Result<std::int64_t> {
        auto highest = participants_.MaxRegNo();
        if (!highest) return std::unexpected(std::move(highest).error());
        return std::max(*highest, data->store.Content().HighestRegNo()) + 1;
    });
}

Result<std::vector<Match>> Archives::GetMatches(std::string_view search, std::int64_t max) {
    if (max <= 0) max = Archive::kDefaultMatches;
    const std::string want = eventmodel::collate::FoldCase(search);
    return item_.Read([&](const Ref<Data>& data) -> Result<std::vector<Match>> {
        std::vector<Match> hits;
        const auto& persons = data->store.Content().Participants;
        const internal::Names& names = data->names;
        for (std::size_t i = names.Next(want, 0); i < names.Size(); i = names.Next(want, i + 1)) {
            const model::Participant& p = (*persons)[i];
            hits.push_back(
                Match{.ID = p.ID, .FirstName = p.Firstname, .LastName = p.Lastname, .Year = birthYear(p.DateOfBirth)});
            if (static_cast<std::int64_t>(hits.size()) >= max) break;
        }
        return hits;
    });
}

Result<Participant> Archives::GetEntry(std::int64_t id, std::string_view regNo) {
    if (id == 0 && regNo.empty()) return std::unexpected(errors::New("no id or regNo given", errors::ErrNo{-400}));
    return item_.Read([&](const Ref<Data>& data) -> Result<Participant> {
        const auto& persons = data->store.Content().Participants;
        if (persons) {
            // Whatever is given must match: both together name one person.
            for (const model::Participant& p : *persons) {
                if ((id == 0 || p.ID == id) && (regNo.empty() || p.RegNo == regNo)) return p;
            }
        }
        return std::unexpected(errors::New("entry not found", errors::ErrNo{-400}));
    });
}

Result<std::vector<ParticipationExt>> Archives::GetParticipations(PartID pid) {
    return item_.Read([&](const Ref<Data>& data) -> Result<std::vector<ParticipationExt>> {
        auto row = participants_.ParticipantByPID(pid);
        if (!row) return std::unexpected(std::move(row).error());
        const auto& who = **row;
        std::vector<ParticipationExt> out;
        const model::Participant* person =
            findPerson(*data, who.Lastname(), who.Firstname(), birthYear(who.Record().DateOfBirth));
        if (person == nullptr || !person->Participations) return out;
        const auto& events = data->store.Content().Events;
        for (const model::Participation& part : *person->Participations) {
            ParticipationExt ext{.FinalTime = part.Time,
                                 .TotRank = part.TotRank,
                                 .MFRank = part.MFRank,
                                 .AGRank = part.AGRank,
                                 .Bib = part.Bib};
            const model::Event* event = nullptr;
            if (events) {
                auto it = std::find_if(events->begin(), events->end(),
                                       [&](const model::Event& e) { return e.ID == part.Event; });
                if (it != events->end()) event = &*it;
            }
            if (event != nullptr) {
                ext.EventDate = event->Date;
                ext.EventName = event->Name;
                if (event->Contests) {
                    for (const model::Contest& c : *event->Contests) {
                        if (c.ID == part.Contest) {
                            ext.ContestName = c.Name;
                            break;
                        }
                    }
                }
            }
            out.push_back(std::move(ext));
        }
        return out;
    });
}

Result<std::string> Archives::Download() {
    return item_.Read([&](const Ref<Data>& data) -> Result<std::string> {
        return eventmodel::record::ToJSON(data->store.Content());
    });
}

Result<std::map<std::string, std::int64_t>> Archives::FrequentClubs(std::string_view text) {
    const std::string want = eventmodel::collate::FoldCase(text);
    return item_.Read([&](const Ref<Data>& data) -> Result<std::map<std::string, std::int64_t>> {
        std::map<std::string, std::int64_t> counts;
        const auto& persons = data->store.Content().Participants;
        if (!persons) return counts;
        for (const model::Participant& p : *persons) {
            if (p.Club.empty()) continue;
            if (want.empty() || eventmodel::collate::FoldCase(p.Club).find(want) != std::string::npos) ++counts[p.Club];
        }
        return counts;
    });
}

Result<void> Archives::Create(const QELJob& job) { return replace(Data{}, job); }

Result<void> Archives::Import(std::string_view content, const QELJob& job) {
    auto imported = eventmodel::record::FromJSON<Archive>(content);
    if (!imported) return std::unexpected(errors::New("no valid archiv file"));
    Data data;
    data.store.Content() = std::move(*imported);
    return replace(std::move(data), job);
}

Result<void> Archives::Remove(const QELJob& job) {
    return item_.Write([&](memdb::gen::locked::ItemWriter<Data>& wr) -> Result<void> {
        if (auto r = saveArchive(nullptr, job); !r) return r;
        wr.Set(withNames(Data{}));
        return {};
    });
}

Result<void> Archives::WriteData(const QELJob& job) {
    return item_.Write([&](memdb::gen::locked::ItemWriter<Data>& wr) -> Result<void> {
        // Everything below changes a copy; only a saved copy replaces the archive in memory.
        Data data = *wr.Get();
        Archive& archive = data.store.Content();

        const std::string eventID = settings_.EventID();
        if (!archive.Events) archive.Events.emplace();
        auto event = std::find_if(archive.Events->begin(), archive.Events->end(),
                                  [&](const model::Event& e) { return e.ID == eventID; });
        if (event == archive.Events->end()) event = archive.Events->insert(event, model::Event{.ID = eventID});
        auto name = settings_.GetValueExt("eventname", 0, 0);
        if (!name) return std::unexpected(std::move(name).error());
        auto date = settings_.GetValueExt("eventdate", 0, 0);
        if (!date) return std::unexpected(std::move(date).error());
        event->Name = name->toString();
        event->Date = eventmodel::variant::IsEmpty(*date) ? eventmodel::date::ZeroDateVB : date->toDate();

        auto contests = contests_.Get();
        if (!contests) return std::unexpected(std::move(contests).error());
        for (const auto& c : *contests) {
            if (!event->Contests) event->Contests.emplace();
            auto found = std::find_if(event->Contests->begin(), event->Contests->end(),
                                      [&](const model::Contest& a) { return a.ID == c->ID(); });
            if (found == event->Contests->end()) found = event->Contests->insert(found, model::Contest{.ID = c->ID()});
            found->Name = c->Name();
        }

        auto customNames = customFields_.GetNames();
        if (!customNames) return std::unexpected(std::move(customNames).error());
        std::vector<std::string> columns(kFieldNames.begin(), kFieldNames.end());
        // Brackets make any custom field name one field reference, blanks and operators included.
        for (const std::string& n : *customNames) columns.push_back("[" + n + "]");
        const auto values = engine::fields::MultiEvalArray(fields_, partIDs_.AllPIDs(), columns, {}, nullptr);

        std::int64_t highestID = 0;
        const std::int64_t count = values[kID] ? values[kID]->Len() : 0;
        // A list that never held a person stays null.
        if (count > 0 && !archive.Participants) archive.Participants.emplace();
        std::vector<model::Participant> noPersons;
        auto& persons = archive.Participants ? *archive.Participants : noPersons;
        for (const model::Participant& p : persons) highestID = std::max(highestID, p.ID);
        // Persons by identity, the first of equal ones; the names were folded when the archive was read.
        std::unordered_map<std::string, std::size_t> byIdentity;
        byIdentity.reserve(persons.size());
        for (std::size_t i = 0; i < persons.size(); ++i) {
            byIdentity.try_emplace(
                identityKey(data.names.Last(i), data.names.First(i), birthYear(persons[i].DateOfBirth)), i);
        }

        for (std::int64_t row = 0; row < count; ++row) {
            const auto text = [&](Column c) { return at(values[c], row).toString(); };
            const auto number = [&](Column c) { return at(values[c], row).toInt(); };
            const std::string last = text(kLastName);
            const std::string first = text(kFirstName);
            const Variant dob = at(values[kDateOfBirth], row);
            const Date birth = eventmodel::variant::IsEmpty(dob) ? eventmodel::date::ZeroDateVB : dob.toDate();
            const std::string key = identityKey(eventmodel::collate::FoldCase(last),
                                                eventmodel::collate::FoldCase(first), birthYear(birth));
            auto [slot, added] = byIdentity.try_emplace(key, persons.size());
            if (added) persons.push_back(model::Participant{.ID = ++highestID});
            model::Participant& p = persons[slot->second];

            p.Transponder1 = text(kTransponder1);
            p.Transponder2 = text(kTransponder2);
            p.RegNo = text(kRegNo);
            p.Title = text(kTitle);
            p.Language = text(kLanguage);
            p.Lastname = last;
            p.Firstname = first;
            p.Sex = text(kSex);
            p.DateOfBirth = birth;
            p.Street = text(kStreet);
            p.ZIP = text(kZIP);
            p.State = text(kState2);
            p.City = text(kCity);
            p.Country = number(kCountry);
            p.Nation = number(kNation);
            p.Club = text(kClub);
            p.License = text(kLicense);
            p.Phone = text(kPhone);
            p.CellPhone = text(kCellPhone);
            p.Email = text(kEmail);
            if (!customNames->empty() && !p.AddFields) p.AddFields.emplace();
            for (std::size_t c = 0; c < customNames->size(); ++c) {
                eventmodel::record::RawJSON raw;
                eventmodel::variant::AppendJSON(raw.text, at(values[kFixedColumns + c], row));
                (*p.AddFields)[(*customNames)[c]] = std::move(raw);
            }

            if (!p.Participations) p.Participations.emplace();
            auto part = std::find_if(p.Participations->begin(), p.Participations->end(),
                                     [&](const model::Participation& x) { return x.Event == eventID; });
            if (part == p.Participations->end()) {
                part = p.Participations->insert(part, model::Participation{.Event = eventID});
            }
            part->Bib = number(kBib);
            part->Contest = number(kContest);
            part->Time = text(kTime);
            part->TotRank = rank(at(values[kRank1], row));
            part->MFRank = rank(at(values[kRank2], row));
            part->AGRank = rank(at(values[kRank3], row));
        }

        if (auto r = saveArchive(&data.store, job); !r) return r;
        wr.Set(withNames(std::move(data)));
        return {};
    });
}

}  // namespace qelserver::events::command::archives
