#include "lib/qelbase/qelclient/registration.h"

#include "eventmodel/record/record.h"
#include "lib/qelbase/qelclient/internal/methods.h"

namespace lib::qelbase::qelclient {

namespace errors = lib::log::errors;

errors::Result<eventmodel::RegistrationRequestResponse> Registration::Request(
    std::string_view regID, std::string_view dataToken, std::string_view paymentToken, std::string_view regName,
    const std::vector<eventmodel::RegistrationRequestRecord>& records, bool save) {
    eventmodel::RegistrationRequest body;
    body.DataToken = std::string(dataToken);
    body.PaymentToken = std::string(paymentToken);
    body.RegName = std::string(regName);
    body.Records = records;
    auto r = qel_->NewRequest("registration/request2");
    r.String("regID", std::string(regID)).Bool("save", save);
    return internal::ReadRecord<eventmodel::RegistrationRequestResponse>(r.Exec(eventmodel::record::ToJSON(body)));
}

errors::Result<std::int64_t> Registration::Count(std::int64_t contest, bool countDummies,
                                                 std::string_view stopAtRegID) {
    auto r = qel_->NewRequest("registration/count");
    r.Int("contest", contest).Bool("countDummies", countDummies).String("stopAtRegID", std::string(stopAtRegID));
    return internal::ReadInt(r.Exec());
}

errors::Result<eventmodel::ParticipantAndDummyCount> Registration::CountParticipantsAndDummies(
    std::int64_t contest, std::string_view stopAtRegID) {
    auto r = qel_->NewRequest("registration/countpartanddummies");
    r.Int("contest", contest).String("stopAtRegID", std::string(stopAtRegID));
    return internal::ReadRecord<eventmodel::ParticipantAndDummyCount>(r.Exec());
}

}  // namespace lib::qelbase::qelclient
