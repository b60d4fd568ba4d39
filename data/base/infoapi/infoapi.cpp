#include "data/base/infoapi/infoapi.h"

namespace data::base {

// The address as query parameters: one per field, under the field's name.
std::span<const genapi::ParamField<Address>> ParamFields(const Address*) {
    static const genapi::ParamField<Address> kFields[] = {
        genapi::Field<&Address::Company>("Company"),   genapi::Field<&Address::FirstName>("FirstName"),
        genapi::Field<&Address::LastName>("LastName"), genapi::Field<&Address::Street>("Street"),
        genapi::Field<&Address::Street2>("Street2"),   genapi::Field<&Address::ZIP>("ZIP"),
        genapi::Field<&Address::State>("State"),       genapi::Field<&Address::City>("City"),
        genapi::Field<&Address::Country>("Country"),   genapi::Field<&Address::VATID>("VATID"),
        genapi::Field<&Address::EORI>("EORI"),
    };
    return kFields;
}

namespace infoapi {

namespace {

template <class T>
Result<T> get(genapi::API& api, std::string_view path, const genapi::Params& params) {
    T out;
    auto ok = api.RequestObject("GET", path, params, {}, out);
    if (!ok) return std::unexpected(ok.error());
    return out;
}

}  // namespace

Result<BankCheckResult> PublicAPI::BankingCheckSEPA(std::string_view iban, std::string_view bic) {
    return get<BankCheckResult>(*api_, "/banking/checkSEPA", {{"iban", std::string(iban)}, {"bic", std::string(bic)}});
}

Result<BankCheckResult> PublicAPI::BankingCheckIBAN(std::string_view iban) {
    return get<BankCheckResult>(*api_, "/banking/checkIBAN", {{"iban", std::string(iban)}});
}

Result<BankCheckResult> PublicAPI::BankingCheckBIC(std::string_view bic) {
    return get<BankCheckResult>(*api_, "/banking/checkBIC", {{"bic", std::string(bic)}});
}

Result<GeoLocation> PublicAPI::GeoLocationValidated(const Address& address) {
    return get<GeoLocation>(*api_, "/geolocateValidated", genapi::ParamsFromStruct(address));
}

PublicAPI NewPublicAPI() { return PublicAPI(genapi::NewAPI({genapi::WithServer(lib::zvbase::Current().Info)})); }

}  // namespace infoapi
}  // namespace data::base
