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

}  // namespace

Key MakeKey(const Variant& v) {
  if (v.getType() != vt::kTypeString || !needsLowering(v.asText())) return Key{v};
  return Key{vt::RString(lib::helpers::ToLower(v.asText()))};
}

KeyView ProbeOf(const Variant& v, std::string& buf) {
  if (v.getType() != vt::kTypeString) return KeyView{v.getType(), &v, {}};
  const std::string_view t = v.asText();
  if (!needsLowering(t)) return KeyView{vt::kTypeString, &v, t};
  buf = lib::helpers::ToLower(t);
  return KeyView{vt::kTypeString, &v, buf};
}

KeyView ProbeOfText(std::string_view text, std::string& buf) {
  if (!needsLowering(text)) return KeyView{vt::kTypeString, nullptr, text};
  buf = lib::helpers::ToLower(text);
  return KeyView{vt::kTypeString, nullptr, buf};
}

Key MakeTextKey(std::string_view text) {
  return Key{vt::RString(needsLowering(text) ? std::string_view(lib::helpers::ToLower(text)) : text)};
}

KeyView ViewOf(const Key& k) noexcept { return KeyView{k.value.getType(), &k.value, k.value.asText()}; }

std::size_t KeyHash::operator()(const KeyView& k) const noexcept {
  const Variant& v = *k.value;
  const std::uint64_t kind = static_cast<std::uint64_t>(k.kind) << 56;
  switch (k.kind) {
    case vt::kTypeString: return std::hash<std::string_view>{}(k.text) ^ kind;
    case vt::kTypeBool: return mix(kind | (v.asBool() ? 1 : 0));
    case vt::kTypeInt: return mix(kind ^ static_cast<std::uint64_t>(v.asInt()));
    case vt::kTypeFloat: return mix(kind ^ floatBits(v.asFloat()));
    case vt::kTypeDecimal: return mix(kind ^ static_cast<std::uint64_t>(v.asDecimal().Raw()));
    case vt::kTypeDate: {
      const auto d = v.asDate();
      return mix(kind ^ (static_cast<std::uint64_t>(static_cast<std::uint32_t>(d.DaysSinceEpoch())) << 1) ^
                 (d.IsDefined() ? 1 : 0));
    }
    case vt::kTypeDateTime: {
      const auto t = v.asDateTime();
      return mix(kind ^ static_cast<std::uint64_t>(t.Unix()) ^ (static_cast<std::uint64_t>(t.Nanosecond()) << 20));
    }
    default: return mix(kind);
  }
}

bool KeyEqual::operator()(const KeyView& a, const KeyView& b) const noexcept {
  if (a.kind != b.kind) return false;
  const Variant& x = *a.value;
  const Variant& y = *b.value;
  switch (a.kind) {
    case vt::kTypeString: return a.text == b.text;
    case vt::kTypeBool: return x.asBool() == y.asBool();
    case vt::kTypeInt: return x.asInt() == y.asInt();
    case vt::kTypeFloat: return floatBits(x.asFloat()) == floatBits(y.asFloat());
    case vt::kTypeDecimal: return x.asDecimal().Raw() == y.asDecimal().Raw();
    case vt::kTypeDate: return x.asDate() == y.asDate();
    case vt::kTypeDateTime: return x.asDateTime() == y.asDateTime();
    default: return true;
  }
}

}  // namespace qelserver::events::engine::indexes::index::internal
