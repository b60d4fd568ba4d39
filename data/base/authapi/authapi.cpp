#include "data/base/authapi/authapi.h"

#include "lib/helpers/httpclient/httpclient.h"

namespace data::base::authapi {

namespace auth = lib::zvbase::auth;
namespace httpclient = lib::helpers::httpclient;

Option WithCredentials(std::string user, std::string pw) {
    return [user = std::move(user), pw = std::move(pw)](Options& o) {
        o.User = user;
        o.PW = pw;
    };
}

Option WithAPIKey(std::string key) {
    return [k = std::move(key)](Options& o) { o.ApiKey = k; };
}

Result<Token> TokenGet(const std::vector<Option>& options) {
    Options o;
    for (const auto& apply : options) apply(o);
    auto body = auth::PostForm(
        httpclient::Default(), lib::zvbase::Current().DataAuth, "/token/get",
        {{"user", o.User}, {"pw", o.PW}, {"totp", o.TOTP}, {"trusttoken", o.TrustToken}, {"apikey", o.ApiKey}},
        auth::kFormTimeout);
    if (!body) return std::unexpected(body.error());
    return eventmodel::record::FromJSON<Token>(*body);
}

Result<std::string> TokenTrustToken(std::string_view user, std::string_view pw, std::string_view totp) {
    return auth::PostForm(httpclient::Default(), lib::zvbase::Current().DataAuth, "/token/trusttoken",
                          {{"user", std::string(user)}, {"pw", std::string(pw)}, {"totp", std::string(totp)}},
                          auth::kFormTimeout);
}

}  // namespace data::base::authapi
