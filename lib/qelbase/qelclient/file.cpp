#include "lib/qelbase/qelclient/file.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/helpers/text.h"
#include "lib/qelbase/qelclient/base64source.h"
#include "lib/qelbase/qelclient/internal/methods.h"

namespace lib::qelbase::qelclient {

namespace errors = lib::log::errors;
namespace zone = eventmodel::zone;
using lib::qelbase::job::ByteSource;

namespace {

constexpr std::int64_t kFileJobs = 1;
constexpr std::int64_t kCopyFile = 6;
constexpr std::int64_t kGetFile = 7;

// Returns the zlib stream inflated.
errors::Result<std::string> inflateAll(std::string_view in) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return std::unexpected(errors::New("unzip failed: zlib could not start"));
    std::string out;
    std::size_t fed = 0;
    int rc = Z_OK;
    for (;;) {
        if (zs.avail_in == 0 && fed < in.size()) {
            const std::size_t piece = std::min<std::size_t>(in.size() - fed, std::size_t(1) << 30);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + fed));
            zs.avail_in = static_cast<uInt>(piece);
            fed += piece;
        }
        const std::size_t have = out.size();
        out.resize(have + std::min<std::size_t>(std::max<std::size_t>(65536, have), std::size_t(1) << 30));
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + have);
        zs.avail_out = static_cast<uInt>(out.size() - have);
        rc = inflate(&zs, Z_NO_FLUSH);
        out.resize(out.size() - zs.avail_out);
        if (rc == Z_STREAM_END) break;
        if (rc == Z_BUF_ERROR && zs.avail_in == 0 && fed == in.size()) break;  // the data ends before the stream
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    }
    std::string cause = zs.msg ? zs.msg : "";
    inflateEnd(&zs);
    if (rc == Z_STREAM_END) return out;
    if (cause.empty()) cause = rc == Z_BUF_ERROR ? "unexpected end of data" : "invalid data";
    return std::unexpected(errors::New("unzip failed: " + cause));
}

// Returns the "yyyy-mm-dd hh:mm:ss.cc" text read as a wall clock of the local zone.
errors::Result<zone::Time> parseServerTime(std::string_view text) {
    constexpr std::string_view kForm = "dddd-dd-dd dd:dd:dd.dd";
    bool ok = text.size() == kForm.size();
    for (std::size_t i = 0; ok && i < kForm.size(); ++i) {
        ok = kForm[i] == 'd' ? text[i] >= '0' && text[i] <= '9' : text[i] == kForm[i];
    }
    const auto num = [&](std::size_t at, std::size_t len) {
        int n = 0;
        for (std::size_t i = at; i < at + len; ++i) n = n * 10 + (text[i] - '0');
        return n;
    };
    if (ok) {
        const zone::CivilTime c{
            num(0, 4), num(5, 2), num(8, 2), num(11, 2), num(14, 2), num(17, 2), num(20, 2) * 10'000'000};
        ok = c.month >= 1 && c.month <= 12 && c.day >= 1 && c.day <= zone::DaysIn(c.year, c.month) && c.hour < 24 &&
             c.minute < 60 && c.second < 60;
        if (ok) return zone::Time::FromCivil(c, zone::Location::Local());
    }
    return std::unexpected(
        errors::New("cannot parse \"" + std::string(text) + "\" as a time of the form yyyy-mm-dd hh:mm:ss.cc"));
}

}  // namespace

errors::Result<std::int64_t> File::UserID() {
    if (const std::int32_t known = userID_.load(); known >= 0) return known;
    auto a = qel_->Exec("file/owner", {});
    // The local event server knows no owners.
    errors::Result<std::int64_t> id =
        a.Err && errors::No(a.Err) == -404 ? errors::Result<std::int64_t>(0) : internal::ReadInt(std::move(a));
    if (!id) return std::unexpected(id.error());
    if (*id < 0 || *id > std::numeric_limits<std::int32_t>::max()) {
        return std::unexpected(errors::New("owner ID out of range: " + std::to_string(*id)));
    }
    userID_.store(static_cast<std::int32_t>(*id));
    return *id;
}

errors::Result<std::int64_t> File::Copy() {
    auto text = internal::ReadText(qel_->ExecCommand2(kFileJobs, kCopyFile, {}, {}));
    if (!text) return std::unexpected(text.error());
    auto n = internal::ParseInt(*text);
    if (!n) return std::unexpected(errors::New("unexpected response copying file: " + *text + ": " + n.error().Text()));
    return n;
}

errors::Result<std::shared_ptr<ByteSource>> File::GetFile(bool zipped, bool raw, std::string_view name) {
    auto a = qel_->ExecCommand2(kFileJobs, kGetFile, {zipped ? "2" : "0", std::string(name)}, {});
    if (a.Err) return std::unexpected(a.Err);
    if (raw) return a.Body ? a.Body : std::make_shared<lib::qelbase::job::StringSource>(std::string());
    if (!zipped) return std::shared_ptr<ByteSource>(std::make_shared<Base64Source>(std::move(a.Body)));
    auto packed = internal::ReadText(std::move(a));
    if (!packed) return std::unexpected(packed.error());
    auto bytes = inflateAll(*packed);
    if (!bytes) return std::unexpected(bytes.error());
    return std::shared_ptr<ByteSource>(std::make_shared<lib::qelbase::job::StringSource>(std::move(*bytes)));
}

errors::Result<zone::Time> File::ServerTime() {
    const auto start = clock_->Now();
    auto answer = qel_->ExecHTTP("file/servertime", {});
    if (!answer) return std::unexpected(answer.error());
    std::string text;
    if (answer->Data) {
        auto all = lib::qelbase::job::ReadAll(*answer->Data);
        if (!all) return std::unexpected(errors::Wrap(all.error()));
        text = std::move(*all);
    }
    const auto roundTrip = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->Now() - start);
    auto parsed = parseServerTime(text);
    if (!parsed) return std::unexpected(parsed.error());
    // The server read its clock when the job started, half of the time the answer spent on the way
    // (round trip less the wait on the server) before it arrived.
    // A waiting time no server can give (not finite, negative, beyond a day) counts as none.
    const double w = answer->WaitingTime;
    const double waitedSeconds = std::isfinite(w) && w >= 0 && w <= 86400 ? w : 0;
    const auto waited = std::chrono::milliseconds(std::llround(waitedSeconds * 1000));
    const zone::Time result = parsed->Add((roundTrip - std::chrono::nanoseconds(waited)) / 2);
    const std::int64_t mid = qel_->ModJobIDSettings();
    std::lock_guard l(timeMu_);
    lastServerTimeCall_ = clock_->Now();
    lastServerTime_ = result;
    lastServerTimeMID_ = mid;
    return result;
}

errors::Result<zone::Time> File::ServerTimeCached() {
    const std::int64_t mid = qel_->ModJobIDSettings();
    {
        std::lock_guard l(timeMu_);
        if (lastServerTimeCall_) {
            const auto since = clock_->Now() - *lastServerTimeCall_;
            if (since < (mid == lastServerTimeMID_ ? kServerTimeKept : kServerTimeKeptChanged)) {
                return lastServerTime_.Add(std::chrono::duration_cast<std::chrono::nanoseconds>(since));
            }
        }
    }
    return ServerTime();
}

errors::Error File::SetDecoderTime(const eventmodel::decimal::Decimal& time) {
    return internal::Done(qel_->Exec("file/setdecodertime?time=" + time.ToString(), {}));
}

errors::Result<std::string> File::CheckExpression(std::string_view expression, bool returnTree) {
    return internal::ReadText(qel_->Exec("file/checkexpression?expression=" + lib::helpers::QueryEscape(expression) +
                                             (returnTree ? "&returntree=1" : "&returntree=0"),
                                         {}));
}

errors::Result<bool> Synchronization::IsCheckedOut() {
    {
        std::shared_lock l(mu_);
        if (cacheTime_ && clock_->Now() - *cacheTime_ < kKept) return checkedOut_;
    }
    auto out = internal::ReadBool(qel_->Exec("synchronization/ischeckedout", {}));
    if (!out) return std::unexpected(out.error());
    std::unique_lock l(mu_);
    cacheTime_ = clock_->Now();
    checkedOut_ = *out;
    return *out;
}

errors::Error Synchronization::SetCheckedIn() {
    if (auto err = internal::Done(qel_->Exec("synchronization/setcheckedin", {}))) return err;
    std::unique_lock l(mu_);
    cacheTime_.reset();
    return {};
}

errors::Result<std::vector<std::string>> Logging::Get() {
    auto text = internal::ReadText(qel_->Exec("logging/get", {}));
    if (!text) return std::unexpected(text.error());
    std::vector<std::string> lines;
    for (const auto line : internal::SplitCRLF(*text)) lines.emplace_back(line);
    return lines;
}

}  // namespace lib::qelbase::qelclient
