#include "timing/pkg/devices/types/decoder/internal/internal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "lib/gofmt/gofmt.h"
#include "lib/log/log.h"

namespace timing::devices::types::decoder::internal {

namespace errors = ::lib::log::errors;

namespace {

Error numError(std::string_view func, std::string_view s, bool range) {
    return errors::New(fmt::format("strconv.{}: parsing {}: {}", func, lib::gofmt::Quote(s),
                                   range ? "value out of range" : "invalid syntax"));
}

// Reads a float as Go's strconv.ParseFloat does for decimal texts: an optional sign, then digits with
// an optional point and exponent, or "inf"/"infinity"/"nan" in any case.
template <class F>
Result<F> readFloat(std::string_view s) {
    std::string_view t = s;
    bool neg = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        neg = t[0] == '-';
        t.remove_prefix(1);
    }
    // from_chars reads no sign of its own here, and no "0x" form: both would be a second sign or a
    // syntax the decoder never sends.
    if (t.empty() || t[0] == '+' || t[0] == '-') return std::unexpected(numError("ParseFloat", s, false));
    F v{};
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    if (end != t.data() + t.size()) return std::unexpected(numError("ParseFloat", s, false));
    if (ec == std::errc::result_out_of_range) {
        // Go answers ±Inf for too large values and the rounded value for too small ones; both are errors.
        return std::unexpected(numError("ParseFloat", s, true));
    }
    if (ec != std::errc()) return std::unexpected(numError("ParseFloat", s, false));
    return neg ? -v : v;
}

enum class IntRead { kOK, kSyntax, kRange };

// Reads as Go's strconv.Atoi: an optional sign, then decimal digits only.
IntRead scanInt(std::string_view s, std::int64_t& out) {
    std::string_view t = s;
    bool neg = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        neg = t[0] == '-';
        t.remove_prefix(1);
    }
    if (t.empty() || t[0] == '+' || t[0] == '-') return IntRead::kSyntax;
    std::uint64_t u = 0;
    if (t.size() <= 18) {
        // Nearly every field: too short to overflow, read without the general conversion.
        for (const char c : t) {
            if (c < '0' || c > '9') return IntRead::kSyntax;
            u = u * 10 + static_cast<std::uint64_t>(c - '0');
        }
        out = neg ? static_cast<std::int64_t>(0 - u) : static_cast<std::int64_t>(u);
        return IntRead::kOK;
    }
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), u, 10);
    if (end != t.data() + t.size() || (ec != std::errc() && ec != std::errc::result_out_of_range))
        return IntRead::kSyntax;
    const std::uint64_t limit = neg ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
    if (ec == std::errc::result_out_of_range || u > limit) return IntRead::kRange;
    out = neg ? static_cast<std::int64_t>(0 - u) : static_cast<std::int64_t>(u);
    return IntRead::kOK;
}

Result<std::int64_t> readInt(std::string_view func, std::string_view s) {
    std::int64_t v = 0;
    const IntRead r = scanInt(s, v);
    if (r != IntRead::kOK) return std::unexpected(numError(func, s, r == IntRead::kRange));
    return v;
}

void logFailure(const Error& err, std::string_view s) { lib::log::Error().Err(err, std::string(s)); }

}  // namespace

Result<float> parseFloatErr(std::string_view s) {
    if (s.empty()) return 0.0f;
    auto v = readFloat<float>(s);
    if (!v) return std::unexpected(errors::WithMsgf(v.error(), "error parsing string '%s'", std::string(s)));
    return std::isnan(*v) ? 0.0f : *v;
}

float parseFloat(std::string_view s) {
    auto v = parseFloatErr(s);
    if (!v) {
        logFailure(v.error(), s);
        return 0;
    }
    return *v;
}

double parseFloat64(std::string_view s) {
    if (s.empty()) return 0;
    auto v = readFloat<double>(s);
    if (!v) {
        logFailure(v.error(), s);
        return 0;
    }
    return std::isnan(*v) ? 0.0 : *v;
}

std::int64_t parseIntGeneral(std::string_view s) {
    if (s.empty()) return 0;
    std::int64_t fast = 0;
    if (scanInt(s, fast) == IntRead::kOK) return fast;  // the error and its stack only on failure
    auto v = readInt("Atoi", s);
    if (!v) {
        logFailure(v.error(), s);
        return 0;
    }
    return *v;
}

std::uint32_t parseUInt32(std::string_view s) {
    if (s.empty()) return 0;
    std::uint32_t u = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), u, 10);
    if (end != s.data() + s.size() || (ec != std::errc() && ec != std::errc::result_out_of_range) || s[0] == '-' ||
        s[0] == '+') {
        logFailure(numError("ParseUint", s, false), s);
        return 0;
    }
    if (ec == std::errc::result_out_of_range) {
        logFailure(numError("ParseUint", s, true), s);
        return 0;
    }
    return u;
}

Result<std::int64_t> atoi(std::string_view s) { return readInt("Atoi", s); }

std::optional<std::int64_t> tryInt(std::string_view s) {
    std::int64_t v = 0;
    if (scanInt(s, v) != IntRead::kOK) return std::nullopt;
    return v;
}

bool answers(std::string_view command, std::string_view line) {
    // GETCONFIG names section and key: BOXNAME, CUSTNO and TIMEZONE answers differ only there.
    const auto fieldsOf = [](std::string_view text, std::size_t n) {
        std::size_t at = 0;
        for (std::size_t i = 0; i < n; ++i) {
            at = text.find(';', at);
            if (at == std::string_view::npos) return text;
            if (i + 1 < n) ++at;
        }
        return text.substr(0, at);
    };
    const auto same = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
               });
    };
    const std::string_view word = fieldsOf(command, 1);
    if (word.empty()) return false;
    const std::size_t n = same(word, "GETCONFIG") ? 3 : 1;
    const std::string_view want = fieldsOf(command, n);
    const std::string_view got = fieldsOf(line, n);
    return same(want, got) && (got.size() == line.size() || line[got.size()] == ';');
}

std::vector<std::string_view> splitFields(std::string_view line, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = line.find(sep, start);
        if (at == std::string_view::npos) {
            out.push_back(line.substr(start));
            return out;
        }
        out.push_back(line.substr(start, at - start));
        start = at + 1;
    }
}

// ---- LineConn ----

namespace {

int msUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    return left.count() > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                          : static_cast<int>(left.count());
}

}  // namespace

Result<std::shared_ptr<LineConn>> LineConn::Dial(const std::string& host, int port, std::chrono::nanoseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const std::string where =
        (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res); rc != 0) {
        return std::unexpected(errors::New(fmt::format("dial tcp {}: lookup {}: {}", where, host, ::gai_strerror(rc))));
    }
    Error last = errors::New(fmt::format("dial tcp {}: no address", where));
    for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            last = errors::FromErrno(errno, "dial tcp " + where);
            continue;
        }
        int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int n;
            do {
                n = ::poll(&p, 1, msUntil(deadline));
            } while (n < 0 && errno == EINTR);
            if (n == 0) {
                ::close(fd);
                last = errors::New(fmt::format("dial tcp {}: i/o timeout", where));
                break;  // the limit is for the whole dial
            }
            int soErr = 0;
            socklen_t len = sizeof soErr;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
            rc = soErr == 0 ? 0 : -1;
            errno = soErr;
        }
        if (rc != 0) {
            last = errors::FromErrno(errno, "dial tcp " + where);
            ::close(fd);
            continue;
        }
        ::freeaddrinfo(res);
        return std::shared_ptr<LineConn>(new LineConn(fd));
    }
    ::freeaddrinfo(res);
    return std::unexpected(last);
}

LineConn::~LineConn() { ::close(fd_); }

Error LineConn::Write(std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            const int left = msUntil(deadline);
            if (left == 0 || ::poll(&p, 1, left) == 0) return errors::New("write tcp: i/o timeout");
            continue;
        }
        return errors::FromErrno(errno, "write tcp");
    }
    return {};
}

Result<std::string> LineConn::ReadLine(std::size_t maxLine) {
    for (;;) {
        const std::size_t nl = buf_.find('\n', start_);
        if (nl != std::string::npos && nl - start_ < maxLine) {
            std::size_t end = nl;
            if (end > start_ && buf_[end - 1] == '\r') --end;
            std::string line = buf_.substr(start_, end - start_);
            start_ = nl + 1;
            if (start_ == buf_.size()) {
                buf_.clear();
                start_ = 0;
            }
            return line;
        }
        if (buf_.size() - start_ >= maxLine) return std::unexpected(errors::New("decoder line too long"));
        if (start_ > 0) {
            buf_.erase(0, start_);
            start_ = 0;
        }
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errors::FromErrno(errno, "read tcp"));
        }
        // Straight into the buffer, as much as has arrived: a burst of pushed lines is read in a few
        // calls and handed on in as few batches.
        constexpr std::size_t kChunk = 65536;
        const std::size_t had = buf_.size();
        ssize_t n = 0;
        buf_.resize_and_overwrite(had + kChunk, [&](char* p, std::size_t) {
            n = ::recv(fd_, p + had, kChunk, 0);
            return had + (n > 0 ? static_cast<std::size_t>(n) : 0);
        });
        if (n == 0) return std::unexpected(errors::Foreign("EOF"));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return std::unexpected(errors::FromErrno(errno, "read tcp"));
        }
    }
}

void LineConn::Shutdown() { ::shutdown(fd_, SHUT_RDWR); }

bool LineConn::IsEOF(const Error& err) { return err && err.Text() == "EOF"; }

// ---- Rendezvous ----

bool Rendezvous::Offer(std::string& line, std::uint64_t tag, std::chrono::nanoseconds wait) {
    std::unique_lock lock(mu_);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    if (!cv_.wait_until(lock, deadline, [&] { return !offered_.has_value() || abandoned_ >= tag; }) ||
        abandoned_ >= tag) {
        return false;
    }
    offered_ = std::move(line);
    offeredTag_ = tag;
    const std::uint64_t seq = ++offerSeq_;
    cv_.notify_all();
    // The taker of this tag waiting now checks offered_ under the lock before it leaves, even on its
    // deadline: the line is as good as taken, and the reader goes back to reading at once.
    if (waitingTag_ == tag) return true;
    if (cv_.wait_until(lock, deadline, [&] { return takenSeq_ >= seq || rejectedSeq_ >= seq || abandoned_ >= tag; }) &&
        (takenSeq_ >= seq || rejectedSeq_ >= seq)) {
        if (takenSeq_ >= seq) return true;
        line = std::move(rejected_);
        return false;
    }
    if (offerSeq_ == seq && offered_) {
        line = std::move(*offered_);
        offered_.reset();
    }
    cv_.notify_all();
    return false;
}

std::optional<std::string> Rendezvous::Take(std::chrono::steady_clock::time_point deadline, const LineConn& conn,
                                            std::uint64_t tag) {
    std::unique_lock lock(mu_);
    waitingTag_ = tag;
    for (;;) {
        const bool woke = cv_.wait_until(lock, deadline, [&] { return offered_.has_value() || conn.Ended(); });
        if (offered_ && offeredTag_ != tag) {
            // Matched to a command that gave up before this one began: not this command's answer.
            rejected_ = std::move(*offered_);
            offered_.reset();
            rejectedSeq_ = offerSeq_;
            cv_.notify_all();
            continue;
        }
        waitingTag_ = 0;
        if (!woke || !offered_) return std::nullopt;
        std::string line = std::move(*offered_);
        offered_.reset();
        takenSeq_ = offerSeq_;
        cv_.notify_all();
        return line;
    }
}

void Rendezvous::Discard() {
    std::lock_guard lock(mu_);
    if (offered_) {
        offered_.reset();
        takenSeq_ = offerSeq_;
        cv_.notify_all();
    }
}

void Rendezvous::Abandon(std::uint64_t tag) {
    std::lock_guard lock(mu_);
    abandoned_ = tag;
    cv_.notify_all();
}

void Rendezvous::Wake() {
    std::lock_guard lock(mu_);
    cv_.notify_all();
}

}  // namespace timing::devices::types::decoder::internal
