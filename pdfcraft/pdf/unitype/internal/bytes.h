// The big-endian byte reader and writer of the font tables; only this package includes it.
//
//   byteReader r(file);
//   r.SeekTo(record.offset);
//   if (auto ok = r.read(h.majorVersion, h.minorVersion, h.fontRevision); !ok) return ok;
//
//   byteWriter w(out);
//   w.write(std::uint16_t{4}, length);
//   w.writeSlice(endCode);
//   w.flush();
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "pdfcraft/pdf/unitype/unitype.h"

namespace pdfcraft::pdf::unitype {

using Bytes = std::vector<std::uint8_t>;

// 16.16 fixed point.
struct fixed {
    std::int32_t v = 0;
    // Returns the high and the low half, each as a signed 16-bit number.
    std::pair<std::int16_t, std::int16_t> Parts() const {
        return {static_cast<std::int16_t>(v >> 16), static_cast<std::int16_t>(v & 0xFFFF)};
    }
    // Returns the high half as a signed number plus the low half read unsigned / 65536.
    double Float64() const { return double(v >> 16) + double(std::uint32_t(v) & 0xFFFF) / 65536.0; }
    friend bool operator==(fixed, fixed) = default;
};
using fword = std::int16_t;
using ufword = std::uint16_t;
using f2dot14 = std::int16_t;
using offset16 = std::uint16_t;
using offset32 = std::uint32_t;
using longdatetime = std::int64_t;

// A table or vendor tag: four bytes.
struct tag {
    std::array<char, 4> b{' ', ' ', ' ', ' '};
    // Returns the tag made from up to four characters, filled up with blanks.
    static tag Of(std::string_view s) {
        tag t;
        for (std::size_t i = 0; i < 4 && i < s.size(); ++i) t.b[i] = s[i];
        return t;
    }
    // Returns the four characters without leading and trailing blanks.
    std::string String() const {
        std::string_view s(b.data(), b.size());
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
        while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
        return std::string(s);
    }
    friend bool operator==(const tag&, const tag&) = default;
};

namespace internal {

template <class T>
struct Wire;
template <class T>
requires std::is_integral_v<T>
struct Wire<T> {
    static constexpr std::size_t size = sizeof(T);
    static T Get(const std::uint8_t* p) {
        std::make_unsigned_t<T> u = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) u = static_cast<std::make_unsigned_t<T>>(u << 8 | p[i]);
        return static_cast<T>(u);
    }
    static void Put(std::string& out, T v) {
        const auto u = static_cast<std::make_unsigned_t<T>>(v);
        for (std::size_t i = sizeof(T); i-- > 0;) out.push_back(static_cast<char>(u >> (8 * i)));
    }
};
template <>
struct Wire<fixed> {
    static constexpr std::size_t size = 4;
    static fixed Get(const std::uint8_t* p) { return {Wire<std::int32_t>::Get(p)}; }
    static void Put(std::string& out, fixed v) { Wire<std::int32_t>::Put(out, v.v); }
};
template <>
struct Wire<tag> {
    static constexpr std::size_t size = 4;
    static tag Get(const std::uint8_t* p) {
        tag t;
        std::memcpy(t.b.data(), p, 4);
        return t;
    }
    static void Put(std::string& out, const tag& t) { out.append(t.b.data(), 4); }
};
// An optional 2.14 value is made fresh when it is read.
template <>
struct Wire<std::optional<std::int16_t>> {
    static constexpr std::size_t size = 2;
    static std::optional<std::int16_t> Get(const std::uint8_t* p) { return Wire<std::int16_t>::Get(p); }
};
template <std::size_t N>
struct Wire<std::array<std::uint8_t, N>> {
    static constexpr std::size_t size = N;
    static std::array<std::uint8_t, N> Get(const std::uint8_t* p) {
        std::array<std::uint8_t, N> a;
        std::memcpy(a.data(), p, N);
        return a;
    }
    static void Put(std::string& out, const std::array<std::uint8_t, N>& a) {
        out.append(reinterpret_cast<const char*>(a.data()), N);
    }
};

template <class T>
concept SliceElement = std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t> ||
    std::is_same_v<T, std::int16_t> || std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::int8_t>;

// Returns the source's end-of-data error: "EOF" with nothing left, else "unexpected EOF".
Error EndOfData(bool nothingLeft);

}  // namespace internal

// Reads big-endian values from the font file held in memory. Every read checks the bytes left first,
// so nothing outside the data is touched and no list is allocated beyond what the data can fill.
class byteReader {
public:
    explicit byteReader(std::string_view data)
        : data_(reinterpret_cast<const std::uint8_t*>(data.data())), size_(data.size()) {}

    // Fills each destination in turn; fails with the end-of-data error when the data ends first.
    template <class... T>
    Result<void> read(T&... dst) {
        constexpr std::size_t n = (internal::Wire<T>::size + ... + 0);
        if (remaining() < n) return fail();
        const std::uint8_t* p = data_ + pos_;
        ((dst = internal::Wire<T>::Get(p), p += internal::Wire<T>::size), ...);
        pos_ += n;
        return {};
    }

    // Appends n elements to dst.
    template <internal::SliceElement T>
    Result<void> readSlice(std::vector<T>& dst, std::size_t n) {
        if (remaining() / sizeof(T) < n) return fail();
        const std::uint8_t* p = data_ + pos_;
        dst.reserve(dst.size() + n);
        for (std::size_t i = 0; i < n; ++i, p += sizeof(T)) dst.push_back(internal::Wire<T>::Get(p));
        pos_ += n * sizeof(T);
        return {};
    }

    // Returns exactly n bytes.
    Result<Bytes> readBytes(std::size_t n) {
        if (remaining() < n) return std::unexpected(fail().error());
        Bytes b(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return b;
    }

    // Returns the next n bytes without copying them (valid as long as the data).
    Result<std::string_view> view(std::size_t n) {
        if (remaining() < n) return std::unexpected(fail().error());
        std::string_view v(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return v;
    }

    // Returns the position of the next unread byte.
    std::size_t Offset() const { return pos_; }
    // Moves to an absolute position; a position past the end makes the next read fail.
    void SeekTo(std::size_t pos) { pos_ = pos; }
    // Drops n bytes.
    Result<void> Skip(std::size_t n) {
        if (remaining() < n) {
            auto err = fail();
            pos_ = size_;
            return err;
        }
        pos_ += n;
        return {};
    }

private:
    std::size_t remaining() const { return pos_ >= size_ ? 0 : size_ - pos_; }
    Result<void> fail() const { return std::unexpected(internal::EndOfData(remaining() == 0)); }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Builds a table big-endian in its buffer and hands it to the destination on flush.
class byteWriter {
public:
    // A writer whose flush appends to dest; with none, the buffer is all there is.
    explicit byteWriter(std::string* dest = nullptr) : dest_(dest) {}

    template <class... T>
    void write(const T&... v) {
        (internal::Wire<T>::Put(buffer, v), ...);
        len = flushedLen + buffer.size();
    }
    template <internal::SliceElement T>
    void writeSlice(const std::vector<T>& v) {
        for (T x : v) internal::Wire<T>::Put(buffer, x);
        len = flushedLen + buffer.size();
    }
    template <std::size_t N>
    void writeSlice(const std::array<std::uint8_t, N>& a) {
        write(a);
    }
    // Appends raw bytes.
    void writeBytes(std::string_view b) {
        buffer.append(b);
        len = flushedLen + buffer.size();
    }

    // Returns the sum modulo 2^32 of the buffer read as big-endian 32-bit words, the last one filled up
    // with zero bytes.
    std::uint32_t checksum() const;
    // Hands the buffer to the destination and empties it.
    void flush();

    std::size_t len = 0;         // bytes written, flushed or not
    std::size_t flushedLen = 0;  // bytes handed to the destination
    std::string buffer;

private:
    std::string* dest_;
};

}  // namespace pdfcraft::pdf::unitype
