#include "timing/pkg/events/event/exporters/exporter/types/tracking/tracking.h"

#include "lib/helpers/redact.h"
#include "lib/helpers/text.h"
#include "lib/log/log.h"
#include "lib/zvbase/settings.h"

namespace timing::events::event::exporters::exporter::types::tracking {

namespace errors = ::lib::log::errors;

std::string ForwardDeviceServerURL() {
    const auto& server = ::lib::zvbase::Current().DeviceServer;
    return server.Address.empty() ? std::string() : server.Address + "/v1/passing";
}

Result<std::string> API::Send(const ExporterMessage& message) {
    const std::string& line = message.Data.Data;
    constexpr std::string_view kSeparator = "\\r";
    const auto first = line.find(kSeparator);
    const std::string query = line.substr(0, first);
    std::string body;
    for (auto at = first; at != std::string::npos;) {
        const auto next = line.find(kSeparator, at + kSeparator.size());
        if (at != first) body += '\r';
        body += line.substr(at + kSeparator.size(),
                            next == std::string::npos ? std::string::npos : next - at - kSeparator.size());
        at = next;
    }
    // The query comes as the event server composed it; the partner is ours to escape.
    const std::string url = forwardURL_ + "?" + query + "&target=" + ::lib::helpers::QueryEscape(partner_);
    const std::string shown = ::lib::helpers::RedactURL(url);
    http::httpclient::Request post;
    post.method = "POST";
    post.url = url;
    post.headers = {{"Content-Type", "text/plain"}};
    post.body = std::move(body);
    auto answer = http_->Open(std::move(post));
    if (!answer) {
        ::lib::log::Error().Err(answer.error(), "error forwarding trackping to " + shown);
        return std::unexpected(errors::Wrap(answer.error()));
    }
    auto text = (*answer)->ReadAll();
    if (!text) return std::unexpected(errors::WithMsg(text.error(), "error reading response body"));
    const long status = (*answer)->Status();
    if (status != 200) {
        return std::unexpected(
            errors::New("forwarding returned with error status",
                        errors::Fields{{"response_status", status}, {"url", shown}, {"body", *text}}));
    }
    return line;
}

Result<std::shared_ptr<API>> New(std::string partner, std::shared_ptr<http::httpclient::Client> client,
                                 const http::URLCheck& check, std::string forwardURL) {
    if (forwardURL.empty()) return std::unexpected(errors::New("device server not configured", errors::ErrNo{400}));
    if (auto ok = check(forwardURL); !ok) {
        return std::unexpected(
            errors::WithErrNo(errors::WithMsg(ok.error(), "tracking address " + forwardURL + " refused"), 400));
    }
    return std::make_shared<API>(std::move(partner), std::move(client), std::move(forwardURL));
}

}  // namespace timing::events::event::exporters::exporter::types::tracking
