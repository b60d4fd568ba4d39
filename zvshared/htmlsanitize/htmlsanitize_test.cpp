#include "zvshared/htmlsanitize/htmlsanitize.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "zvshared/htmlsanitize/internal/cache.h"
#include "zvshared/htmlsanitize/internal/dom.h"
#include "zvshared/htmlsanitize/internal/policy.h"
#include "zvshared/htmlsanitize/internal/tree.h"

namespace {

namespace hs = zvshared::htmlsanitize;
namespace internal = zvshared::htmlsanitize::internal;

std::string sanitize(std::string_view in, std::string_view prefix = ".ZVReg") {
    auto r = hs::SanitizeUGC(in, prefix);
    EXPECT_TRUE(r.has_value()) << in;
    return r ? *r : std::string();
}

struct Case {
    const char* name;
    const char* in;
    const char* want;  // compared as the DOM a parser reads from it
};

// The output is compared by the tree it parses to, so quoting and escaping are free.
void expectCases(const std::vector<Case>& cases, std::string_view prefix = ".ZVReg") {
    for (const Case& c : cases) {
        const std::string got = sanitize(c.in, prefix);
        EXPECT_EQ(internal::CanonicalDOM(got), internal::CanonicalDOM(c.want))
            << c.name << "\n  in:  " << c.in << "\n  got: " << got;
    }
}

TEST(SanitizeUGC, ScriptsAndEventHandlers) {
    expectCases({
        {"script goes with its content", "<p>a<script>alert(1)</script>b</p>", "<p>ab</p>"},
        {"svg script", "<svg><script>alert(1)</script><circle r=\"1\"/></svg>", "<svg><circle r=\"1\"/></svg>"},
        {"event handler", "<p onclick=\"x()\" class=\"c\">t</p>", "<p class=\"c\">t</p>"},
        {"img onerror", "<img src=\"a.png\" onerror=\"x()\">", "<img src=\"a.png\">"},
        {"svg onload", "<svg onload=\"x()\"><g onclick=\"x()\" fill=\"red\"></g></svg>",
         "<svg><g fill=\"red\"></g></svg>"},
        {"object, noscript and frames go whole",
         "<object data=\"x\">o</object><noscript>n</noscript><noembed>e</noembed>t", "t"},
        {"disallowed elements unwrap",
         "<form action=\"/x\"><input value=\"v\"><button>b</button><textarea>&lt;i&gt;</textarea></form>",
         "b&lt;i&gt;"},
        {"comments and data attributes", "<!-- c --><p data-x=\"1\" title=\"Hi there\">t</p>",
         "<p title=\"Hi there\">t</p>"},
        {"raw text of xmp stays text", "<xmp><img src=x onerror=alert(1)></xmp>", "&lt;img src=x onerror=alert(1)&gt;"},
        {"template content unwraps", "<template><b>t</b></template>", "<b>t</b>"},
    });
}

TEST(SanitizeUGC, Links) {
    expectCases({
        {"javascript href: the bare a goes, its text stays", "<a href=\"javascript:alert(1)\">x</a>", "x"},
        {"javascript in another case", "<a href=\"JaVaScRiPt:alert(1)\">x</a>", "x"},
        {"entity-encoded javascript", "<a href=\"&#106;avascript:alert(1)\">x</a>", "x"},
        {"tab inside the scheme", "<a href=\"java&#9;script:alert(1)\">x</a>", "x"},
        {"leading blank", "<a href=\" javascript:alert(1)\">x</a>", "x"},
        {"vbscript", "<a href=\"vbscript:x\">x</a>", "x"},
        {"https link gets nofollow", "<a href=\"https://127.0.0.1/a?b=1&amp;c=2\">x</a>",
         "<a href=\"https://127.0.0.1/a?b=1&amp;c=2\" rel=\"nofollow\">x</a>"},
        {"relative and mailto", "<a href=\"/p#x\">a</a><a href=\"mailto:a@b.example\">b</a>",
         "<a href=\"/p#x\" rel=\"nofollow\">a</a><a href=\"mailto:a@b.example\" rel=\"nofollow\">b</a>"},
        {"target _blank gets noopener", "<a href=\"/p\" target=\"_blank\">x</a>",
         "<a href=\"/p\" target=\"_blank\" rel=\"noopener nofollow\">x</a>"},
        {"target in upper case", "<a href=\"/p\" target=\"_BLANK\">x</a>",
         "<a href=\"/p\" target=\"_BLANK\" rel=\"noopener nofollow\">x</a>"},
        {"other targets", "<a href=\"/p\" target=\"_self\">x</a><a href=\"/q\" target=\"frame1\">y</a>",
         "<a href=\"/p\" target=\"_self\" rel=\"nofollow\">x</a><a href=\"/q\" rel=\"nofollow\">y</a>"},
        {"rel of an a is the system's own", "<a href=\"/p\" rel=\"opener\">x</a>",
         "<a href=\"/p\" rel=\"nofollow\">x</a>"},
        {"area keeps its rel words",
         "<map name=\"m\"><area href=\"/a\" rel=\"help\" shape=\"rect\" coords=\"0,0,5,5\"></map>",
         "<map name=\"m\"><area href=\"/a\" rel=\"help nofollow\" shape=\"rect\" coords=\"0,0,5,5\"></map>"},
        {"bad percent escape", "<a href=\"/a%zz\">x</a>", "x"},
        {"colon before the path", "<a href=\"1x:y\">x</a>", "x"},
        {"blockquote cite must be a URL", "<blockquote cite=\"javascript:x\">q</blockquote><q cite=\"/s\">r</q>",
         "<blockquote>q</blockquote><q cite=\"/s\">r</q>"},
    });
}

TEST(SanitizeUGC, DataURLsAndImages) {
    expectCases({
        {"png data image stays", "<img src=\"data:image/png;base64,iVBORw0KGgo=\" alt=\"dot\">",
         "<img src=\"data:image/png;base64,iVBORw0KGgo=\" alt=\"dot\">"},
        {"jpeg, gif and webp",
         "<img src=\"data:image/jpeg;base64,AA\"><img src=\"data:image/gif,AA\"><img "
         "src=\"data:image/webp;base64,AA\">",
         "<img src=\"data:image/jpeg;base64,AA\"><img src=\"data:image/gif,AA\"><img "
         "src=\"data:image/webp;base64,AA\">"},
        {"text/html data goes, and the bare img with it", "<img src=\"data:text/html;base64,PHNjcmlwdD4=\">", ""},
        {"svg data image goes", "<img src=\"data:image/svg+xml;base64,PHN2Zz4=\" width=\"5\">", "<img width=\"5\">"},
        {"data link goes", "<a href=\"data:image/png;base64,AA\">x</a>", "x"},
        {"svg data link goes", "<a href=\"data:image/svg+xml,&lt;svg onload=alert(1)&gt;\">x</a>", "x"},
        {"img width and height take any value",
         "<img src=\"a.png\" width=\"calc(1px)\" height=\"10\" align=\"left\" usemap=\"#m\">",
         "<img src=\"a.png\" width=\"calc(1px)\" height=\"10\" align=\"left\" usemap=\"#m\">"},
        {"image becomes img", "<image src=\"a.png\">", "<img src=\"a.png\">"},
    });
}

TEST(SanitizeUGC, Frames) {
    expectCases({
        {"https frame with width", "<iframe src=\"https://127.0.0.1/v\" width=\"100%\"></iframe>",
         "<iframe src=\"https://127.0.0.1/v\" width=\"100%\"></iframe>"},
        {"relative source: the bare frame goes", "<iframe src=\"/local\"></iframe>", ""},
        {"javascript frame", "<iframe src=\"javascript:alert(1)\" height=\"5\"></iframe>",
         "<iframe height=\"5\"></iframe>"},
        {"srcdoc is not allowed", "<iframe srcdoc=\"&lt;script&gt;alert(1)&lt;/script&gt;\"></iframe>", ""},
        {"frame source with blanks", "<iframe src=\"https://a.example/x y\"></iframe>", ""},
    });
}

TEST(SanitizeUGC, InlineSVG) {
    expectCases({
        {"fragment reference kept", "<svg><use href=\"#icon\"></use></svg>", "<svg><use href=\"#icon\"></use></svg>"},
        {"xlink fragment reference kept", "<svg><use xlink:href=\"#icon\"/></svg>",
         "<svg><use xlink:href=\"#icon\"></use></svg>"},
        {"reference to another document goes, and the bare use", "<svg><use href=\"other.svg#icon\"/></svg>",
         "<svg></svg>"},
        {"javascript reference", "<svg><use href=\"javascript:alert(1)\" class=\"u\"/></svg>",
         "<svg><use class=\"u\"></use></svg>"},
        {"gradient reference, names in SVG case",
         "<svg viewbox=\"0 0 2 2\"><lineargradient id=\"g\" gradientunits=\"userSpaceOnUse\" xlink:href=\"#h\"><stop "
         "offset=\"0\" stop-color=\"red\"/></lineargradient><circle cx=\"1\" cy=\"1\" r=\"1\" fill=\"url(#g)\"/></svg>",
         "<svg viewBox=\"0 0 2 2\"><linearGradient id=\"g\" gradientUnits=\"userSpaceOnUse\" xlink:href=\"#h\"><stop "
         "offset=\"0\" stop-color=\"red\"></stop></linearGradient><circle cx=\"1\" cy=\"1\" r=\"1\" "
         "fill=\"url(#g)\"></circle></svg>"},
        {"svg a link is checked", "<svg><a href=\"javascript:alert(1)\"><text x=\"1\">t</text></a></svg>",
         "<svg><text x=\"1\">t</text></svg>"},
        {"animation of href loses its attributes",
         "<svg><animate attributeName=\"href\" to=\"javascript:alert(1)\"/><set attributeName=\"onload\" "
         "to=\"x\"/></svg>",
         "<svg></svg>"},
        {"image without allowed attributes", "<svg><image href=\"x.png\"/></svg>", "<svg></svg>"},
        {"foreignObject unwraps", "<svg><foreignObject><b>x</b></foreignObject></svg>", "<svg><b>x</b></svg>"},
    });
}

TEST(SanitizeUGC, PresetAttributes) {
    expectCases({
        {"table cells",
         "<table width=\"50%\"><tr><td colspan=\"2\" rowspan=\"x\" scope=\"col\" nowrap>a</td></tr></table>",
         "<table width=\"50%\"><tbody><tr><td colspan=\"2\" scope=\"col\" nowrap=\"\">a</td></tr></tbody></table>"},
        {"lists", "<ol type=\"A\"><li value=\"3\" type=\"square\">a</li><li value=\"x\">b</li></ol>",
         "<ol type=\"A\"><li value=\"3\" type=\"square\">a</li><li>b</li></ol>"},
        {"global dir, lang, id, title", "<p dir=\"RTL\" lang=\"de-CH\" id=\"a.b\" title=\"x&lt;y\">t</p>",
         "<p dir=\"RTL\" lang=\"de-CH\" id=\"a.b\">t</p>"},
        {"bare font goes, font with color stays",
         "<font>a</font><font color=\"red\" onmouseover=\"x\">b</font><center>c</center>",
         "a<font color=\"red\">b</font><center>c</center>"},
        {"time and details",
         "<time datetime=\"2024-05-17T10:30:00Z\">t</time><time datetime=\"soon\">u</time><details "
         "open><summary>s</summary></details>",
         "<time datetime=\"2024-05-17T10:30:00Z\">t</time><time>u</time><details "
         "open=\"\"><summary>s</summary></details>"},
        {"meter and progress",
         "<meter value=\"0.5\" max=\"1\">m</meter><meter value=\"x\">n</meter><progress value=\"3\" "
         "max=\"10\"></progress>",
         "<meter value=\"0.5\" max=\"1\">m</meter>n<progress value=\"3\" max=\"10\"></progress>"},
        {"a leading line break of pre is kept", "<pre>\n\nx</pre>", "<pre>\n\nx</pre>"},
    });
}

TEST(SanitizeUGC, StyleBlocks) {
    expectCases({
        {"rule sets get the prefix", "<style>p, a:hover { color: red }</style><p>t</p>",
         "<style>.ZVReg p, .ZVReg a:hover{color:red;}</style><p>t</p>"},
        {"style at any depth", "<div><span><style>b{x:y}</style></span></div>",
         "<div><span><style>.ZVReg b{x:y;}</style></span></div>"},
        {"a style element keeps only its text", "<svg><style>a{b:c}<g></g>d{e:f}</style></svg>",
         "<svg><style>.ZVReg a{b:c;}.ZVReg d{e:f;}</style></svg>"},
        {"\"<\" in a string becomes the CSS escape", "<style>p::after{content:\"<b>\"}</style>",
         "<style>.ZVReg p::after{content:\"\\3c b>\";}</style>"},
    });
    expectCases(
        {{"an empty prefix leaves style blocks alone", "<style>p { color: red } /* c */ @import url(x.css);</style>",
          "<style>p { color: red } /* c */ @import url(x.css);</style>"}},
        "");
    expectCases({{"a blank prefix is empty", "<style>p { color: red }</style>", "<style>p { color: red }</style>"}},
                " \t");
    expectCases({{"the prefix is trimmed", "<style>p{a:b}</style>", "<style>.X p{a:b;}</style>"}}, "  .X\n");
}

// The sanitiser writes style text so that no "</style" can appear, also where the parser read entities.
TEST(SanitizeUGC, StyleTextCannotCloseItsElement) {
    for (std::string_view prefix : {"", ".ZVReg"}) {
        for (std::string_view in :
             {"<svg><style>&lt;/style&gt;&lt;img src=x onerror=alert(1)&gt;</style></svg>",
              "<style>p{content:'</sty'}</style>", "<svg><style>&lt;/style&gt;</style></svg><i>x</i>",
              "<math><style>&lt;/style&gt;&lt;img src=x onerror=alert(1)&gt;</style></math>"}) {
            const std::string out = sanitize(in, prefix);
            std::size_t styles = 0;
            internal::ForEachElement(out, false, [&](const internal::DomElement& e) {
                EXPECT_NE(e.name, "img") << in << " -> " << out;
                if (e.name == "style") {
                    ++styles;
                    EXPECT_EQ(e.text.find('<'), std::string::npos) << out;
                }
            });
            EXPECT_EQ(styles, 1u) << in << " -> " << out;
        }
    }
    // Inside SVG the browser decodes entities: "&" is written as one, so the CSS reads back unchanged.
    EXPECT_EQ(sanitize("<svg><style>a::after{content:'&amp;lt;'}</style></svg>", ""),
              "<svg><style>a::after{content:'&amp;lt;'}</style></svg>");
}

TEST(SanitizeUGC, BadInput) {
    EXPECT_EQ(sanitize(""), "");
    EXPECT_EQ(sanitize(std::string_view("a\0b", 3)), "ab");
    expectCases({
        {"unclosed tags are closed", "<p><b>bold<i>it", "<p><b>bold<i>it</i></b></p>"},
        {"stray end tags", "</div></p>a</b>", "<p></p>a"},
        {"invalid UTF-8 becomes U+FFFD", "a\xff<p>\xc3(</p>", "a\xef\xbf\xbd<p>\xef\xbf\xbd(</p>"},
        {"attribute without a value end", "<p class=\"x", ""},
    });
    // Nesting far beyond what anyone writes: no crash, and the output's nesting is bounded.
    for (std::string_view unit : {"<div>", "<svg>", "<b><i>", "<table><tr><td>"}) {
        std::string deep;
        for (int i = 0; i < 2000; ++i) deep += unit;
        deep += "x";
        const std::string out = sanitize(deep);
        int maxDepth = 0;
        internal::ForEachElement(out, false,
                                 [&](const internal::DomElement& e) { maxDepth = std::max(maxDepth, e.depth); });
        EXPECT_LE(maxDepth, internal::kMaxDepth) << unit;
        EXPECT_NE(out.find('x'), std::string::npos) << unit;
    }
}

TEST(ValidURL, Schemes) {
    using internal::URLUse;
    struct {
        const char* url;
        URLUse use;
        bool want;
    } cases[] = {
        {"https://127.0.0.1/x", URLUse::Link, true},
        {"HTTP://127.0.0.1", URLUse::Link, true},
        {"mailto:a@b.example", URLUse::Link, true},
        {"page.html?x=1#y", URLUse::Link, true},
        {"//127.0.0.1/x", URLUse::Link, true},
        {"", URLUse::Link, true},
        {"javascript:alert(1)", URLUse::Link, false},
        {"ftp://127.0.0.1", URLUse::Link, false},
        {"java\nscript:x", URLUse::Link, false},
        {"\x01javascript:x", URLUse::Link, false},
        {"a b", URLUse::Link, false},
        {"data:image/png;base64,AA", URLUse::Link, false},
        {"data:image/png;base64,AA", URLUse::Image, true},
        {"data:image/png", URLUse::Image, false},
        {"data:image/pngx,AA", URLUse::Image, false},
        {"data:IMAGE/png,AA", URLUse::Image, false},
        {"data:image/svg+xml,<svg/>", URLUse::Image, false},
        {"x:y/z", URLUse::Link, false},
    };
    for (const auto& c : cases) EXPECT_EQ(internal::ValidURL(c.url, c.use), c.want) << c.url;
}

TEST(Policy, PresetAndRules) {
    const internal::Policy& p = internal::getCustomPolicy();
    ASSERT_NE(p.Element("lineargradient"), nullptr);
    EXPECT_EQ(p.Element("lineargradient")->name, "linearGradient");
    EXPECT_TRUE(p.Element("lineargradient")->dropIfBare);
    EXPECT_FALSE(p.Element("svg")->dropIfBare);
    EXPECT_FALSE(p.Element("style")->dropIfBare);
    EXPECT_EQ(p.Element("script"), nullptr);
    EXPECT_TRUE(p.DropsContent("script"));
    EXPECT_FALSE(p.DropsContent("form"));
    const auto* a = p.Element("a");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(p.Allowed(*a, "viewbox", "0 0 1 1"), nullptr);  // "a" is also an SVG element
    EXPECT_EQ(p.Allowed(*a, "viewbox", "0 0 1 1")->name, "viewBox");
    EXPECT_EQ(p.Allowed(*a, "onclick", "x"), nullptr);
    EXPECT_NE(p.Allowed(*a, "style", "anything: at all"), nullptr);
    EXPECT_NE(p.Allowed(*p.Element("p"), "lang", "x-de-y"), nullptr);  // "holds" a run of letters
    EXPECT_EQ(p.Allowed(*p.Element("p"), "lang", "1"), nullptr);
    EXPECT_NE(p.Allowed(*p.Element("bdo"), "dir", "rtl"), nullptr);
}

// The cache: keyed by the input and the prefix as given, inputs of 1 to 4096 bytes, emptied whole once
// the stored results pass 4 MiB.
class Cache : public ::testing::Test {
protected:
    void SetUp() override { internal::clearCache(); }
    void TearDown() override { internal::clearCache(); }
    static std::string text(std::size_t n, char fill = 'a') {
        std::string s = "<p>";
        s.append(n - 7, fill);
        return s + "</p>";
    }
};

TEST_F(Cache, InputSizes) {
    auto empty = hs::SanitizeUGCCached("", ".ZVReg");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, "");
    EXPECT_EQ(internal::cacheState().entries, 0u);

    const std::string atLimit = text(internal::kMaxCachedInput);
    ASSERT_EQ(atLimit.size(), 4096u);
    auto first = hs::SanitizeUGCCached(atLimit, ".ZVReg");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, atLimit);
    EXPECT_EQ(internal::cacheState().entries, 1u);
    EXPECT_EQ(internal::cacheState().size, atLimit.size());
    auto hit = hs::SanitizeUGCCached(atLimit, ".ZVReg");
    EXPECT_EQ(hit.value(), *first);
    EXPECT_EQ(internal::cacheState().entries, 1u);
    EXPECT_EQ(internal::cacheState().size, atLimit.size());  // a hit adds nothing

    const std::string over = text(internal::kMaxCachedInput + 1);
    for (int i = 0; i < 2; ++i) {
        auto r = hs::SanitizeUGCCached(over, ".ZVReg");
        EXPECT_EQ(r.value(), over);
        EXPECT_EQ(internal::cacheState().entries, 1u);
    }
}

TEST_F(Cache, KeyIsInputAndUntrimmedPrefix) {
    const std::string in = "<style>p{a:b}</style>";
    const auto a = hs::SanitizeUGCCached(in, ".ZVReg").value();
    const auto b = hs::SanitizeUGCCached(in, ".Other").value();
    const auto c = hs::SanitizeUGCCached(in, " .ZVReg").value();
    EXPECT_NE(a, b);
    EXPECT_EQ(a, c);  // the same rewriting, but its own entry
    EXPECT_EQ(internal::cacheState().entries, 3u);
    EXPECT_EQ(hs::SanitizeUGCCached(in, ".Other").value(), b);
    EXPECT_EQ(internal::cacheState().entries, 3u);
}

TEST_F(Cache, ResetPastFourMiB) {
    std::size_t sum = 0;
    for (int i = 0;; ++i) {
        std::string in = text(4000);
        in.replace(3, 10, std::to_string(1000000000 + i));  // every input its own
        const std::string out = hs::SanitizeUGCCached(in, ".ZVReg").value();
        sum += out.size();
        const auto state = internal::cacheState();
        if (sum > internal::kMaxCacheSize) {
            // The entry just stored goes with the rest.
            EXPECT_EQ(state.entries, 0u);
            EXPECT_EQ(state.size, 0u);
            EXPECT_EQ(hs::SanitizeUGCCached(in, ".ZVReg").value(), out);
            EXPECT_EQ(internal::cacheState().entries, 1u);
            EXPECT_EQ(internal::cacheState().size, out.size());
            return;
        }
        ASSERT_EQ(state.entries, std::size_t(i + 1));
        ASSERT_EQ(state.size, sum);
    }
}

TEST_F(Cache, ConcurrentCallersAgree) {
    std::vector<std::string> inputs;
    for (int i = 0; i < 8; ++i)
        inputs.push_back("<style>p" + std::to_string(i) + "{a:b}</style><b onclick=x>" + std::to_string(i) + "</b>");
    std::vector<std::string> want;
    for (const auto& in : inputs) want.push_back(hs::SanitizeUGC(in, ".ZVReg").value());
    std::vector<std::jthread> threads;
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < 400; ++k) {
                const std::size_t i = std::size_t(k + t) % inputs.size();
                if (hs::SanitizeUGCCached(inputs[i], ".ZVReg").value_or("") != want[i]) ++wrong[t];
            }
        });
    }
    threads.clear();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0);
    EXPECT_EQ(internal::cacheState().entries, inputs.size());
}

}  // namespace
