#include "lib/qelbase/qelclient/forwarding.h"

#include "lib/helpers/text.h"
#include "lib/qelbase/qelclient/internal/methods.h"

namespace lib::qelbase::qelclient {

namespace errors = lib::log::errors;
using lib::helpers::QueryEscape;

namespace {

// Returns the answer of the path, with the token as this job's own authorization.
lib::qelbase::qelconn::Answer execWithToken(lib::qelbase::qelconn::QELConn& qel, std::string path, const Token& token) {
    const std::string authorization = token.TokenType + " " + token.AccessToken;
    return qel.ExecCommand2(21, 1, {std::move(path), "1"}, {}, authorization);
}

errors::Result<eventmodel::ForwardingInfo> forwardingInfo(lib::qelbase::qelconn::QELConn& qel, std::string_view path) {
    return internal::ReadRecord<eventmodel::ForwardingInfo>(qel.Exec(path, {}));
}

}  // namespace

errors::Error Forwarding::Start(std::string_view hostName, std::int64_t eventID, const Token& token) {
    const std::string path =
        "forwarding/start?hostname=" + QueryEscape(hostName) + "&eventid=" + std::to_string(eventID);
    if (auto err = internal::Done(execWithToken(*qel_, path, token))) return err;
    std::lock_guard l(mu_);
    isStarted_ = true;
    lastToken_ = token;
    return {};
}

errors::Error Forwarding::Stop() {
    if (auto err = internal::Done(qel_->Exec("forwarding/stop", {}))) return err;
    std::lock_guard l(mu_);
    isStarted_ = false;
    return {};
}

bool Forwarding::IsStarted() {
    std::lock_guard l(mu_);
    return isStarted_;
}

errors::Result<bool> Forwarding::Active() { return internal::ReadBool(qel_->Exec("forwarding/active", {})); }

errors::Result<eventmodel::ForwardingInfo> Forwarding::Info() { return forwardingInfo(*qel_, "forwarding/info"); }

errors::Error Forwarding::Restart(const Token& token) {
    {
        std::lock_guard l(mu_);
        lastRestart_ = std::chrono::system_clock::now();
        lastToken_ = token;
    }
    return internal::Done(execWithToken(*qel_, "forwarding/restart", token));
}

WallTime Forwarding::LastRestart() {
    std::lock_guard l(mu_);
    return lastRestart_;
}

Token Forwarding::LastToken() {
    std::lock_guard l(mu_);
    return lastToken_;
}

errors::Error Backup::Start(std::string_view hostName, std::string_view fileName) {
    const std::string path = "backup/start?hostname=" + QueryEscape(hostName) + "&filename=" + QueryEscape(fileName);
    if (auto err = internal::Done(qel_->Exec(path, {}))) return err;
    std::lock_guard l(mu_);
    isStarted_ = true;
    return {};
}

errors::Error Backup::Stop() {
    if (auto err = internal::Done(qel_->Exec("backup/stop", {}))) return err;
    std::lock_guard l(mu_);
    isStarted_ = false;
    return {};
}

bool Backup::IsStarted() {
    std::lock_guard l(mu_);
    return isStarted_;
}

errors::Result<bool> Backup::Active() { return internal::ReadBool(qel_->Exec("backup/active", {})); }

errors::Result<eventmodel::ForwardingInfo> Backup::Info() { return forwardingInfo(*qel_, "backup/info"); }

errors::Error Backup::Restart() {
    {
        std::lock_guard l(mu_);
        lastRestart_ = std::chrono::system_clock::now();
    }
    return internal::Done(qel_->Exec("backup/restart", {}));
}

WallTime Backup::LastRestart() {
    std::lock_guard l(mu_);
    return lastRestart_;
}

}  // namespace lib::qelbase::qelclient
