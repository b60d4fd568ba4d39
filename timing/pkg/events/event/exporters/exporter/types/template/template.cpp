#include "timing/pkg/events/event/exporters/exporter/types/template/template.h"

#include <nlohmann/json.hpp>

#include "lib/helpers/text.h"
#include "lib/log/log.h"

namespace timing::events::event::exporters::exporter::types::template_ {

namespace errors = ::lib::log::errors;
using ::lib::helpers::QueryEscape;

std::shared_ptr<http::httpclient::Client> NewClient() {
    return std::make_shared<http::httpclient::Client>(http::ClientOptions({}));
}

std::string AnswerText(std::string_view body) {
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_object()) {
        for (const auto& [key, value] : json.items()) {
            if (key.size() == 5 &&
                std::equal(key.begin(), key.end(), "error",
                           [](char a, char b) { return std::tolower((unsigned char)a) == b; }) &&
                value.is_string() && !value.get_ref<const std::string&>().empty()) {
                return value.get<std::string>();
            }
        }
    }
    return std::string(body);
}

std::shared_ptr<timing::lib::zv12token::Token> API::token() const {
    std::lock_guard lock(tokenMu_);
    return tokenForSMS_;
}

Result<std::string> API::Send(const ExporterMessage& message) {
    if (message.Bib == 0) return std::string("no bib, not sent");
    const std::string bib = std::to_string(message.Bib);
    std::string url = webaddr_ + "/_" + eventID_ + "/api/emailtemplates/send?name=" + QueryEscape(message.Data.Dest) +
                      "&filter=" + QueryEscape("[Bib]=" + bib);
    if (auto t = token()) {
        auto charge = t->AuthString();
        if (!charge) return std::unexpected(errors::Wrap(charge.error()));
        url += "&chargetoken=" + QueryEscape(*charge);
    }
    http::httpclient::Request get;
    if (!zvAdminToken_) {
        url += "&pw=0";
    } else {
        auto auth = zvAdminToken_->GetToken();
        if (!auth) return std::unexpected(errors::Wrap(auth.error()));
        get.headers.emplace_back("Authorization", std::move(*auth));
    }
    get.url = std::move(url);
    get.timeout = std::chrono::seconds(60);
    auto answer = http_->Open(std::move(get));
    if (!answer) return std::unexpected(errors::Wrap(answer.error()));
    auto body = (*answer)->ReadAll();
    if (!body) return std::unexpected(errors::WithMsg(body.error(), "error reading response body"));
    const long status = (*answer)->Status();
    if (status == 200) return "sent for bib " + bib;
    const std::string text = ::lib::gofmt::Sprintf("status code %d: %s", status, AnswerText(*body));
    if (status >= 500) return std::unexpected(errors::New(text));
    return std::unexpected(NewFinal(text));
}

std::string API::StoreTokenForSMS() {
    auto t = token();
    if (!t) return {};
    auto text = t->JSONString();
    if (text) return std::move(*text);
    ::lib::log::Warn().Err(text.error(), "error in StoreTokenForSMS");
    if (text.error().Text().find("invalid refresh token") != std::string::npos) {
        std::lock_guard lock(tokenMu_);
        if (tokenForSMS_ == t) tokenForSMS_.reset();
    }
    return {};
}

std::shared_ptr<API> New(std::string webaddr, std::string eventID,
                         std::shared_ptr<::lib::zvbase::genapi::API> zvAdminToken,
                         std::shared_ptr<http::httpclient::Client> client,
                         std::shared_ptr<timing::lib::zv12token::Token> tokenForSMS) {
    return std::make_shared<API>(std::move(webaddr), std::move(eventID), std::move(zvAdminToken), std::move(client),
                                 std::move(tokenForSMS));
}

}  // namespace timing::events::event::exporters::exporter::types::template_
