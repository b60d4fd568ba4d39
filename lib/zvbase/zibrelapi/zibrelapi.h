// zibrelapi: the client of the messaging service, which sends e-mails and SMS messages for the
// program. Callers pass the user's token as an option; the SMTP check goes through API().
//
//   auto api = zibrelapi::NewAPI({genapi::WithToken(authorization)});   // ZV_MESSAGING_SERVER
//   auto id = api.EmailsSend(false, "mailing failed", mail);             // Result<std::int64_t>
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "lib/zvbase/genapi/genapi.h"
#include "lib/zvbase/zibrel/zibrel.h"

namespace lib::zvbase::zibrelapi {

using lib::log::errors::Result;

class API {
public:
    explicit API(std::unique_ptr<genapi::API> api) : api_(std::move(api)) {}

    // Posts the e-mail unchanged (not checked) to "/emails/send"; the service's number.
    Result<std::int64_t> EmailsSend(bool sync, std::string_view onErrorReportMsg, const zibrel::Email& email);
    // Posts an SMS of these fields to "/sms/send"; the service's number.
    Result<std::int64_t> SMSSend(std::string_view eventID, std::string_view receiver, std::string_view text,
                                 std::string_view senderName, const std::vector<std::int64_t>& pids,
                                 std::string_view onErrorReportMsg);

    // The generic client underneath, for the service's other requests.
    genapi::API& Generic() { return *api_; }

private:
    std::unique_ptr<genapi::API> api_;
};

// A client of the messaging service: WithServer for its settings address first, then the options.
API NewAPI(const std::vector<genapi::Option>& options = {});

}  // namespace lib::zvbase::zibrelapi
