// archives: the participant archive — people of earlier events with their participations, kept as one JSON
// text in the event setting "ArchivesFileContent" so that a new event can find returning participants.
//
// A stored text that does not read is taken as an empty archive, so the archive paths keep answering; but
// such a text may still hold everything stored, so `Store` refuses to replace it until it is repaired or
// cleared on purpose.
//
//   archives::Store store(setting);                 // reads the stored text (bad text: empty, unreadable)
//   auto hits = store.Content().FindMatches("mü", 8);
//   store.Content().Participants->push_back(p);
//   auto text = store.Write();                       // error while the stored text could not be read
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/date/date.h"
#include "eventmodel/record/record.h"

namespace eventmodel::archives {

using date::Date;

// One start of an archived person in an archived event.
struct Participation {
    std::string Event{};  // an Event's ID
    std::int64_t Contest = 0;
    std::string Time{};        // left out when empty
    std::int64_t TotRank = 0;  // left out when 0
    std::int64_t MFRank = 0;   // left out when 0
    std::int64_t AGRank = 0;   // left out when 0
    std::int64_t Bib = 0;
};
const record::Table& JSONTable(const Participation*);

// One archived person. Every key but "ID" and "DateOfBirth" is left out when empty.
struct Participant {
    std::int64_t ID = 0;
    std::string Transponder1{};
    std::string Transponder2{};
    std::string RegNo{};
    std::string Title{};
    std::string Language{};
    std::string Lastname{};
    std::string Firstname{};
    std::string Sex{};
    Date DateOfBirth{};  // always written
    std::string Street{};
    std::string ZIP{};
    std::string State{};  // the event participant's State2
    std::string City{};
    std::int64_t Country = 0;  // ISO 3166 numeric code; 0 when the value is not a number
    std::int64_t Nation = 0;
    std::string Club{};
    std::string License{};
    std::string Phone{};
    std::string CellPhone{};
    std::string Email{};
    std::optional<std::map<std::string, record::RawJSON>> AddFields{};  // custom fields, any JSON value
    record::List<Participation> Participations{};
};
const record::Table& JSONTable(const Participant*);

struct Contest {
    std::int64_t ID = 0;
    std::string Name{};
};
const record::Table& JSONTable(const Contest*);

// One archived event.
struct Event {
    std::string ID{};
    std::string Name{};
    date::Date Date{};
    record::List<Contest> Contests{};
};
const record::Table& JSONTable(const Event*);

// One hit of the archive search ("archives/getmatches").
struct Match {
    std::int64_t ID = 0;
    std::string FirstName{};
    std::string LastName{};
    std::int64_t Year = 0;  // year of birth
};
const record::Table& JSONTable(const Match*);

// A participation with its event and contest names ("archives/getparticipations").
struct ParticipationExt {
    date::Date EventDate{};
    std::string EventName{};
    std::string ContestName{};
    std::string FinalTime{};
    std::int64_t TotRank = 0;
    std::int64_t MFRank = 0;
    std::int64_t AGRank = 0;
    std::int64_t Bib = 0;
};
const record::Table& JSONTable(const ParticipationExt*);

// The whole archive: the JSON object of "ArchivesFileContent".
struct Archive {
    static constexpr std::int64_t kDefaultMatches = 8;

    record::List<Participant> Participants{};
    record::List<Event> Events{};

    // Returns at most max hits (kDefaultMatches when max <= 0), in archive order: people whose last name
    // begins with search, or, when search is longer than the last name, whose "Lastname, Firstname" begins
    // with it (letter case ignored).
    std::vector<Match> FindMatches(std::string_view search, std::int64_t max) const;
    // Returns the highest registration number of the archive read as a whole number (numbers that do not
    // read are skipped), 0 when none; a new number is one more than this and the event's highest.
    std::int64_t HighestRegNo() const;
    // Returns the person with this ID, or with this registration number when id is 0; null when none.
    const Participant* Find(std::int64_t id, std::string_view regNo) const;
};
const record::Table& JSONTable(const Archive*);

// Returns the person for "archives/getentry"; errors (code -400) "no id or regNo given" and "entry not found".
record::Result<Participant> GetEntry(const Archive& archive, std::int64_t id, std::string_view regNo);

// The archive of one event as stored: reads the stored text once and guards it against being overwritten
// while it cannot be read.
class Store {
public:
    // Reads stored; a text that does not read gives an empty archive and makes the store unreadable.
    explicit Store(std::string_view stored);

    // Returns the archive (empty when the stored text could not be read).
    Archive& Content() { return archive_; }
    const Archive& Content() const { return archive_; }
    // Returns the error of reading the stored text; empty when it read.
    const std::optional<record::Error>& ReadError() const { return readError_; }

    // Returns the text to store, or, while the stored text could not be read, the error (code -500) "archive
    // is unreadable, not overwriting it: " + the read error, so that nothing stored is lost.
    record::Result<std::string> Write() const;
    // Drops the unreadable stored text on purpose: later writes replace it.
    void DiscardUnreadable() { readError_.reset(); }

private:
    Archive archive_;
    std::optional<record::Error> readError_;
};

}  // namespace eventmodel::archives
