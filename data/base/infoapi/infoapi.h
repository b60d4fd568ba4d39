// infoapi: the client of the reference-data service: checks of bank account data (IBAN, BIC, both
// for a SEPA direct debit) and the validated position of a postal address. Its requests carry no
// credentials.
//
//   auto check = infoapi::NewPublicAPI().BankingCheckIBAN(iban);   // ZV_INFO_SERVER
//   if (check && !check->Result) show(check->Error);              // refused, but no error
#pragma once

#include <memory>
#include <string_view>

#include "data/base/base.h"
#include "data/base/genapi/genapi.h"
#include "data/base/info/info.h"

namespace data::base::infoapi {

using info::BankCheckResult;
using info::GeoLocation;
using lib::log::errors::Result;

class PublicAPI {
public:
    explicit PublicAPI(std::unique_ptr<genapi::API> api) : api_(std::move(api)) {}

    // GET "/banking/checkSEPA", "/banking/checkIBAN", "/banking/checkBIC": the service's verdict.
    Result<BankCheckResult> BankingCheckSEPA(std::string_view iban, std::string_view bic);
    Result<BankCheckResult> BankingCheckIBAN(std::string_view iban);
    Result<BankCheckResult> BankingCheckBIC(std::string_view bic);
    // GET "/geolocateValidated" with every field of the address as a key of its own name.
    Result<GeoLocation> GeoLocationValidated(const Address& address);

private:
    std::unique_ptr<genapi::API> api_;
};

// A client of the reference-data service of the settings, without other options.
PublicAPI NewPublicAPI();

}  // namespace data::base::infoapi
