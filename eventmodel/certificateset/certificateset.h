// certificateset: the certificate set, a named print run of one certificate layout for the participants
// or teams its filters select, in its sort order.
//
// JSON: the record codec's form (eventmodel/record), every key always written, the layout's name under
// "CertificateName". Sets stored as XML by older versions are read with the same names. A stored set is
// read over the starting values (FilterOnlyFinishers set, Sort1 "Bib"), so that keys it leaves out keep
// them: use FromJSON and FromXML of this package, not the codec's plain ones.
//
//   auto set = certificateset::FromJSON(setting);     // Result<CertificateSet>
//   if (set && set->CertificateSetType == certificateset::Type::kTeam) ...
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "eventmodel/record/record.h"

namespace eventmodel::certificateset {

// Kind of set.
enum class Type : std::int64_t {
    kParticipant = 0,  // one certificate per participant
    kTeam = 1,         // one per team of the team score, printed for its first member
    kTeamMembers = 2,  // one per member of each team of the team score
};

struct CertificateSet {
    std::string Name{};
    std::string Certificate{};  // key "CertificateName": the layout printed
    Type CertificateSetType{};
    std::int64_t TeamScore = 0;     // team sets; 0 or less counts as 1
    std::int64_t FilterRankID = 0;  // above 0 switches the rank filter on
    std::string FilterRankOperator{};
    std::int64_t FilterRankCompare = 0;
    std::int64_t FilterAYN = 0;  // above 0: only where the field "AYN" + number holds
    bool FilterOnlyFinishers = false;
    std::string FilterGeneral{};  // a field name, or an expression when it holds "[" or "]"
    bool OnlyUnshownCertificates = false;
    std::string Sort1{};
    std::string Sort2{};
    std::string Sort3{};
    std::string Sort4{};
    bool SortDesc1 = false;
    bool SortDesc2 = false;
    bool SortDesc3 = false;
    bool SortDesc4 = false;
};

const record::Table& JSONTable(const CertificateSet*);

// Returns the starting values of a stored set: FilterOnlyFinishers set, Sort1 "Bib", all else empty.
CertificateSet Starting();
// Returns the stored set of a JSON text, read over the starting values.
record::Result<CertificateSet> FromJSON(std::string_view json);
// Returns the stored set of an XML text (the older form), read over the starting values.
record::Result<CertificateSet> FromXML(std::string_view xml);

}  // namespace eventmodel::certificateset
