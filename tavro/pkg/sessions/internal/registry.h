// The session registry behind NewSessions; tests reach its sweep pass here.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "lib/helpers/dofrequently/dofrequently.h"
#include "tavro/pkg/sessions/sessions.h"

namespace tavro::sessions::internal {

class Registry final : public Sessions {
public:
    Registry(std::string vqel, int vqelPort, std::string dataPath, std::shared_ptr<tavrodb::SessionRows> db,
             bool online, Options options);
    ~Registry() override;

    std::shared_ptr<Session> GetLocalSession() const override;
    std::shared_ptr<ConnectionPool> GetLocalPool() const override { return localPool_; }
    Result<std::shared_ptr<Session>> GetSessionFromWR(lib::zvweb::request::Request& req,
                                                      const std::vector<std::string>& eventIDs) override;
    Result<std::shared_ptr<Session>> GetSession(std::string_view sessID) override;
    Result<std::shared_ptr<Session>> GetSessionFromAuthString(std::string_view auth,
                                                              const std::vector<std::string>& eventIDs) override;
    Result<std::shared_ptr<Session>> Login(const Token& token, std::string_view remoteAddr,
                                           bool withSessionToken) override;
    Error Logout(std::string_view sessID) override;
    void SetCookies(lib::zvweb::request::Request& req, const Token* token) override;
    int Count() const override;
    int CountEventConns() const override;
    Result<void> Close() override;

    // One pass of the sweep: idle connections of user pools, then idle sessions.
    void closeExpired();
    // Returns the pool of the user key, made when missing.
    std::shared_ptr<ConnectionPool> getOrCreatePool(const std::string& user);

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    // A registered session of the ID: found in memory (and marked used), or reloaded from its row.
    // check runs on the session before it counts as used; its error is the answer and nothing is written.
    Result<std::shared_ptr<Session>> getSession(std::string_view sessID, std::string_view cookie, bool checkCookie);
    std::shared_ptr<Session> getSessionFromItems(std::string_view sessID) const;
    Result<std::shared_ptr<Session>> tokenSession(const lib::zvweb::tokens::Token& token,
                                                  const lib::zvweb::request::User& user,
                                                  const std::vector<std::string>& eventIDs);
    Result<std::shared_ptr<Session>> fromCookie(lib::zvweb::request::Request& req,
                                                const std::vector<std::string>& eventIDs);
    void doCloseExpiredConnections();
    void doRemoveUnusedSessions(std::chrono::seconds maxIdle);

    const std::string vqelName_;
    const int vqelPort_;
    const std::string dataPath_;
    const std::shared_ptr<tavrodb::SessionRows> db_;
    const bool online_;
    const Options o_;
    std::shared_ptr<ConnectionPool> localPool_;
    mutable lib::helpers::ReadMostlyMutex<> itemsMux_;  // read by every request
    alignas(64) std::unordered_map<std::string, std::shared_ptr<Session>, Hash, std::equal_to<>> items_;
    mutable std::shared_mutex poolsMux_;
    std::map<std::string, std::shared_ptr<ConnectionPool>, std::less<>> pools_;
    std::shared_ptr<lib::helpers::dofrequently::DoFrequently> sweep_;
};

}  // namespace tavro::sessions::internal
