// customerapi: the client of the customer service: information about the signed-in customer. A web
// server session asks it with the user's token.
//
//   auto info = customerapi::NewAPI({genapi::WithToken(authorization)}).Info();   // ZV_CUSTOMER_SERVER
#pragma once

#include <memory>
#include <vector>

#include "data/base/genapi/genapi.h"
#include "websites/base/customer/customer.h"

namespace websites::base::customerapi {

namespace genapi = data::base::genapi;
using lib::log::errors::Result;

class API {
public:
    explicit API(std::unique_ptr<genapi::API> api) : api_(std::move(api)) {}

    // GET "/info": the customer and user the client's credentials belong to.
    Result<customer::Info> Info();

private:
    std::unique_ptr<genapi::API> api_;
};

// A client of the customer service: WithServer for its settings address first, then the options.
API NewAPI(const std::vector<genapi::Option>& options = {});

}  // namespace websites::base::customerapi
