#include "data/base/mainapi/mainapi.h"

namespace data::base::mainapi {

Error API::EventsErrorReport(std::int64_t eventID, eventmodel::record::Timestamp timestamp, std::string_view context,
                             std::string_view errorMessage) {
    const EventErrorReport report{
        .Timestamp = timestamp, .Context = std::string(context), .Error = std::string(errorMessage)};
    auto answer = api_->Request("POST", "/events/errorreport", {{"eventID", eventID}}, genapi::Body(report));
    return answer ? Error() : answer.error();
}

API NewAPI(const std::vector<genapi::Option>& options) {
    std::vector<genapi::Option> all{genapi::WithServer(lib::zvbase::Current().Main)};
    all.insert(all.end(), options.begin(), options.end());
    return API(genapi::NewAPI(all));
}

}  // namespace data::base::mainapi
