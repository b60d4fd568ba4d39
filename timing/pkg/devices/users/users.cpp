#include "timing/pkg/devices/users/users.h"

#include <charconv>

#include "lib/log/log.h"

namespace timing::devices::users {

namespace errors = ::lib::log::errors;

// ---- customer keys ----

namespace {

// Reads a whole decimal number with an optional sign and nothing else (no blanks), within 64 bits.
std::optional<std::int64_t> atoi(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return std::nullopt;
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

std::optional<Data> FromCustMD5(std::string_view key) {
    const std::size_t sep = key.find('_');
    if (sep == std::string_view::npos || key.find('_', sep + 1) != std::string_view::npos) return std::nullopt;
    const auto no = atoi(key.substr(0, sep));
    if (!no || *no <= 0) return std::nullopt;
    return Data{*no, std::string(key)};
}

std::vector<Data> FromCustMD5s(std::span<const std::string> keys) {
    std::vector<Data> out;
    for (const std::string& key : keys) {
        if (auto d = FromCustMD5(key)) out.push_back(std::move(*d));
    }
    return out;
}

// ---- users ----

namespace {

// Stands in while no proxy client is built into the program: nothing can be reached.
class NoProxy final : public RPCClient {
public:
    Error Dial(std::chrono::nanoseconds) override { return errors::New("no device-proxy client in this program"); }
    Error Login(std::chrono::nanoseconds, std::string_view) override { return errors::New("not connected"); }
    bool LoginValid() const override { return false; }
    ConnState GetState() const override { return ConnState::kShutdown; }
    Error Close() override { return {}; }
};

RPCClientFactory orNoProxy(RPCClientFactory f) {
    if (f) return f;
    return [](const std::string&) -> std::shared_ptr<RPCClient> { return std::make_shared<NoProxy>(); };
}

}  // namespace

User::User(Data data, std::string grpcServer, const Options& options)
    : data_(std::move(data)),
      grpcServer_(std::move(grpcServer)),
      clock_(options.clock),
      rpcClients_(orNoProxy(options.rpcClients)),
      lastSeen_(clock_->Now()),
      deviceList_(options.deviceLists) {}

std::shared_ptr<User> NewUser(Data data, std::string grpcServer, const Options& options) {
    return std::make_shared<User>(std::move(data), std::move(grpcServer), options);
}

void User::SetLastSeen() {
    const auto now = clock_->Now();
    std::unique_lock lock(lastSeenMux_);
    lastSeen_ = now;
}

bool User::IsExpired() {
    eventmodel::zone::Reading last;
    {
        std::shared_lock lock(lastSeenMux_);
        last = lastSeen_;
    }
    if (last.Until(clock_->Now()) < kUserExpiry) return false;
    if (deviceList_.HasStreams()) {
        SetLastSeen();
        return false;
    }
    return true;
}

Result<std::shared_ptr<RPCClient>> User::GetRPCConn() {
    std::lock_guard lock(rpcConnMux_);
    if (destroyed_) return std::unexpected(errors::New("user was destroyed, do not re-use"));
    if (rpcConn_ && rpcConn_->GetState() == ConnState::kReady) {
        if (rpcConn_->LoginValid()) return rpcConn_;
        if (!rpcConn_->Login(kRPCConnLimit, data_.CustMD5)) return rpcConn_;
    }
    closeRPCConnLocked();

    // Dialling and logging in share one limit.
    const auto deadline = clock_->Now().steady + kRPCConnLimit;
    const auto left = [&] { return std::max(deadline - clock_->Now().steady, std::chrono::nanoseconds::zero()); };
    auto conn = rpcClients_(grpcServer_);
    if (auto err = conn->Dial(left())) {
        (void)conn->Close();
        return std::unexpected(errors::WithMsg(err, "error opening rpc connection"));
    }
    if (auto err = conn->Login(left(), data_.CustMD5)) {
        (void)conn->Close();
        return std::unexpected(errors::WithMsg(err, "rpc authentification failed"));
    }
    rpcConn_ = conn;
    return conn;
}

void User::closeRPCConnLocked() {
    if (!rpcConn_) return;
    if (auto err = rpcConn_->Close())
        ::lib::log::Error().Customer(data_.UserID).Err(err, "error closing gRPC connection");
    rpcConn_.reset();
}

void User::CloseRPCConn() {
    std::lock_guard lock(rpcConnMux_);
    closeRPCConnLocked();
}

void User::Close() {
    {
        std::lock_guard lock(rpcConnMux_);
        destroyed_ = true;
    }
    deviceList_.Close();
    CloseRPCConn();
}

// ---- the users list ----

List::List(std::string grpcServer, Options options) : grpcServer_(std::move(grpcServer)), options_(std::move(options)) {
    if (options_.sweepInterval > std::chrono::nanoseconds::zero()) {
        intRemoveExpiration_ =
            ::lib::helpers::dofrequently::NewDoFrequently([this] { RemoveExpired(); }, options_.sweepInterval);
    }
}

List::~List() {
    if (intRemoveExpiration_) intRemoveExpiration_->ShutDown(true);
    std::unique_lock lock(itemsMux_);
    for (auto& [id, user] : items_) user->Close();
    items_.clear();
}

bool List::AddUsers(std::span<const Data> users) {
    std::unique_lock lock(itemsMux_);
    bool added = false;
    for (const Data& d : users) {
        if (auto it = items_.find(d.UserID); it != items_.end()) {
            it->second->SetLastSeen();
            continue;
        }
        items_.emplace(d.UserID, NewUser(d, grpcServer_, options_));
        added = true;
    }
    return added;
}

std::vector<std::shared_ptr<User>> List::GetUsers() const {
    std::shared_lock lock(itemsMux_);
    std::vector<std::shared_ptr<User>> out;
    out.reserve(items_.size());
    for (const auto& [id, user] : items_) out.push_back(user);
    return out;
}

std::shared_ptr<User> List::GetUser(std::int64_t userID) const {
    std::shared_lock lock(itemsMux_);
    auto it = items_.find(userID);
    return it == items_.end() ? nullptr : it->second;
}

std::size_t List::Count() const {
    std::shared_lock lock(itemsMux_);
    return items_.size();
}

std::size_t List::DeviceCount() const {
    std::shared_lock lock(itemsMux_);
    std::size_t n = 0;
    for (const auto& [id, user] : items_) n += user->DeviceList().Count();
    return n;
}

void List::RemoveExpired() {
    {
        std::shared_lock lock(itemsMux_);
        bool any = false;
        for (const auto& [id, user] : items_) {
            if (user->IsExpired()) {
                any = true;
                break;
            }
        }
        if (!any) return;
    }
    std::unique_lock lock(itemsMux_);
    for (auto it = items_.begin(); it != items_.end();) {
        // Asked again under the write lock: a lookup or a stream may have renewed the user meanwhile.
        if (it->second->IsExpired()) {
            it->second->Close();
            it = items_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace timing::devices::users
