// mainapi: the client of the main data service: the error reports of events, sent by the
// registration forms when an action after saving a registration failed.
//
//   auto api = mainapi::NewAPI({genapi::WithAPIKey(key)});     // ZV_MAIN_SERVER
//   auto err = api.EventsErrorReport(17, Timestamp::Now(), "sending the confirmation", failure.Text());
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "data/base/base.h"
#include "data/base/genapi/genapi.h"

namespace data::base::mainapi {

using lib::log::errors::Error;

class API {
public:
    explicit API(std::unique_ptr<genapi::API> api) : api_(std::move(api)) {}

    // POST "/events/errorreport" with the report as JSON; the answer is read and not used.
    Error EventsErrorReport(std::int64_t eventID, eventmodel::record::Timestamp timestamp, std::string_view context,
                            std::string_view errorMessage);

private:
    std::unique_ptr<genapi::API> api_;
};

// A client of the main data service: WithServer for its settings address first, then the options.
API NewAPI(const std::vector<genapi::Option>& options = {});

}  // namespace data::base::mainapi
