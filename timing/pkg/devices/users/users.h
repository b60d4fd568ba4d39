// users: the users of the device registry, each a customer of the device proxy with its own device
// list and its own proxy connection, and the customer keys that name them. User 0 with an empty key is
// the local user, the owner of the devices on this computer and network.
//
//   users::List users("proxy.example:8111");               // sweeps users unused for 5 minutes
//   users.AddUsers(users::FromCustMD5s({"4711_9f86d081"}));  // user 4711
//   auto user = users.GetUser(4711);
//   auto conn = user->GetRPCConn();                          // dialled and logged in on demand
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/helpers/dofrequently/dofrequently.h"
#include "lib/log/errors/errors.h"
#include "timing/pkg/devices/list/list.h"
#include "timing/pkg/devices/types/clock.h"

namespace timing::devices::users {

using ::lib::log::errors::Error;
using ::lib::log::errors::Result;

// ---- customer keys ----

// One user as a caller names it.
struct Data {
    std::int64_t UserID = 0;  // 0: the local user
    std::string CustMD5{};    // the customer key; empty for the local user
    friend bool operator==(const Data&, const Data&) = default;
};

// Returns the user of a customer key: a positive decimal customer number, one "_" and a hash text
// ("4711_9f86d081"); the key is kept whole. None for any other text.
std::optional<Data> FromCustMD5(std::string_view key);
// Returns the users of the valid keys, in the order of the keys; invalid keys are skipped.
std::vector<Data> FromCustMD5s(std::span<const std::string> keys);

// ---- the device proxy ----

// The connectivity of a proxy client's channel.
enum class ConnState : int { kIdle = 0, kConnecting = 1, kReady = 2, kTransientFailure = 3, kShutdown = 4 };

// A client of the device proxy, as a user keeps it. The proxy client implements it; tests fake it.
class RPCClient {
public:
    virtual ~RPCClient() = default;
    // Opens the channel to the proxy within the limit; returns the failure.
    virtual Error Dial(std::chrono::nanoseconds limit) = 0;
    // Logs in with the customer key within the limit and keeps the token; returns the failure.
    virtual Error Login(std::chrono::nanoseconds limit, std::string_view custMD5) = 0;
    // Returns whether a token is kept that expires more than 60 s from now.
    virtual bool LoginValid() const = 0;
    // Returns the channel's state (kShutdown without one).
    virtual ConnState GetState() const = 0;
    // Closes the channel; later calls of the client fail.
    virtual Error Close() = 0;
};

// Makes an unconnected client of the proxy at the address, with empty credentials.
using RPCClientFactory = std::function<std::shared_ptr<RPCClient>(const std::string& address)>;

// The limit of dialling and logging in together.
inline constexpr std::chrono::seconds kRPCConnLimit{10};
// How long a user lives without being asked for while none of its devices streams.
inline constexpr std::chrono::seconds kUserExpiry{300};

struct Options {
    std::shared_ptr<const types::Clock> clock = types::SystemClock();
    // Proxy clients; empty: none, and every dial fails (the registry gives the device-proxy client).
    RPCClientFactory rpcClients{};
    // Pause between user expiry sweeps; 0: no periodic sweep.
    std::chrono::nanoseconds sweepInterval = std::chrono::seconds(5);
    // The device lists of the users.
    list::Options deviceLists{};
};

// ---- users ----

class User {
public:
    // A user last seen now, with a new device list; use NewUser.
    User(Data data, std::string grpcServer, const Options& options);
    User(const User&) = delete;
    User& operator=(const User&) = delete;

    std::int64_t UserID() const { return data_.UserID; }
    const std::string& CustMD5() const { return data_.CustMD5; }
    const Data& GetData() const { return data_; }

    // Marks the user asked for now.
    void SetLastSeen();
    // Returns whether the user has not been asked for during 5 minutes and none of its devices streams;
    // a user whose devices stream counts as asked for now.
    bool IsExpired();
    // Returns the user's device list.
    list::List& DeviceList() { return deviceList_; }
    // Returns the user's logged-in proxy client, reused while its channel is ready and its login valid
    // (renewed when it expires within 60 s), else made anew within 10 s. Errors: "user was destroyed, do
    // not re-use", "error opening rpc connection: ...", "rpc authentification failed: ...".
    Result<std::shared_ptr<RPCClient>> GetRPCConn();
    // Closes the proxy client when there is one and forgets it.
    void CloseRPCConn();
    // Marks the user destroyed, closes its devices, then its proxy client.
    void Close();

private:
    void closeRPCConnLocked();

    const Data data_;
    const std::string grpcServer_;
    const std::shared_ptr<const types::Clock> clock_;
    const RPCClientFactory rpcClients_;
    mutable std::shared_mutex lastSeenMux_;
    eventmodel::zone::Reading lastSeen_;
    std::mutex rpcConnMux_;  // guards rpcConn_ and destroyed_; held across the proxy calls
    std::shared_ptr<RPCClient> rpcConn_;
    bool destroyed_ = false;
    list::List deviceList_;
};

// Returns a new user (see User).
std::shared_ptr<User> NewUser(Data data, std::string grpcServer, const Options& options = {});

// The users list of the registry.
class List {
public:
    // A list of no users for the proxy at grpcServer (host and port); starts the expiry sweep.
    explicit List(std::string grpcServer, Options options = {});
    // Stops the sweep and closes every user.
    ~List();
    List(const List&) = delete;
    List& operator=(const List&) = delete;

    // For each entry in order: marks an existing user (same UserID) as asked for, or makes and stores a
    // new one; an existing user's key is not changed. Returns whether a user was added.
    bool AddUsers(std::span<const Data> users);
    // Returns the users, in no particular order.
    std::vector<std::shared_ptr<User>> GetUsers() const;
    // Returns the user with that ID; null when there is none.
    std::shared_ptr<User> GetUser(std::int64_t userID) const;
    // Returns the number of users and the number of devices in all their device lists.
    std::size_t Count() const;
    std::size_t DeviceCount() const;
    // The expiry sweep: closes and drops every expired user.
    void RemoveExpired();
    // Returns the proxy's address.
    const std::string& GRPCServer() const { return grpcServer_; }

private:
    const std::string grpcServer_;
    const Options options_;
    mutable std::shared_mutex itemsMux_;
    std::map<std::int64_t, std::shared_ptr<User>> items_;
    std::shared_ptr<::lib::helpers::dofrequently::DoFrequently> intRemoveExpiration_;
};

}  // namespace timing::devices::users
