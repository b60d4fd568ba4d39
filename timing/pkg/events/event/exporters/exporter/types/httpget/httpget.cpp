#include "timing/pkg/events/event/exporters/exporter/types/httpget/httpget.h"

#include "lib/helpers/redact.h"

namespace timing::events::event::exporters::exporter::types::httpget {

Result<std::string> API::Send(const ExporterMessage& message) {
    const std::string& url = message.Data.Data;
    if (auto ok = check_(url); !ok) {
        return std::unexpected(
            NewFinal("httpget address " + ::lib::helpers::RedactURL(url) + " refused: " + ok.error().Text()));
    }
    http::httpclient::Request get;
    get.url = url;
    auto sent = http::Exchange(*http_, std::move(get), url);
    if (!sent) return std::unexpected(sent.error());
    return message.Data.Data;
}

std::shared_ptr<API> New(std::shared_ptr<http::httpclient::Client> client, http::URLCheck check) {
    return std::make_shared<API>(std::move(client), std::move(check));
}

}  // namespace timing::events::event::exporters::exporter::types::httpget
