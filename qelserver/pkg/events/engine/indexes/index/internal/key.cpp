#include "qelserver/pkg/events/engine/indexes/index/internal/key.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>

#include "lib/helpers/text.h"

namespace qelserver::events::engine::indexes::index::internal {

namespace vt = eventmodel::variant;

namespace {

// Returns whether the text must go through lower-casing: it has an ASCII capital or a byte beyond ASCII.
bool needsLowering(std::string_view s) noexcept {
    for (unsigned char c : s) {
        if (c >= 0x80 || (c >= 'A' && c <= 'Z')) return true;
    }
    return false;
}

std::uint64_t floatBits(double f) noexcept {
    if (std::isnan(f)) return 0x7ff8000000000000ULL;
    if (f == 0.0) return 0;  // -0 and +0 are one key
    return std::bit_cast<std::uint64_t>(f);
}

std::size_t mix(std::uint64_t x) noexcept {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return static_cast<std::size_t>(x);
}

Key hashed(Key k) noexcept {
    k.hash = HashOf(ViewOf(k));
    return k;
}

}  // namespace

Key MakeKey(const Variant& v) {
    if (v.getType() != vt::kTypeString || !needsLowering(v.asText())) return hashed(Key{v});
    return hashed(Key{vt::RString(lib::helpers::ToLower(v.asText()))});
}

// The views are filled in place (not passed through a helper by value): look-ups make one per call.
KeyView ProbeOf(const Variant& v, std::string& buf) {
    KeyView k{v.getType(), &v, {}};
    if (k.kind == vt::kTypeString) {
        k.text = v.asText();
        if (needsLowering(k.text)) {
            buf = lib::helpers::ToLower(k.text);
            k.text = buf;
        }
    }
    k.hash = HashOf(k);
    return k;
}

KeyView ProbeOfText(std::string_view text, std::string& buf) {
    KeyView k{vt::kTypeString, nullptr, text};
    if (needsLowering(text)) {
        buf = lib::helpers::ToLower(text);
        k.text = buf;
    }
    k.hash = HashOf(k);
    return k;
}

Key MakeTextKey(std::string_view text) {
    return hashed(Key{vt::RString(needsLowering(text) ? std::string_view(lib::helpers::ToLower(text)) : text)});
}

std::size_t HashOf(const KeyView& k) noexcept {
    const std::uint64_t kind = static_cast<std::uint64_t>(k.kind) << 56;
    // A text probe carries no value: only its text may be read.
    if (k.kind == vt::kTypeString) return std::hash<std::string_view>{}(k.text) ^ kind;
    const Variant& v = *k.value;
    switch (k.kind) {
        case vt::kTypeBool:
            return mix(kind | (v.asBool() ? 1 : 0));
        // Unmixed, as std::hash does: the prime bucket count spreads them, and near numbers (groups, years,
        // bibs) take near buckets, so look-ups of neighbouring values share cache lines.
        case vt::kTypeInt:
            return kind ^ static_cast<std::uint64_t>(v.asInt());
        case vt::kTypeFloat:
            return mix(kind ^ floatBits(v.asFloat()));
        case vt::kTypeDecimal:
            return mix(kind ^ static_cast<std::uint64_t>(v.asDecimal().Raw()));
        case vt::kTypeDate: {
            const auto d = v.asDate();
            return mix(kind ^ (static_cast<std::uint64_t>(static_cast<std::uint32_t>(d.DaysSinceEpoch())) << 1) ^
                       (d.IsDefined() ? 1 : 0));
        }
        case vt::kTypeDateTime: {
            const auto t = v.asDateTime();
            return mix(kind ^ static_cast<std::uint64_t>(t.Unix()) ^
                       (static_cast<std::uint64_t>(t.Nanosecond()) << 20));
        }
        default:
            return mix(kind);
    }
}

bool SameKey(const KeyView& a, const KeyView& b) noexcept {
    if (a.kind != b.kind) return false;
    if (a.kind == vt::kTypeString) return a.text == b.text;
    const Variant& x = *a.value;
    const Variant& y = *b.value;
    switch (a.kind) {
        case vt::kTypeBool:
            return x.asBool() == y.asBool();
        case vt::kTypeInt:
            return x.asInt() == y.asInt();
        case vt::kTypeFloat:
            return floatBits(x.asFloat()) == floatBits(y.asFloat());
        case vt::kTypeDecimal:
            return x.asDecimal().Raw() == y.asDecimal().Raw();
        case vt::kTypeDate:
            return x.asDate() == y.asDate();
        case vt::kTypeDateTime:
            return x.asDateTime() == y.asDateTime();
        default:
            return true;
    }
}

}  // namespace qelserver::events::engine::indexes::index::internal
