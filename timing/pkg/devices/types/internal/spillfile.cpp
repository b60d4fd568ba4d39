#include "timing/pkg/devices/types/internal/spillfile.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <span>

namespace timing::devices::types::internal {

namespace errors = ::lib::log::errors;

namespace {

constexpr std::size_t kHeader = 8;  // length, then CRC-32, both 32-bit little-endian
// No passing comes near this: a length above it is a damaged header.
constexpr std::uint32_t kMaxRecord = 1u << 24;

void putU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void putI64(std::string& out, std::int64_t v) {
    const auto u = static_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(u >> (8 * i)));
}
void putF64(std::string& out, double d) {
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    putI64(out, static_cast<std::int64_t>(u));
}
void putText(std::string& out, const std::string& s) {
    putU32(out, static_cast<std::uint32_t>(s.size()));
    out.append(s);
}
void putStamp(std::string& out, const eventmodel::record::Timestamp& t) {
    putI64(out, t.seconds);
    putU32(out, static_cast<std::uint32_t>(t.nanos));
    putU32(out, static_cast<std::uint32_t>(t.offsetSeconds));
}

std::uint32_t readU32(const char* p) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(p[i])) << (8 * i);
    return v;
}

// Reads the fields in the order they were put, failing on any that runs past the end.
struct Cursor {
    const char* at;
    const char* end;
    bool ok = true;

    bool need(std::size_t n) {
        if (ok && static_cast<std::size_t>(end - at) < n) ok = false;
        return ok;
    }
    std::uint32_t u32() {
        if (!need(4)) return 0;
        const std::uint32_t v = readU32(at);
        at += 4;
        return v;
    }
    std::int64_t i64() {
        if (!need(8)) return 0;
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= std::uint64_t(static_cast<unsigned char>(at[i])) << (8 * i);
        at += 8;
        return static_cast<std::int64_t>(v);
    }
    double f64() {
        const auto u = static_cast<std::uint64_t>(i64());
        double d;
        std::memcpy(&d, &u, sizeof d);
        return d;
    }
    void text(std::string& s) {
        const std::uint32_t n = u32();
        if (!need(n)) return;
        s.assign(at, n);
        at += n;
    }
    void stamp(eventmodel::record::Timestamp& t) {
        t.seconds = i64();
        t.nanos = static_cast<std::int32_t>(u32());
        t.offsetSeconds = static_cast<std::int32_t>(u32());
    }
};

std::uint32_t crcOf(const char* p, std::size_t n) {
    return static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(p), static_cast<uInt>(n)));
}

}  // namespace

void EncodePassing(const eventmodel::Passing& p, std::string& out) {
    putText(out, p.Transponder);
    putF64(out, p.Position.Latitude);
    putF64(out, p.Position.Longitude);
    putF64(out, p.Position.Altitude);
    putText(out, p.Position.Flag);
    putI64(out, p.Hits);
    putI64(out, p.RSSI);
    putI64(out, p.Battery.Raw());
    putI64(out, p.Temperature);
    putI64(out, p.WakeupCounter);
    out.push_back(static_cast<char>(p.LoopID));
    out.push_back(static_cast<char>(p.Channel));
    putText(out, p.InternalData);
    putI64(out, p.StatusFlags);
    putText(out, p.DeviceID);
    putText(out, p.DeviceName);
    putI64(out, p.OrderID);
    putI64(out, p.Port);
    out.push_back(p.IsMarker ? 1 : 0);
    putI64(out, p.FileNo);
    putI64(out, p.PassingNo);
    putI64(out, p.Customer);
    putStamp(out, p.Received);
    putStamp(out, p.UTCTime);
}

bool DecodePassing(const char* at, std::size_t size, eventmodel::Passing& p) {
    Cursor c{at, at + size};
    c.text(p.Transponder);
    p.Position.Latitude = c.f64();
    p.Position.Longitude = c.f64();
    p.Position.Altitude = c.f64();
    c.text(p.Position.Flag);
    p.Hits = c.i64();
    p.RSSI = c.i64();
    p.Battery = eventmodel::decimal::Decimal::FromRaw(c.i64());
    p.Temperature = c.i64();
    p.WakeupCounter = c.i64();
    if (c.need(2)) {
        p.LoopID = static_cast<std::uint8_t>(c.at[0]);
        p.Channel = static_cast<std::uint8_t>(c.at[1]);
        c.at += 2;
    }
    c.text(p.InternalData);
    p.StatusFlags = c.i64();
    c.text(p.DeviceID);
    c.text(p.DeviceName);
    p.OrderID = c.i64();
    p.Port = c.i64();
    if (c.need(1)) p.IsMarker = *c.at++ != 0;
    p.FileNo = c.i64();
    p.PassingNo = c.i64();
    p.Customer = c.i64();
    c.stamp(p.Received);
    c.stamp(p.UTCTime);
    return c.ok && c.at == c.end;
}

SpillFile::SpillFile(std::string dir, std::uint64_t limit) : dir_(std::move(dir)), limit_(limit) {}

errors::Error SpillFile::Append(const eventmodel::Passing& p) {
    if (!file_) {
        auto made = ::lib::helpers::tempfile::TempFile::Create(dir_, "tavro-stream");
        if (!made) return errors::WithMsg(made.error(), "making a spill file");
        file_ = std::move(*made);
    }
    scratch_.assign(kHeader, '\0');
    EncodePassing(p, scratch_);
    const std::size_t body = scratch_.size() - kHeader;
    if (file_.Size() + scratch_.size() > limit_) return errors::New("spill file full");
    std::string head;
    putU32(head, static_cast<std::uint32_t>(body));
    putU32(head, crcOf(scratch_.data() + kHeader, body));
    scratch_.replace(0, kHeader, head);
    if (auto w = file_.Append(scratch_); !w) {
        // What was written of the record is cut off, so the next one starts where this one would have.
        (void)file_.Truncate(file_.Size());
        return errors::WithMsg(w.error(), "writing the spill file");
    }
    return {};
}

errors::Error SpillFile::ReadSome(std::size_t maxBytes, std::vector<eventmodel::Passing>& out) {
    const std::uint64_t end = file_.Size();
    const std::uint64_t want = std::min<std::uint64_t>(end - readAt_, std::max<std::size_t>(maxBytes, kHeader));
    reading_.resize(static_cast<std::size_t>(want));
    std::size_t got = 0;
    while (got < want) {
        auto n = file_.ReadAt(readAt_ + got, std::span(reading_).subspan(got));
        if (!n || *n == 0) break;
        got += *n;
    }
    std::size_t at = 0;
    const auto damaged = [&](std::string_view why) {
        // Nothing after a damaged record can be found again: the rest is given up.
        const std::uint64_t where = readAt_ + at;
        Clear();
        return errors::Errorf("spill file record at byte %d %s", where, why);
    };
    for (;;) {
        if (got - at < kHeader) break;
        const std::uint32_t len = readU32(reading_.data() + at);
        if (len > kMaxRecord) return damaged("has a damaged length");
        if (got - at - kHeader < len) {
            if (at == 0 && readAt_ + kHeader + len <= end) {
                // A record larger than asked for: read it whole.
                return ReadSome(kHeader + len, out);
            }
            break;
        }
        const char* body = reading_.data() + at + kHeader;
        if (crcOf(body, len) != readU32(reading_.data() + at + 4)) return damaged("does not match its checksum");
        eventmodel::Passing p;
        if (!DecodePassing(body, len, p)) return damaged("is not a whole passing");
        out.push_back(std::move(p));
        at += kHeader + len;
    }
    if (at == 0 && got < want) return damaged("is cut short");
    readAt_ += at;
    if (readAt_ == end) Clear();
    return {};
}

void SpillFile::Clear() {
    readAt_ = 0;
    // Should the cut fail, the file keeps its size; the next records overwrite it from the start.
    if (file_) (void)file_.Truncate(0);
}

}  // namespace timing::devices::types::internal
