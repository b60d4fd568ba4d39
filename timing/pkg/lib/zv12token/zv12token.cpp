#include "timing/pkg/lib/zv12token/zv12token.h"

#include "eventmodel/record/record.h"

namespace timing::lib::zv12token {

namespace auth = ::lib::zvbase::auth;
namespace errors = ::lib::log::errors;
namespace record = eventmodel::record;

Result<std::string> Token::MarshalJSON() const {
    std::lock_guard lock(mux_);
    return record::ToJSON(token_);
}

errors::Error Token::renewIfExpired() {
    if (token_.Valid()) return {};
    auto renewed = auth::RefreshToken(token_.RefreshToken, "");
    if (!renewed) return renewed.error();
    token_ = std::move(*renewed);
    return {};
}

Result<std::string> Token::AuthString() {
    std::lock_guard lock(mux_);
    if (auto err = renewIfExpired()) return std::unexpected(err);
    return token_.TokenType + " " + token_.AccessToken;
}

Result<std::string> Token::JSONString() {
    std::lock_guard lock(mux_);
    if (auto err = renewIfExpired()) return std::unexpected(err);
    return record::ToJSON(token_);
}

Result<std::shared_ptr<Token>> New(std::string_view user, std::string_view password, std::string_view totp,
                                   std::string_view signInAs) {
    auto token = auth::GetNewToken({auth::WithCredentials(std::string(user), std::string(password)),
                                    auth::WithTOTP(std::string(totp)), auth::WithSignInAs(std::string(signInAs))});
    if (!token) return std::unexpected(token.error());
    return std::make_shared<Token>(std::move(*token));
}

Result<std::shared_ptr<Token>> Parse(std::string_view json) {
    auto token = record::FromJSON<auth::Token>(json);
    if (!token) return std::unexpected(token.error());
    return std::make_shared<Token>(std::move(*token));
}

}  // namespace timing::lib::zv12token
