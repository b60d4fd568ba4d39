// customer: what the customer service knows of the signed-in customer.
//
//   auto info = record::FromJSON<customer::Info>(body);   // {"CustNo":4711,"UserName":"anna",...}
//   if (info->SubUser) greet(info->SubUser->UserName);
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "eventmodel/record/record.h"

namespace websites::base::customer {

struct Info {
    std::int64_t CustNo = 0;
    std::string UserName{};
    std::string UserPic{};                  // the user's picture
    std::shared_ptr<const Info> SubUser{};  // the signed-in sub-user; left out of the JSON when none
};
const eventmodel::record::Table& JSONTable(const Info*);

}  // namespace websites::base::customer
