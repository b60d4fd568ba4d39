#include <algorithm>

#include "lib/log/log.h"
#include "magiconn/internal/scan.h"
#include "magiconn/magiconn.h"

namespace magiconn {

namespace {

constexpr std::string_view kSpace = " \t\n\v\f\r";

std::string_view trimSpace(std::string_view s) {
    const auto b = s.find_first_not_of(kSpace);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

// "[65 66 13]": the bytes as decimal numbers.
std::string byteList(std::string_view s) {
    std::string out = "[";
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i) out += ' ';
        out += std::to_string(int(static_cast<unsigned char>(s[i])));
    }
    return out + "]";
}

}  // namespace

SplitFunc GetScanLines(std::string term, bool crFlag, bool eofLine) {
    return [term = std::move(term), crFlag, eofLine](std::string_view data, bool atEOF) -> Split {
        if (atEOF && data.empty()) return {};
        if (const auto i = data.find(term); i != std::string_view::npos) {
            return {i + term.size(), data.substr(0, i + term.size())};
        }
        if (crFlag) {
            if (const auto i = data.find('\r'); i != std::string_view::npos) return {i + 1, data.substr(0, i + 1)};
        }
        if (eofLine && atEOF) return {data.size(), data};
        return {};
    };
}

namespace internal {

errors::Error ReadLines(Conn& r, ReadType readType, std::chrono::nanoseconds timeout, const ScanOptions& options,
                        std::string_view cmd, const LineSink& sink) {
    const bool defaultTerm = options.lineTermRead.empty();
    const SplitFunc split = GetScanLines(defaultTerm ? "\n" : options.lineTermRead, defaultTerm, options.eofLine);
    const bool limited = readType != ReadType::Continuous && timeout > std::chrono::nanoseconds::zero();

    std::string buf;
    std::size_t start = 0;
    bool atEOF = false;
    errors::Error readErr;
    std::string answer;
    auto fail = [&](errors::Error err) {
        return errors::Wrap(std::move(err), errors::Fields{{"category", "magiconn.ReadScan"},
                                                           {"cmd", std::string(cmd)},
                                                           {"commandBytes", byteList(cmd)},
                                                           {"answer", answer},
                                                           {"answerBytes", byteList(answer)}});
    };

    for (;;) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::optional<std::string> raw;
        for (;;) {
            const Split s = split(std::string_view(buf).substr(start), atEOF);
            if (s.line) {
                raw.emplace(*s.line);
                start += s.advance;
                break;
            }
            if (atEOF) break;
            if (start > 0) {
                buf.erase(0, start);
                start = 0;
            }
            if (buf.size() >= kMaxLineLength)
                return fail(errors::Errorf("line longer than %d bytes", int(kMaxLineLength)));
            if (limited) {
                // Wait without reading: a wait given up takes no byte of a later answer.
                const auto left = deadline - std::chrono::steady_clock::now();
                auto ready =
                    left > std::chrono::nanoseconds::zero() ? r.WaitReadable(left) : errors::Result<bool>(false);
                if (!ready) {
                    readErr = ready.error();
                    atEOF = true;
                    continue;
                }
                if (!*ready) return fail(errors::New("timeout on reading"));
            }
            const std::size_t have = buf.size();
            buf.resize(std::min(kMaxLineLength, have + 4096));
            auto n = r.Read(std::span<char>(buf.data() + have, buf.size() - have));
            buf.resize(have + (n ? *n : 0));
            if (!n) {
                readErr = n.error();
                atEOF = true;
            } else if (*n == 0) {
                atEOF = true;
            }
        }
        if (!raw) break;
        const std::string_view trimmed = trimSpace(*raw);
        if (trimmed.empty() && readType != ReadType::Continuous) {
            if (readType == ReadType::OneLine && options.ignoreEmpty) {
                lib::log::Msg("magiconn: ignored empty line");
                continue;
            }
            return {};
        }
        answer += *raw;
        if (!sink(options.trim ? std::string(trimmed) : std::move(*raw))) return {};
        if (readType == ReadType::OneLine) return {};
    }
    if (readErr) return fail(readErr);
    return {};
}

WriteOutcome WriteAndRead(Conn& c, std::string_view cmd, ReadType readType, std::chrono::nanoseconds timeout,
                          const ScanOptions& options, const LineSink& sink) {
    // What is still pending belongs to an earlier command: a late answer is no answer to this one.
    if (auto err = c.DiscardInput()) return {false, err};
    for (std::string_view rest = cmd; !rest.empty();) {
        auto n = c.Write(rest);
        if (!n) return {false, n.error()};
        if (*n == 0) return {false, errors::New("magiconn: connection took no bytes")};
        rest.remove_prefix(*n);
    }
    return {true, ReadLines(c, readType, timeout, options, cmd, sink)};
}

}  // namespace internal

errors::Error ReadScanTo(Conn& r, ReadType readType, std::chrono::nanoseconds timeout, const ScanOptions& options,
                         std::string_view cmd, const LineSink& sink) {
    return internal::ReadLines(r, readType, timeout, options, cmd, sink);
}

errors::Error ReadScan(Conn& r, ReadType readType, LineQueue& out, std::chrono::nanoseconds timeout,
                       const ScanOptions& options, std::string_view cmd) {
    auto err = internal::ReadLines(r, readType, timeout, options, cmd,
                                   [&](std::string&& line) { return out.Send(std::move(line)); });
    out.Close();
    return err;
}

WriteOutcome WriteToConn(Conn& c, std::string_view cmd, ReadType readType, LineQueue& out,
                         std::chrono::nanoseconds timeout, const ScanOptions& options) {
    auto outcome = internal::WriteAndRead(c, cmd, readType, timeout, options,
                                          [&](std::string&& line) { return out.Send(std::move(line)); });
    out.Close();
    return outcome;
}

}  // namespace magiconn
