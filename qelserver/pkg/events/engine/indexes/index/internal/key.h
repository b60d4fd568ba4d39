// The bucket key of a value index: the value itself, a text lower-cased, with a hash and an equality
// of kind and value that take a look-up view, so a look-up allocates only for a text that is not
// lower-case already. Keys and views carry their hash, made once: a look-up neither hashes the keys
// it passes nor compares the values of those whose hash differs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "eventmodel/variant/variant.h"

namespace qelserver::events::engine::indexes::index::internal {

using eventmodel::variant::Variant;

// A stored key; its text, if any, is lower-case.
struct Key {
    Variant value;
    std::size_t hash = 0;  // HashOf(ViewOf(*this))
};

// A key as looked up: the kind, the value for every kind but text, the lower-case text and the hash.
struct KeyView {
    eventmodel::variant::Type kind;
    const Variant* value;
    std::string_view text;
    std::size_t hash = 0;  // HashOf(*this)
};

// Returns the hash of the kind and value (or text) of k, whatever k.hash holds.
std::size_t HashOf(const KeyView& k) noexcept;
// Returns whether a and b have the same kind and value; NaN equals NaN.
bool SameKey(const KeyView& a, const KeyView& b) noexcept;

// Returns the stored key of v.
Key MakeKey(const Variant& v);
// Returns the view of the key of v; a text that needs lower-casing is lower-cased into buf.
KeyView ProbeOf(const Variant& v, std::string& buf);
// Returns the view of the key of a text value; buf as for ProbeOf. The view holds no value pointer.
KeyView ProbeOfText(std::string_view text, std::string& buf);
// Returns the stored key of a text value.
Key MakeTextKey(std::string_view text);
// Returns the view of a stored key.
inline KeyView ViewOf(const Key& k) noexcept { return KeyView{k.value.getType(), &k.value, k.value.asText(), k.hash}; }

struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(const KeyView& k) const noexcept { return k.hash; }
    std::size_t operator()(const Key& k) const noexcept { return k.hash; }
};

// Same kind and same value; NaN equals NaN, so a float key always finds its bucket again.
struct KeyEqual {
    using is_transparent = void;
    bool operator()(const KeyView& a, const KeyView& b) const noexcept { return a.hash == b.hash && SameKey(a, b); }
    bool operator()(const Key& a, const Key& b) const noexcept { return (*this)(ViewOf(a), ViewOf(b)); }
    bool operator()(const KeyView& a, const Key& b) const noexcept { return (*this)(a, ViewOf(b)); }
    bool operator()(const Key& a, const KeyView& b) const noexcept { return (*this)(ViewOf(a), b); }
};

}  // namespace qelserver::events::engine::indexes::index::internal
