// Participant: one participant of an open event in memory, the shared record with its in-memory
// handle and the cached search form of its name. Readers get the wrapper by pointer and never change
// it; a change is made on a Copy, which the participants store puts in the old one's place. Only
// the owner of a temporary (dummy) record changes one in place.
//
// ChangeField sets one field by number with its normalisation and returns what changed together
// with the update option for the event file:
//
//   auto copy = stored->Copy();
//   auto c = copy->ChangeField(participant::kLastname, RString(" Meyer "));   // stores "Meyer"
//   if (c.changed) options.push_back(std::move(c.option));   // ParticipantUpdateLastname("Meyer")
//   copy->SmartSearchName();                                  // "anna meyer", folded for search
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "eventmodel/participant.h"
#include "eventmodel/variant/variant.h"
#include "qelserver/pkg/database/dbmodel/dbmodel.h"
#include "qelserver/pkg/events/memdb/gen/partid.h"
#include "qelserver/pkg/events/memdb/participants/participant/participant.h"

namespace qelserver::events::memdb::settings {
class Settings;
}

namespace qelserver::events::memdb::participants {

namespace participant = participants::participant;
using eventmodel::variant::Variant;
using gen::PartID;
using participant::SubField;

// What ChangeField did: whether the field changed, its value before and after (in the field's
// kind), and the option that writes the new value to the file (empty when unchanged, for the bib
// and for fields that cannot be set).
struct FieldChange {
    bool changed = false;
    Variant oldValue{};
    Variant newValue{};
    database::dbmodel::ParticipantUpdateOption option{};
};

class Participant {
public:
    // Wraps the record under the handle; settings (the event's settings store, which must outlive
    // the wrapper) gives the time zone and the cell-phone rule of ChangeField.
    Participant(std::shared_ptr<eventmodel::Participant> data, PartID pid, settings::Settings* settings);
    ~Participant();
    Participant(const Participant&) = delete;
    Participant& operator=(const Participant&) = delete;

    // Returns a new wrapper with the same handle and settings, a copy of the record and no cached
    // search name.
    std::shared_ptr<Participant> Copy() const;

    // Returns the handle.
    PartID PID() const noexcept { return pid_; }
    // Returns the record, shared.
    std::shared_ptr<const eventmodel::Participant> Data() const noexcept { return data_; }
    // Returns the record itself, without sharing it (for reading columns by member pointer).
    const eventmodel::Participant& Record() const noexcept { return *data_; }
    // Returns whether bit `bit` of Booleans is set.
    bool Flag(int bit) const noexcept { return data_->Flag(bit); }

    // Return the record's fields.
    std::int64_t Bib() const noexcept { return data_->Bib; }
    const std::string& ForeignKey() const noexcept { return data_->ForeignKey; }
    const std::string& Transponder1() const noexcept { return data_->Transponder1; }
    const std::string& Transponder2() const noexcept { return data_->Transponder2; }
    const std::string& RegNo() const noexcept { return data_->RegNo; }
    const std::string& Title() const noexcept { return data_->Title; }
    const std::string& Language() const noexcept { return data_->Language; }
    const std::string& Lastname() const noexcept { return data_->Lastname; }
    const std::string& Firstname() const noexcept { return data_->Firstname; }
    const std::string& Sex() const noexcept { return data_->Sex; }
    eventmodel::Date DateOfBirth() const noexcept { return data_->DateOfBirth; }
    const std::string& Street() const noexcept { return data_->Street; }
    const std::string& ZIP() const noexcept { return data_->ZIP; }
    const std::string& City() const noexcept { return data_->City; }
    const std::string& Country() const noexcept { return data_->Country; }
    const std::string& Nation() const noexcept { return data_->Nation; }
    std::int64_t AgeGroup1() const noexcept { return data_->AgeGroup1; }
    std::int64_t AgeGroup2() const noexcept { return data_->AgeGroup2; }
    std::int64_t AgeGroup3() const noexcept { return data_->AgeGroup3; }
    const std::string& Club() const noexcept { return data_->Club; }
    std::int64_t Contest() const noexcept { return data_->Contest; }
    std::int64_t Status() const noexcept { return data_->Status; }
    std::int64_t Booleans() const noexcept { return data_->Booleans; }
    eventmodel::Decimal PaidEntryFee() const noexcept { return data_->PaidEntryFee; }
    const std::string& Phone() const noexcept { return data_->Phone; }
    const std::string& CellPhone() const noexcept { return data_->CellPhone; }
    std::int64_t SendSMS() const noexcept { return data_->SendSMS; }
    const std::string& Email() const noexcept { return data_->Email; }
    const std::string& AccountNo() const noexcept { return data_->AccountNo; }
    const std::string& BranchNo() const noexcept { return data_->BranchNo; }
    const std::string& Bankname() const noexcept { return data_->Bankname; }
    const std::string& AccountOwner() const noexcept { return data_->AccountOwner; }
    const std::string& Comment() const noexcept { return data_->Comment; }
    const eventmodel::DateTime& Created() const noexcept { return data_->Created; }
    const eventmodel::DateTime& Modified() const noexcept { return data_->Modified; }
    const eventmodel::DateTime& Uploaded() const noexcept { return data_->Uploaded; }
    std::int64_t ForeignID() const noexcept { return data_->ForeignID; }
    std::int64_t ID() const noexcept { return data_->ID; }
    const std::string& OPJSON() const noexcept { return data_->OPJSON; }
    const std::string& IBAN() const noexcept { return data_->IBAN; }
    const std::string& BIC() const noexcept { return data_->BIC; }
    const std::string& License() const noexcept { return data_->License; }
    std::int64_t GroupRegPos() const noexcept { return data_->GroupRegPos; }
    const std::string& CreatedBy() const noexcept { return data_->CreatedBy; }
    const std::string& SEPAMandate() const noexcept { return data_->SEPAMandate; }
    const std::string& Password() const noexcept { return data_->Password; }  // the stored digest; never log it
    std::int64_t GroupID() const noexcept { return data_->GroupID; }
    const std::string& Voucher() const noexcept { return data_->Voucher; }
    const std::string& State2() const noexcept { return data_->State2; }

    // Returns the name folded for fuzzy matching: "<first name> <last name>" lower-cased and passed
    // through ReplaceForSmartSearch. Computed once; concurrent first calls are safe.
    const std::string& SmartSearchName() const;

    // Returns the stored form of a password for this participant: the upper-case hexadecimal MD5 of
    // the record's ID in decimal, "_" and the text.
    std::string EncryptPassword(std::string_view text) const;

    // Sets one field by number, normalised by the field's rule, and returns what changed. Equal
    // values (texts byte by byte, empty dates all alike, date-times by instant, zone and zone flag)
    // change nothing. Only for a copy nobody else sees yet, or a temporary record of its owner.
    FieldChange ChangeField(SubField number, const Variant& value);

private:
    void forgetSmartSearchName() noexcept;

    std::shared_ptr<eventmodel::Participant> data_;
    PartID pid_;
    settings::Settings* settings_;
    mutable std::atomic<const std::string*> smartSearchName_{nullptr};
};

}  // namespace qelserver::events::memdb::participants
