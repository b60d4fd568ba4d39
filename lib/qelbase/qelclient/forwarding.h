// forwarding: the Forwarding and Backup sub-APIs of the typed client: they start, stop and restart the
// event server's forwarding of this event to another server and its live backup to a file there
// ("forwarding/…", "backup/…"), and ask whether it runs and how much went. IsStarted follows this
// client's own start and stop calls; Active asks the server, which also knows of a forwarding that
// ended by itself. The forwarding's access token goes on its own jobs only, never on the connection.
//
//   auto err = client->Forwarding().Start("mirror.example", 123, {.AccessToken = "t", .TokenType = "Bearer"});
//   auto info = client->Backup().Info();            // bytes sent and received
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "eventmodel/server.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/subapis.h"

namespace lib::qelbase::qelclient {

using WallTime = std::chrono::system_clock::time_point;

// An access token as the login service hands it out (JSON "access_token", "token_type"); the refresh
// token and expiry stay with it so that a dropped forwarding can be restarted with a renewed one. Only
// type and access token are ever sent.
struct Token {
    std::string AccessToken{};
    std::string TokenType{};
    std::string RefreshToken{};
    WallTime Expiry{};  // zero: never expires
    friend bool operator==(const Token&, const Token&) = default;
};

class Forwarding final : public SubAPI {
public:
    using SubAPI::SubAPI;

    // Starts forwarding the event to the host under the event ID ("forwarding/start"), the token as the
    // job's authorization ("<type> <token>").
    lib::log::errors::Error Start(std::string_view hostName, std::int64_t eventID, const Token& token);
    lib::log::errors::Error Stop();
    // Returns whether this client started the forwarding and has not stopped it since.
    bool IsStarted();
    // Returns whether the server forwards the event now ("forwarding/active").
    lib::log::errors::Result<bool> Active();
    lib::log::errors::Result<eventmodel::ForwardingInfo> Info();
    // Restarts the forwarding with the token; the time and token are kept also when it fails.
    lib::log::errors::Error Restart(const Token& token);
    // Return the time of the last Restart (zero before one) and the token last given.
    WallTime LastRestart();
    Token LastToken();

private:
    std::mutex mu_;  // the three below
    WallTime lastRestart_{};
    bool isStarted_ = false;
    Token lastToken_;
};

class Backup final : public SubAPI {
public:
    using SubAPI::SubAPI;

    // Starts the live backup of the event into the file on the host ("backup/start").
    lib::log::errors::Error Start(std::string_view hostName, std::string_view fileName);
    lib::log::errors::Error Stop();
    bool IsStarted();
    lib::log::errors::Result<bool> Active();
    lib::log::errors::Result<eventmodel::ForwardingInfo> Info();
    // Restarts the live backup; the time is kept also when it fails.
    lib::log::errors::Error Restart();
    WallTime LastRestart();

private:
    std::mutex mu_;  // the two below
    WallTime lastRestart_{};
    bool isStarted_ = false;
};

}  // namespace lib::qelbase::qelclient
