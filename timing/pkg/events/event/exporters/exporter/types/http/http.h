// http: the HTTP sender of exporter messages ("http"), which posts each message's data as plain
// text to a fixed address, and the HTTP client and answer rule that every HTTP-based sender shares.
//
// Answers: 2xx is success; 500 and above, or no answer at all, is an error on which the exporter
// sends the message again; any other status is a final failure (the endpoint refused the message and
// would refuse it again). Event data chooses the addresses, so each one passes the outbound check,
// and so does every connection the client makes for it, redirects included; with Reach::kLAN the
// hosts of the site's private network (scoreboards) pass too, never loopback or link-local.
//
//   auto client = http::NewClient(urlcheck::Reach::kLAN);
//   auto sender = http::New("http://192.168.1.40/board", client, http::CheckFor(urlcheck::Reach::kLAN));
//   auto shown = (*sender)->Send(message);          // POST text/plain, the data as body
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/helpers/httpclient/httpclient.h"
#include "lib/helpers/urlcheck/urlcheck.h"
#include "timing/pkg/events/event/exporters/exporter/types/types.h"

namespace timing::events::event::exporters::exporter::types::http {

namespace httpclient = ::lib::helpers::httpclient;
namespace urlcheck = ::lib::helpers::urlcheck;

// Decides whether an address may be requested: success, or the reason it may not.
using URLCheck = std::function<Result<std::string>(std::string_view url)>;

// Returns the outbound check of the reach (urlcheck::checkURL).
URLCheck CheckFor(urlcheck::Reach reach);

// Returns the limits of the exporters' client (60 s for an exchange, 3 idle connections kept for at
// most 15 s, redirects followed) with prepare called on every request's handle.
httpclient::PoolOptions ClientOptions(std::function<void(void* curl)> prepare);
// Returns a client with those limits whose every connection passes urlcheck::GuardCurl of the reach.
std::shared_ptr<httpclient::Client> NewClient(urlcheck::Reach reach);

// Sends the request and applies the answer rule above; url names the address in the errors, which
// read "url return with status code %d calling %s". Returns the answer body on success.
Result<std::string> Exchange(httpclient::Client& client, httpclient::Request request, std::string_view url);

class API final : public Sender {
public:
    API(std::string url, std::shared_ptr<httpclient::Client> client) : url_(std::move(url)), http_(std::move(client)) {}

    // Always succeeds: there is no standing connection.
    Error CheckConn() override { return {}; }
    int MaxParallel() const override { return 20; }
    // Posts the data; returns it on success.
    Result<std::string> Send(const ExporterMessage& message) override;

private:
    const std::string url_;
    std::shared_ptr<httpclient::Client> http_;
};

// Makes the sender of the address; an address the check refuses fails with code 400.
Result<std::shared_ptr<API>> New(std::string url, std::shared_ptr<httpclient::Client> client, const URLCheck& check);

}  // namespace timing::events::event::exporters::exporter::types::http
