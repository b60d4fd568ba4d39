#include "timing/pkg/events/event/exporters/exporter/types/http/http.h"

#include "lib/helpers/redact.h"

namespace timing::events::event::exporters::exporter::types::http {

namespace errors = ::lib::log::errors;

URLCheck CheckFor(urlcheck::Reach reach) {
    return [reach](std::string_view url) { return urlcheck::checkURL(url, reach); };
}

httpclient::PoolOptions ClientOptions(std::function<void(void* curl)> prepare) {
    return {.maxIdle = 3,
            .idleTimeout = std::chrono::seconds(15),
            .timeout = std::chrono::seconds(60),
            .followRedirects = true,
            .prepare = std::move(prepare)};
}

std::shared_ptr<httpclient::Client> NewClient(urlcheck::Reach reach) {
    return std::make_shared<httpclient::Client>(
        ClientOptions([reach](void* curl) { urlcheck::GuardCurl(curl, reach); }));
}

Result<std::string> Exchange(httpclient::Client& client, httpclient::Request request, std::string_view url) {
    auto answer = client.Open(std::move(request));
    if (!answer) return std::unexpected(errors::Wrap(answer.error()));
    const long status = (*answer)->Status();
    const std::string shown = ::lib::helpers::RedactURL(url);
    if (status >= 500)
        return std::unexpected(errors::Errorf("url return with status code %d calling %s", status, shown));
    auto body = (*answer)->ReadAll();
    if (!body) return std::unexpected(errors::WithMsg(body.error(), "error reading response body"));
    if (status < 200 || status > 299) {
        return std::unexpected(
            NewFinal(::lib::gofmt::Sprintf("url return with status code %d calling %s", status, shown)));
    }
    return std::move(*body);
}

Result<std::string> API::Send(const ExporterMessage& message) {
    httpclient::Request post;
    post.method = "POST";
    post.url = url_;
    post.headers = {{"Content-Type", "text/plain"}};
    post.body = message.Data.Data;
    auto sent = Exchange(*http_, std::move(post), url_);
    if (!sent) return std::unexpected(sent.error());
    return message.Data.Data;
}

Result<std::shared_ptr<API>> New(std::string url, std::shared_ptr<httpclient::Client> client, const URLCheck& check) {
    if (auto ok = check(url); !ok) {
        return std::unexpected(errors::WithErrNo(
            errors::WithMsg(ok.error(), "http destination " + ::lib::helpers::RedactURL(url) + " refused"), 400));
    }
    return std::make_shared<API>(std::move(url), std::move(client));
}

}  // namespace timing::events::event::exporters::exporter::types::http
