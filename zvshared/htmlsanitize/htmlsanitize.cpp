#include "zvshared/htmlsanitize/htmlsanitize.h"

#include <limits>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "zvshared/htmlsanitize/internal/cache.h"
#include "zvshared/htmlsanitize/internal/policy.h"
#include "zvshared/htmlsanitize/internal/tree.h"

namespace zvshared::htmlsanitize {

namespace errors = lib::log::errors;

namespace {

struct cacheKey {
    std::string Input;
    std::string CSSPrefix;  // as passed, untrimmed
};
struct keyView {
    std::string_view Input;
    std::string_view CSSPrefix;
};

struct keyHash {
    using is_transparent = void;
    std::size_t operator()(keyView k) const noexcept {
        const std::size_t a = std::hash<std::string_view>{}(k.Input);
        const std::size_t b = std::hash<std::string_view>{}(k.CSSPrefix);
        return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
    std::size_t operator()(const cacheKey& k) const noexcept { return (*this)(keyView{k.Input, k.CSSPrefix}); }
};
struct keyEqual {
    using is_transparent = void;
    static keyView view(const cacheKey& k) { return {k.Input, k.CSSPrefix}; }
    static keyView view(keyView k) { return k; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
        return view(a).Input == view(b).Input && view(a).CSSPrefix == view(b).CSSPrefix;
    }
};

using cacheMap = std::unordered_map<cacheKey, std::string, keyHash, keyEqual>;

struct resultCache {
    std::shared_mutex cacheMux;
    cacheMap cache;
    std::size_t cacheSize = 0;
};

// Never destroyed: request tasks may still sanitise while the process ends.
resultCache& theCache() {
    static resultCache* c = new resultCache;
    return *c;
}

std::string_view trimSpace(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

Result<std::string> SanitizeUGCCached(std::string_view input, std::string_view cssPrefix) {
    if (input.empty() || input.size() > internal::kMaxCachedInput) return SanitizeUGC(input, cssPrefix);
    resultCache& c = theCache();
    {
        std::shared_lock lock(c.cacheMux);
        if (auto it = c.cache.find(keyView{input, cssPrefix}); it != c.cache.end()) return it->second;
    }
    auto result = SanitizeUGC(input, cssPrefix);
    if (!result) return result;
    cacheMap dropped;  // let go of outside the lock
    {
        std::unique_lock lock(c.cacheMux);
        c.cache.insert_or_assign(cacheKey{std::string(input), std::string(cssPrefix)}, *result);
        c.cacheSize += result->size();
        if (c.cacheSize > internal::kMaxCacheSize) {
            dropped.swap(c.cache);
            c.cacheSize = 0;
        }
    }
    return result;
}

Result<std::string> SanitizeUGC(std::string_view input, std::string_view cssPrefix) {
    if (input.empty()) return std::string();
    // The parser counts positions in 32 bits.
    if (input.size() >= std::numeric_limits<unsigned int>::max())
        return std::unexpected(errors::WithMsg(errors::Foreign("input of more than 4 GiB"), "parsing html"));
    thread_local internal::Arena arena;
    struct release {
        ~release() { arena.Reset(); }
    } releaseArena;
    GumboNode* div = internal::ParseFragment(input, arena);
    if (!div) return std::unexpected(errors::WithMsg(errors::Foreign("the parser gave no tree"), "parsing html"));
    internal::prefixStyleBlocks(div, trimSpace(cssPrefix), arena);
    std::string out;
    out.reserve(input.size() + input.size() / 8 + 16);
    internal::WriteSanitized(out, div, internal::getCustomPolicy());
    return out;
}

namespace internal {

CacheState cacheState() {
    resultCache& c = theCache();
    std::shared_lock lock(c.cacheMux);
    return {c.cache.size(), c.cacheSize};
}

void clearCache() {
    resultCache& c = theCache();
    std::unique_lock lock(c.cacheMux);
    c.cache.clear();
    c.cacheSize = 0;
}

}  // namespace internal

}  // namespace zvshared::htmlsanitize
