// registration: the Registration sub-API of the typed client ("registration/…"): the online
// registration requests (preview or save, with the payment terms of a captured payment) and the
// counts of participants and temporary registrations for capacity limits. Nothing is cached; the
// connection's and the decoder's errors come back unchanged.
//
//   auto answer = client->Registration().Request("REQ7", "", "", "Spring form", records, false);
//   auto places = client->Registration().Count(2, true, "REQ7");   // "registration/count?contest=2&…"
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "eventmodel/participant.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/subapis.h"

namespace lib::qelbase::qelclient {

class Registration final : public SubAPI {
public:
    using SubAPI::SubAPI;

    // Returns the whole answer of the request ("registration/request2"), payment terms included.
    lib::log::errors::Result<eventmodel::RegistrationRequestResponse> Request(
        std::string_view regID, std::string_view dataToken, std::string_view paymentToken, std::string_view regName,
        const std::vector<eventmodel::RegistrationRequestRecord>& records, bool save);
    // Returns the participants (of the contest unless 0), with countDummies plus the temporary ones
    // before the first whose key begins with stopAtRegID.
    lib::log::errors::Result<std::int64_t> Count(std::int64_t contest, bool countDummies, std::string_view stopAtRegID);
    // Returns both numbers apart.
    lib::log::errors::Result<eventmodel::ParticipantAndDummyCount> CountParticipantsAndDummies(
        std::int64_t contest, std::string_view stopAtRegID);
};

}  // namespace lib::qelbase::qelclient
