#include "lib/zvbase/zibrelapi/zibrelapi.h"

namespace lib::zvbase::zibrelapi {

Result<std::int64_t> API::EmailsSend(bool sync, std::string_view onErrorReportMsg, const zibrel::Email& email) {
    std::int64_t n = 0;
    auto ok = api_->RequestObject(
        "POST", "/emails/send",
        {{"sync", std::string(sync ? "true" : "false")}, {"onErrorReportMsg", std::string(onErrorReportMsg)}},
        genapi::Body(email), n);
    if (!ok) return std::unexpected(ok.error());
    return n;
}

Result<std::int64_t> API::SMSSend(std::string_view eventID, std::string_view receiver, std::string_view text,
                                  std::string_view senderName, const std::vector<std::int64_t>& pids,
                                  std::string_view onErrorReportMsg) {
    const zibrel::SMS sms{.EventID = std::string(eventID),
                          .Receiver = std::string(receiver),
                          .Text = std::string(text),
                          .SenderName = std::string(senderName),
                          .PIDs = pids};
    std::int64_t n = 0;
    auto ok = api_->RequestObject("POST", "/sms/send", {{"onErrorReportMsg", std::string(onErrorReportMsg)}},
                                  genapi::Body(sms), n);
    if (!ok) return std::unexpected(ok.error());
    return n;
}

API NewAPI(const std::vector<genapi::Option>& options) {
    std::vector<genapi::Option> all{genapi::WithServer(Current().Messaging)};
    all.insert(all.end(), options.begin(), options.end());
    return API(genapi::NewAPI(all));
}

}  // namespace lib::zvbase::zibrelapi
