// KeyHash: the hash of the key maps. Integers and texts hash as std::hash does; pairs, tuples
// and arrays (the key of the overwrite values, the four index texts of the table values) combine
// the hashes of their parts. Other key records specialise std::hash.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <tuple>
#include <utility>

namespace qelserver::events::memdb::gen::locked::internal {

inline void hashCombine(std::size_t& seed, std::size_t h) noexcept {
    seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class K>
struct KeyHash {
    std::size_t operator()(const K& k) const noexcept(noexcept(std::hash<K>{}(k))) { return std::hash<K>{}(k); }
};

template <class A, class B>
struct KeyHash<std::pair<A, B>> {
    std::size_t operator()(const std::pair<A, B>& k) const noexcept {
        std::size_t seed = KeyHash<A>{}(k.first);
        hashCombine(seed, KeyHash<B>{}(k.second));
        return seed;
    }
};

template <class... Ts>
struct KeyHash<std::tuple<Ts...>> {
    std::size_t operator()(const std::tuple<Ts...>& k) const noexcept {
        std::size_t seed = 0;
        std::apply([&](const Ts&... parts) { (hashCombine(seed, KeyHash<Ts>{}(parts)), ...); }, k);
        return seed;
    }
};

template <class T, std::size_t N>
struct KeyHash<std::array<T, N>> {
    std::size_t operator()(const std::array<T, N>& k) const noexcept {
        std::size_t seed = 0;
        for (const T& part : k) hashCombine(seed, KeyHash<T>{}(part));
        return seed;
    }
};

}  // namespace qelserver::events::memdb::gen::locked::internal
