#include "eventmodel/archives/archives.h"

#include <fmt/format.h>
#include <charconv>

#include "eventmodel/collate/collate.h"
#include "eventmodel/record/fields.h"

namespace eventmodel::archives {

using record::F;

namespace {

record::Error EntryError(std::string msg) {
    return lib::log::errors::New(std::move(msg), lib::log::errors::ErrNo{-400});
}

}  // namespace

std::vector<Match> Archive::FindMatches(std::string_view search, std::int64_t max) const {
    if (max <= 0) max = kDefaultMatches;
    std::vector<Match> hits;
    if (!Participants) return hits;
    const std::string want = collate::FoldCase(search);
    for (const Participant& p : *Participants) {
        if (static_cast<std::int64_t>(hits.size()) >= max) break;
        const std::string last = collate::FoldCase(p.Lastname);
        const bool hit = want.size() > last.size()
                             ? collate::FoldCase(p.Lastname + ", " + p.Firstname).starts_with(want)
                             : last.starts_with(want);
        if (!hit) continue;
        hits.push_back(Match{.ID = p.ID,
                             .FirstName = p.Firstname,
                             .LastName = p.Lastname,
                             .Year = p.DateOfBirth.IsDefined() && !p.DateOfBirth.IsZero() ? p.DateOfBirth.Year() : 0});
    }
    return hits;
}

std::int64_t Archive::HighestRegNo() const {
    std::int64_t highest = 0;
    if (!Participants) return highest;
    for (const Participant& p : *Participants) {
        std::int64_t n = 0;
        const char* end = p.RegNo.data() + p.RegNo.size();
        const auto r = std::from_chars(p.RegNo.data(), end, n);
        if (r.ec == std::errc{} && r.ptr == end && n > highest) highest = n;
    }
    return highest;
}

const Participant* Archive::Find(std::int64_t id, std::string_view regNo) const {
    if (!Participants) return nullptr;
    for (const Participant& p : *Participants) {
        if (id != 0 ? p.ID == id : (!regNo.empty() && p.RegNo == regNo)) return &p;
    }
    return nullptr;
}

record::Result<Participant> GetEntry(const Archive& archive, std::int64_t id, std::string_view regNo) {
    if (id == 0 && regNo.empty()) return std::unexpected(EntryError("no id or regNo given"));
    const Participant* p = archive.Find(id, regNo);
    if (p == nullptr) return std::unexpected(EntryError("entry not found"));
    return *p;
}

Store::Store(std::string_view stored) {
    if (stored.find_first_not_of(" \t\r\n") == std::string_view::npos) return;  // no archive yet
    if (auto r = record::ReadJSON(stored, archive_); !r) {
        archive_ = Archive{};
        readError_ = std::move(r.error());
    }
}

record::Result<std::string> Store::Write() const {
    if (readError_) {
        return std::unexpected(lib::log::errors::New("archive is unreadable, not overwriting it: " + readError_->Text(),
                                                     lib::log::errors::ErrNo{-500}));
    }
    return record::ToJSON(archive_);
}

// ---- field tables ----

const record::Table& JSONTable(const Participation*) {
    using T = Participation;
    static constexpr record::Field kFields[] = {
        F<&T::Event>("Event"),
        F<&T::Contest>("Contest"),
        F<&T::Time>("Time", {.omitEmpty = true}),
        F<&T::TotRank>("TotRank", {.omitEmpty = true}),
        F<&T::MFRank>("MFRank", {.omitEmpty = true}),
        F<&T::AGRank>("AGRank", {.omitEmpty = true}),
        F<&T::Bib>("Bib"),
    };
    static constexpr record::Table kTable{"Participation", kFields};
    return kTable;
}

const record::Table& JSONTable(const Participant*) {
    using T = Participant;
    constexpr record::FieldOptions kOmit{.omitEmpty = true};
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::Transponder1>("Transponder1", kOmit),
        F<&T::Transponder2>("Transponder2", kOmit),
        F<&T::RegNo>("RegNo", kOmit),
        F<&T::Title>("Title", kOmit),
        F<&T::Language>("Language", kOmit),
        F<&T::Lastname>("Lastname", kOmit),
        F<&T::Firstname>("Firstname", kOmit),
        F<&T::Sex>("Sex", kOmit),
        F<&T::DateOfBirth>("DateOfBirth", kOmit),  // a Date is never left out
        F<&T::Street>("Street", kOmit),
        F<&T::ZIP>("ZIP", kOmit),
        F<&T::State>("State", kOmit),
        F<&T::City>("City", kOmit),
        F<&T::Country>("Country", kOmit),
        F<&T::Nation>("Nation", kOmit),
        F<&T::Club>("Club", kOmit),
        F<&T::License>("License", kOmit),
        F<&T::Phone>("Phone", kOmit),
        F<&T::CellPhone>("CellPhone", kOmit),
        F<&T::Email>("Email", kOmit),
        F<&T::AddFields>("AddFields", kOmit),
        F<&T::Participations>("Participations", kOmit),
    };
    static constexpr record::Table kTable{"Participant", kFields};
    return kTable;
}

const record::Table& JSONTable(const Contest*) {
    using T = Contest;
    static constexpr record::Field kFields[] = {F<&T::ID>("ID"), F<&T::Name>("Name")};
    static constexpr record::Table kTable{"Contest", kFields};
    return kTable;
}

const record::Table& JSONTable(const Event*) {
    using T = Event;
    static constexpr record::Field kFields[] = {F<&T::ID>("ID"), F<&T::Name>("Name"), F<&T::Date>("Date"),
                                                F<&T::Contests>("Contests")};
    static constexpr record::Table kTable{"Event", kFields};
    return kTable;
}

const record::Table& JSONTable(const Match*) {
    using T = Match;
    static constexpr record::Field kFields[] = {F<&T::ID>("ID"), F<&T::FirstName>("FirstName"),
                                                F<&T::LastName>("LastName"), F<&T::Year>("Year")};
    static constexpr record::Table kTable{"Match", kFields};
    return kTable;
}

const record::Table& JSONTable(const ParticipationExt*) {
    using T = ParticipationExt;
    static constexpr record::Field kFields[] = {
        F<&T::EventDate>("EventDate"),     F<&T::EventName>("EventName"),
        F<&T::ContestName>("ContestName"), F<&T::FinalTime>("FinalTime"),
        F<&T::TotRank>("TotRank"),         F<&T::MFRank>("MFRank"),
        F<&T::AGRank>("AGRank"),           F<&T::Bib>("Bib"),
    };
    static constexpr record::Table kTable{"ParticipationExt", kFields};
    return kTable;
}

const record::Table& JSONTable(const Archive*) {
    using T = Archive;
    static constexpr record::Field kFields[] = {F<&T::Participants>("Participants"), F<&T::Events>("Events")};
    static constexpr record::Table kTable{"Archive", kFields};
    return kTable;
}

}  // namespace eventmodel::archives
