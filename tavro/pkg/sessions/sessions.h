// sessions: the web server's session registry. For now it holds the local session "0" only (no user, no
// event limit); the registry with logins, tokens and connection pools replaces what is behind these
// calls without changing them.
//
//   auto sessions = sessions::NewSessions("localhost", 1023, dataPath, nullptr, false);
//   std::shared_ptr<sessions::Session> local = sessions->GetLocalSession();
//   (void)sessions->Close();
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/errors/errors.h"

namespace tavro::tavrodb {
class DB;  // the web server's own database; absent when none is configured
}

namespace tavro::sessions {

using lib::log::errors::Result;

class Session {
public:
    explicit Session(std::string id) : id_(std::move(id)) {}
    const std::string& ID() const { return id_; }

private:
    std::string id_;
};

class Sessions {
public:
    virtual ~Sessions() = default;
    // Returns the registered session "0".
    virtual std::shared_ptr<Session> GetLocalSession() const = 0;
    // Returns a transient session for the Authorization value (token type, blank, token), limited to
    // the event IDs (none: not limited); not registered.
    virtual Result<std::shared_ptr<Session>> GetSessionFromAuthString(std::string_view auth,
                                                                      const std::vector<std::string>& eventIDs) = 0;
    // Returns the number of registered sessions.
    virtual int Count() const = 0;
    // Returns the number of event connections over all connection pools.
    virtual int CountEventConns() const = 0;
    // Stops the expiry sweep and closes every connection pool; returns the last error met.
    virtual Result<void> Close() = 0;
};

// Returns the registry with the local session "0".
std::unique_ptr<Sessions> NewSessions(std::string vqel, int vqelPort, std::string dataPath,
                                      std::shared_ptr<tavrodb::DB> db, bool online);

}  // namespace tavro::sessions
