#include "timing/pkg/events/event/exporters/exporter/types/serial/serial.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace timing::events::event::exporters::exporter::types::serial {

namespace errors = ::lib::log::errors;

namespace {

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto at = s.find(sep);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

// A decimal whole number as Go's Atoi reads it: an optional sign, then digits only.
bool atoi(std::string_view s, int& out) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

Result<PortSetting> ParseConnString(std::string_view connStr) {
    const auto parts = split(connStr, ',');
    if (parts.size() < 5) return std::unexpected(errors::Errorf("connection string is too short: %s", connStr));
    PortSetting out{std::string(parts[0]), {}};
    if (!atoi(parts[1], out.mode.BaudRate)) return std::unexpected(errors::Errorf("invalid baud rate: %s", parts[1]));
    using serialio::Parity;
    if (parts[2] == "n") {
        out.mode.Parity = Parity::None;
    } else if (parts[2] == "o") {
        out.mode.Parity = Parity::Odd;
    } else if (parts[2] == "e") {
        out.mode.Parity = Parity::Even;
    } else if (parts[2] == "m") {
        out.mode.Parity = Parity::Mark;
    } else if (parts[2] == "s") {
        out.mode.Parity = Parity::Space;
    } else {
        return std::unexpected(errors::Errorf("unknown parity bit: %s", parts[2]));
    }
    if (!atoi(parts[3], out.mode.DataBits)) return std::unexpected(errors::Errorf("invalid data bits: %s", parts[3]));
    using serialio::StopBits;
    if (parts[4] == "1") {
        out.mode.StopBits = StopBits::One;
    } else if (parts[4] == "2") {
        out.mode.StopBits = StopBits::Two;
    } else if (parts[4] == "5") {
        out.mode.StopBits = StopBits::OnePointFive;
    } else {
        return std::unexpected(errors::Errorf("invalid stop bits: %s", parts[4]));
    }
    return out;
}

Error API::CheckConn() {
    if (connected_) return {};
    std::lock_guard lock(connMutex_);
    if (connected_) return {};
    auto setting = ParseConnString(connStr_);
    if (!setting) return setting.error();
    auto port = serialio::Open(setting->port, setting->mode);
    if (!port) return port.error();
    conn_ = std::move(*port);
    connected_ = true;
    return {};
}

Result<std::string> API::Send(const ExporterMessage& message) {
    if (auto err = CheckConn()) return std::unexpected(err);
    std::unique_lock lock(connMutex_);
    if (!conn_) return std::unexpected(errors::New("serial port closed"));
    // The lock keeps the message in one piece on a shared port, also when the port takes it in parts.
    std::string_view rest = message.Data.Data;
    while (!rest.empty()) {
        auto n = conn_->Write(rest);
        if (!n || *n == 0) {
            Error err = errors::Wrap(n ? errors::New("serial write wrote nothing") : n.error());
            conn_->Close();
            conn_.reset();
            connected_ = false;
            return std::unexpected(err);
        }
        rest.remove_prefix(std::min(*n, rest.size()));
    }
    return message.Data.Data;
}

Error API::Close() {
    std::lock_guard lock(connMutex_);
    connected_ = false;
    if (!conn_) return {};
    auto err = conn_->Close();
    conn_.reset();
    return err;
}

Result<std::shared_ptr<API>> New(std::string connStr) {
    auto api = std::make_shared<API>(std::move(connStr));
    if (auto err = api->CheckConn()) return std::unexpected(err);
    return api;
}

}  // namespace timing::events::event::exporters::exporter::types::serial
