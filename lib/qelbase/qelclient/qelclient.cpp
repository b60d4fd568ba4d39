#include "lib/qelbase/qelclient/qelclient.h"

#include "lib/qelbase/qelclient/internal/methods.h"

namespace lib::qelbase::qelclient {

std::shared_ptr<QELClient> NewQELClient(std::shared_ptr<const cache::Clock> clock) {
    return std::shared_ptr<QELClient>(new QELClient(std::move(clock)));
}

// In the order of the construction: the connection, the cache (its sweep starts), then the sub-APIs
// made once.
QELClient::QELClient(std::shared_ptr<const cache::Clock> clock)
    : cache_(cache::NewCache(counters_, clock)),
      backup_(*this),
      bibRanges_(*this),
      chipFile_(*this),
      contests_(*this, cache_),
      customFields_(*this, cache_),
      file_(*this, clock),
      forwarding_(*this),
      participants_(*this),
      settings_(*this, cache_),
      splits_(*this, cache_),
      synchronization_(*this, clock),
      triggers_(std::make_shared<triggers::Triggers>(*this, cache_, clock)),
      groupTimes_(*this, cache_) {}

QELClient::~QELClient() { (void)Close(); }

errors::Result<std::string> QELClient::ServerID() { return internal::ReadText(ExecCommand2(1, 22, {}, {})); }

errors::Error QELClient::Close() {
    closed_ = true;
    cache_->Close();
    triggers_->Close();
    return QELConn::Close();
}

namespace {
errors::Error closedError() { return errors::New("client closed"); }
}  // namespace

errors::Error QELClient::closedAfter(errors::Error connectErr) {
    // A Close that came while connecting: the new connection goes too.
    if (connectErr || !closed_) return connectErr;
    (void)QELConn::Close();
    return closedError();
}

errors::Error QELClient::Connect(const std::string& host, int port, int fallback) {
    if (closed_) return closedError();
    return closedAfter(QELConn::Connect(host, port, fallback));
}

errors::Error QELClient::ConnectTLS(const std::string& host, int port) {
    if (closed_) return closedError();
    return closedAfter(QELConn::ConnectTLS(host, port));
}

errors::Result<QELClient::Started> QELClient::StartConnectOpen(const std::string& path) {
    if (closed_) return std::unexpected(closedError());
    auto r = QELConn::StartConnectOpen(path);
    if (auto err = closedAfter(r ? errors::Error{} : r.error())) return std::unexpected(err);
    return r;
}

errors::Result<QELClient::Started> QELClient::StartConnectNew(const std::string& path, bool replace) {
    if (closed_) return std::unexpected(closedError());
    auto r = QELConn::StartConnectNew(path, replace);
    if (auto err = closedAfter(r ? errors::Error{} : r.error())) return std::unexpected(err);
    return r;
}

}  // namespace lib::qelbase::qelclient
