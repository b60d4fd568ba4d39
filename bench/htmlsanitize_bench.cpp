// The sanitiser as the registration form engine calls it on every request: cached hits from many
// request tasks at once beside a bare std::shared_mutex-guarded map, and a miss on a 4 KB text beside
// gumbo parsing the same text alone.
#include <benchmark/benchmark.h>

#include <gumbo.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "zvshared/htmlsanitize/htmlsanitize.h"
#include "zvshared/htmlsanitize/internal/dom.h"

namespace {

namespace hs = zvshared::htmlsanitize;

constexpr const char* kPrefix = ".ZVReg";

// A form label as organisers write them.
const std::string& label() {
    static const std::string s =
        "<p class=\"intro\">Please enter your <b>name</b> and <a href=\"https://example.com/terms\" "
        "target=\"_blank\">accept the terms</a>.</p><style>.intro{color:#333}</style>";
    return s;
}

// About 4 KB of allowed organiser HTML: a style block, paragraphs, a table, a list, an inline SVG.
const std::string& text4K() {
    static const std::string s = [] {
        std::string t =
            "<style>p, li { color: #222; margin: 0 0 4px } @media (max-width: 600px) { table { width: 100% } }"
            " a:hover { text-decoration: underline }</style>";
        for (int i = 0; t.size() < 4000; ++i) {
            const std::string n = std::to_string(i);
            t += "<p class=\"p" + n + "\">Section " + n +
                 ": the <strong>start</strong> is at <em>9:00</em>, see <a href=\"/info/" + n +
                 "\">details</a>.</p><table><tr><td colspan=\"2\">Fee " + n +
                 "</td><td>12.50</td></tr></table>"
                 "<ul><li>one</li><li>two</li></ul><svg width=\"10\" height=\"10\"><circle cx=\"5\" cy=\"5\" r=\"4\" "
                 "fill=\"red\"/></svg>";
        }
        return t.substr(0, t.rfind("<p class"));
    }();
    return s;
}

void fail(const char* what) {
    std::fprintf(stderr, "htmlsanitize_bench: %s\n", what);
    std::abort();
}

struct bareKey {
    std::string input;
    std::string prefix;
};
struct bareView {
    std::string_view input;
    std::string_view prefix;
};
struct bareHash {
    using is_transparent = void;
    std::size_t operator()(bareView k) const noexcept {
        const std::size_t a = std::hash<std::string_view>{}(k.input);
        const std::size_t b = std::hash<std::string_view>{}(k.prefix);
        return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
    std::size_t operator()(const bareKey& k) const noexcept { return (*this)(bareView{k.input, k.prefix}); }
};
struct bareEqual {
    using is_transparent = void;
    static bareView v(const bareKey& k) { return {k.input, k.prefix}; }
    static bareView v(bareView k) { return k; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
        return v(a).input == v(b).input && v(a).prefix == v(b).prefix;
    }
};

struct bareCache {
    std::shared_mutex mu;
    std::unordered_map<bareKey, std::string, bareHash, bareEqual> map;

    std::string Lookup(std::string_view input, std::string_view prefix) {
        std::shared_lock lock(mu);
        auto it = map.find(bareView{input, prefix});
        return it == map.end() ? std::string() : it->second;
    }
};

// The bare map holds what the sanitiser's cache holds; both give the same text before timing.
bareCache& bare() {
    static bareCache* c = [] {
        auto* b = new bareCache;
        const std::string want = hs::SanitizeUGC(label(), kPrefix).value();
        b->map.emplace(bareKey{label(), kPrefix}, want);
        if (hs::SanitizeUGCCached(label(), kPrefix).value() != want || b->Lookup(label(), kPrefix) != want)
            fail("cached and bare look-ups differ");
        return b;
    }();
    return *c;
}

void BM_SanitizeCachedHit(benchmark::State& state) {
    bare();
    for (auto _ : state) benchmark::DoNotOptimize(hs::SanitizeUGCCached(label(), kPrefix));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SanitizeCachedHit)->Threads(16)->UseRealTime();

void BM_BareSharedMutexLookup(benchmark::State& state) {
    bareCache& b = bare();
    for (auto _ : state) benchmark::DoNotOptimize(b.Lookup(label(), kPrefix));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareSharedMutexLookup)->Threads(16)->UseRealTime();

std::size_t bareElements(const std::string& html) {
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_DIV;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    GumboOutput* out = gumbo_parse_with_options(&options, html.data(), html.size());
    std::size_t n = 0;
    std::vector<const GumboNode*> todo{out->root};
    while (!todo.empty()) {
        const GumboNode* node = todo.back();
        todo.pop_back();
        if (node->type != GUMBO_NODE_ELEMENT) continue;
        ++n;
        for (unsigned i = 0; i < node->v.element.children.length; ++i)
            todo.push_back(static_cast<const GumboNode*>(node->v.element.children.data[i]));
    }
    gumbo_destroy_output(&options, out);
    return n - 1;  // the root stands in for the div
}

// Before timing: the text is all allowed, so the sanitised text holds every element the parser reads.
void checkMiss() {
    static const bool checked = [] {
        const std::string out = hs::SanitizeUGC(text4K(), kPrefix).value();
        std::size_t n = 0;
        zvshared::htmlsanitize::internal::ForEachElement(out, false, [&](const auto&) { ++n; });
        if (n != bareElements(text4K())) fail("sanitised text lost elements of an allowed text");
        return true;
    }();
    (void)checked;
}

void BM_SanitizeMiss4K(benchmark::State& state) {
    checkMiss();
    for (auto _ : state) benchmark::DoNotOptimize(hs::SanitizeUGC(text4K(), kPrefix));
    state.SetBytesProcessed(std::int64_t(state.iterations() * text4K().size()));
}
BENCHMARK(BM_SanitizeMiss4K);

void BM_BareGumboParse4K(benchmark::State& state) {
    checkMiss();
    const std::string& t = text4K();
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_DIV;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    for (auto _ : state) {
        GumboOutput* out = gumbo_parse_with_options(&options, t.data(), t.size());
        benchmark::DoNotOptimize(out);
        gumbo_destroy_output(&options, out);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * t.size()));
}
BENCHMARK(BM_BareGumboParse4K);

}  // namespace
