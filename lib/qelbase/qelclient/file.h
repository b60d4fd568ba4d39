// file: the File, Synchronization and Logging sub-APIs of the typed client: the event file's owner,
// copy and download, the server's clock, the decoder clock and expression checks ("file/…"), the
// checked-out state of the event and its log. Owner, log, checked-out state and the copy are served by
// the online event server only; the local one answers "command unknown" (-404), which the owner reads
// as 0. Errors of the connection come back unchanged.
//
//   auto now = client->File().ServerTimeCached();            // asks at most every 10 s / 60 s
//   auto body = client->File().GetFile(true, false, "x.qel");  // inflated in memory
//   bool out = client->Synchronization().IsCheckedOut().value_or(false);  // kept for 10 s
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/decimal/decimal.h"
#include "eventmodel/zone/zone.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/cache/clock.h"
#include "lib/qelbase/qelclient/subapis.h"

namespace lib::qelbase::qelclient {

class File final : public SubAPI {
public:
    static constexpr auto kServerTimeKept = std::chrono::seconds(60);         // while the counter stands
    static constexpr auto kServerTimeKeptChanged = std::chrono::seconds(10);  // once it moved

    File(lib::qelbase::qelconn::QELConn& qel, std::shared_ptr<const cache::Clock> clock)
        : SubAPI(qel), clock_(std::move(clock)) {}

    // Returns the ID of the file's owner ("file/owner"), asked once per client; "command unknown"
    // counts as 0.
    lib::log::errors::Result<std::int64_t> UserID();
    // Copies the event file on the server (job 1/6); returns the number it answers.
    lib::log::errors::Result<std::int64_t> Copy();
    // Returns the file's bytes (job 1/7): raw, the answer as it comes; zipped, the answer inflated in
    // memory ("unzip failed: …"); else decoded from base64 while it is read.
    lib::log::errors::Result<std::shared_ptr<lib::qelbase::job::ByteSource>> GetFile(bool zipped, bool raw,
                                                                                     std::string_view name);
    // Returns the server's clock ("file/servertime", read as local time), moved on by half the part of
    // the round trip the job did not wait on the server.
    lib::log::errors::Result<eventmodel::zone::Time> ServerTime();
    // Returns the last ServerTime moved on by the time since, asking again once it is 60 s old (10 s
    // when the settings counter moved since).
    lib::log::errors::Result<eventmodel::zone::Time> ServerTimeCached();
    // Sets the decoder clock to the time of day ("file/setdecodertime").
    lib::log::errors::Error SetDecoderTime(const eventmodel::decimal::Decimal& time);
    // Returns the server's check of the expression ("file/checkexpression"), with its tree when asked.
    lib::log::errors::Result<std::string> CheckExpression(std::string_view expression, bool returnTree);

private:
    std::shared_ptr<const cache::Clock> clock_;
    std::atomic<std::int32_t> userID_{-1};  // -1 until known
    std::mutex timeMu_;                     // the three below
    std::optional<cache::Clock::TimePoint> lastServerTimeCall_;
    eventmodel::zone::Time lastServerTime_;
    std::int64_t lastServerTimeMID_ = 0;
};

class Synchronization final : public SubAPI {
public:
    static constexpr auto kKept = std::chrono::seconds(10);

    Synchronization(lib::qelbase::qelconn::QELConn& qel, std::shared_ptr<const cache::Clock> clock)
        : SubAPI(qel), clock_(std::move(clock)) {}

    // Returns whether the event is checked out ("synchronization/ischeckedout"), an answer kept for
    // 10 s; failures are not kept.
    lib::log::errors::Result<bool> IsCheckedOut();
    // Checks the event in ("synchronization/setcheckedin"); on success the kept state is dropped.
    lib::log::errors::Error SetCheckedIn();

private:
    std::shared_ptr<const cache::Clock> clock_;
    std::shared_mutex mu_;  // the two below
    std::optional<cache::Clock::TimePoint> cacheTime_;
    bool checkedOut_ = false;
};

class Logging final : public SubAPI {
public:
    using SubAPI::SubAPI;
    // Returns the event's log ("logging/get"), split at every CR LF.
    lib::log::errors::Result<std::vector<std::string>> Get();
};

}  // namespace lib::qelbase::qelclient
