// registrationcmd: the online registration commands of one open event (the Registration group). A
// request carries one or more participants as records of field values. A preview applies each record
// to a temporary participant under the key "<regID>_<index>", so the form can show calculated values
// and a probable duplicate; a save stores them (new participants or changes) in one batched write
// job, after capturing the payment when the request carries a payment token.
//
//   request.cpp  Request: the preview and the save, the payment capture before the save.
//   counts.cpp   CountParticipants, CountParticipantsAndDummies, hasDuplicate, reassignAgeGroups,
//                mapField, mapFieldDelete.
//   payment.cpp  the payment service's capture (lib/zvbase/payapi) and the address it is reached at.
//
// With a payment, every record is checked (participant ID, contest, voucher) before anything is
// captured, and the participant IDs of new records are reserved first; a failure after the capture
// says that the payment was taken. The write job handed to forwarding and live backup carries what
// the capture decided (the reserved IDs and the fields of the capture's answer) and no tokens, so a
// mirror never captures a second time.
//
//   Registration reg(engine, sync, participants);
//   auto answer = reg.Request("REQ7", body, /*save=*/false, job);   // Result<RegistrationRequestResponse>
//   std::int64_t places = reg.CountParticipants(2, true, "REQ7");
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/participant.h"
#include "eventmodel/pay/pay.h"
#include "eventmodel/variant/variantmap.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/job.h"
#include "qelserver/pkg/events/command/jobsync/jobsync.h"
#include "qelserver/pkg/events/command/participantscmd/participantscmd.h"
#include "qelserver/pkg/events/engine/engine.h"

namespace qelserver::events::command::registrationcmd {

using eventmodel::ParticipantAndDummyCount;
using eventmodel::RegistrationRequest;
using eventmodel::RegistrationRequestResponse;
using eventmodel::pay::CaptureResponse;
using eventmodel::variant::Variant;
using eventmodel::variant::VariantMap;
using lib::log::errors::Error;
using lib::log::errors::Result;
using lib::qelbase::job::QELJob;
using memdb::gen::PartID;

// The capture of a registration's payment by the payment service.
class PaymentClient {
public:
    virtual ~PaymentClient() = default;
    // Returns the service's answer for the two tokens and the participant IDs to change, or its error
    // (the HTTP status as the code), a transport failure or an undecodable answer.
    virtual Result<CaptureResponse> Capture2(std::string_view dataToken, std::string_view paymentToken,
                                             const std::vector<std::int64_t>& ids) = 0;
};

// Returns a client of the payment service at the base address (scheme, host and port, no trailing
// slash): "GET /capture2" with the query keys changePIDs, dataToken and paymentToken.
std::shared_ptr<PaymentClient> NewPaymentClient(std::string server);
// Sets the payment service's address used by groups without a client of their own; returns the one
// set before. Empty (the start): captures fail with "no payment service configured".
std::string SetPaymentServer(std::string server);
// Returns the payment service's address now.
std::string PaymentServer();

class Registration {
public:
    // The group over the event's engine, write serialiser and participant commands, which all outlive
    // it. payment null: a client of PaymentServer() for each capture.
    Registration(engine::Engine& engine, jobsync::Sync& sync, participantscmd::Participants& participants,
                 std::shared_ptr<PaymentClient> payment = nullptr)
        : engine_(engine), sync_(sync), participants_(participants), payment_(std::move(payment)) {}
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    // Returns one answer record per request record: the requested expressions and the itemised entry
    // fee of the saved participant or of the temporary one, and in a preview of a new participant
    // whether it is a probable duplicate; the payment terms when a payment was captured. Errors: the
    // body ("could not unmarshall JSON", -400), an unknown participant ID ("Bib not found", -400), and
    // those of the settings, the capture and the steps of the save; records saved before a failure stay.
    Result<RegistrationRequestResponse> Request(std::string_view regID, std::string_view body, bool save,
                                                const QELJob& job);
    // Returns the number of stored participants (of the contest unless 0), with countDummies plus the
    // keyed temporary ones in the slots before the first whose key begins with stopAtRegID (non-empty),
    // after letting the expired ones go.
    std::int64_t CountParticipants(std::int64_t contest, bool countDummies, std::string_view stopAtRegID);
    // Returns both numbers of CountParticipants with countDummies apart.
    ParticipantAndDummyCount CountParticipantsAndDummies(std::int64_t contest, std::string_view stopAtRegID);

    // Returns the capture's answer for the tokens and IDs from the group's payment client.
    Result<CaptureResponse> capture(std::string_view dataToken, std::string_view paymentToken,
                                    const std::vector<std::int64_t>& ids);
    // Returns whether another stored participant has the same last name and first name (case ignored),
    // contest and date of birth; false while either name is empty.
    Result<bool> hasDuplicate(PartID pid);
    // Sets AgeGroup1 to AgeGroup3 of the participant to the groups its sex, date of birth and contest
    // fall in (0 where none does), inside the caller's write job.
    Error reassignAgeGroups(PartID pid, bool noHistory, const QELJob& job);

private:
    struct Plan;
    Error checkBeforeCapture(const Plan& plan);
    Error saveRecord(Plan& plan, std::size_t i, const QELJob& job);
    Error previewRecord(Plan& plan, std::size_t i);

    engine::Engine& engine_;
    jobsync::Sync& sync_;
    participantscmd::Participants& participants_;
    std::shared_ptr<PaymentClient> payment_;
};

// Returns the value under exactly the name, else under the first key equal to it but for the case of
// ASCII letters; null when there is none.
const Variant* mapField(const VariantMap& record, std::string_view name);
// Removes the key when it is there exactly, else every key equal to the name but for letter case.
void mapFieldDelete(VariantMap& record, std::string_view name);

}  // namespace qelserver::events::command::registrationcmd
