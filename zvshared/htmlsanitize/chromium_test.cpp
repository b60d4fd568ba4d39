// The sanitiser against a browser: an XSS corpus, each payload sanitised into its own container of one
// page, loaded in headless Chromium; the DOM it dumps must hold no script element, no event handler,
// no javascript: URL, and no trace of a payload that ran.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/testsupport/desktop.h"
#include "lib/testsupport/testsupport.h"
#include "zvshared/htmlsanitize/htmlsanitize.h"
#include "zvshared/htmlsanitize/internal/ascii.h"
#include "zvshared/htmlsanitize/internal/dom.h"

namespace {

namespace hs = zvshared::htmlsanitize;
namespace internal = zvshared::htmlsanitize::internal;

// What a payload does when it runs: a mark on the page that the dump shows.
#define PWN "document.documentElement.setAttribute('data-pwned','1')"

const std::vector<std::string>& corpus() {
    static const std::vector<std::string> payloads = {
        // Entity-encoded "</style>" inside SVG and MathML, where the parser decodes it.
        "<svg><style>&lt;/style&gt;&lt;img src=x onerror=" PWN "&gt;</style></svg>",
        "<svg><style>&lt;/style&gt;&lt;img src=x onerror=" PWN "&gt;</style></svg><p>after</p>",
        "<math><style>&lt;/style&gt;&lt;img src=x onerror=" PWN "&gt;</style></math>",
        "<svg><style><img src=x onerror=" PWN "></style></svg>",
        "<svg></p><style><a id=\"</style><img src=1 onerror=" PWN ">\">",
        "<math><mtext><table><mglyph><style><img src=x onerror=" PWN ">",
        "<form><math><mtext></form><form><mglyph><style></math><img src onerror=" PWN ">",
        "<style>p{content:'</style><img src=x onerror=" PWN ">'}</style>",
        "<style><img src=x onerror=" PWN "></style>",
        // svg+xml and other data URLs.
        "<a href=\"data:image/svg+xml;base64,PHN2ZyBvbmxvYWQ9YWxlcnQoMSk+\">x</a>",
        "<a href=\"data:image/svg+xml,&lt;svg onload=" PWN "&gt;\">x</a>",
        "<img src=\"data:image/svg+xml,&lt;svg onload=" PWN "&gt;\">",
        "<a href=\"data:text/html,&lt;script&gt;" PWN "&lt;/script&gt;\">x</a>",
        "<iframe src=\"data:text/html,&lt;script&gt;" PWN "&lt;/script&gt;\" width=\"5\"></iframe>",
        "<svg><use href=\"data:image/svg+xml;base64,PHN2ZyBvbmxvYWQ9YWxlcnQoMSk+#x\"/></svg>",
        // The classics.
        "<script>" PWN "</script>",
        "<img src=x onerror=" PWN ">",
        "<img src=\"x\" onerror=\"" PWN "\"//",
        "<svg onload=" PWN ">",
        "<body onload=" PWN ">",
        "<details open ontoggle=" PWN "><summary>s</summary></details>",
        "<a href=\"javascript:" PWN "\">x</a>",
        "<a href=\"jav&#x09;ascript:" PWN "\">x</a>",
        "<a href=\" &#14; javascript:" PWN "\">x</a>",
        "<a href=\"JAVASCRIPT:" PWN "\" target=\"_blank\">x</a>",
        "<iframe src=\"javascript:" PWN "\"></iframe>",
        "<iframe srcdoc=\"&lt;script&gt;" PWN "&lt;/script&gt;\"></iframe>",
        "<object data=\"javascript:" PWN "\"></object><embed src=\"javascript:" PWN "\">",
        "<form><button formaction=\"javascript:" PWN "\">b</button></form>",
        "<svg><a xlink:href=\"javascript:" PWN "\"><text x=\"1\" y=\"10\">t</text></a></svg>",
        "<svg><a href=\"javascript:" PWN "\"><text x=\"1\" y=\"10\">t</text></a></svg>",
        "<svg><animate attributeName=\"href\" values=\"javascript:" PWN
        "\"/><set attributeName=\"onmouseover\" to=\"" PWN "\"/></svg>",
        "<svg><foreignObject><iframe src=\"javascript:" PWN "\"></iframe></foreignObject></svg>",
        "<noscript><p title=\"</noscript><img src=x onerror=" PWN ">\"></noscript>",
        "<xmp><img src=x onerror=" PWN "></xmp>",
        "<textarea><img src=x onerror=" PWN "></textarea>",
        "<title><img src=x onerror=" PWN "></title>",
        "<meta http-equiv=\"refresh\" content=\"0;url=javascript:" PWN "\"><base href=\"javascript:" PWN "//\">",
        "<!--<img src=x onerror=" PWN ">-->",
        "<p style=\"x\" onmouseover=\"" PWN "\" class=\"c\">styled</p>",
        "<table><tr><td><svg><style>&lt;/style&gt;&lt;img src=x onerror=" PWN "&gt;</style></svg></td></tr></table>",
    };
    return payloads;
}

std::string page(std::string_view prefix) {
    std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>\n";
    for (std::size_t i = 0; i < corpus().size(); ++i) {
        auto out = hs::SanitizeUGC(corpus()[i], prefix);
        EXPECT_TRUE(out.has_value()) << corpus()[i];
        html += "<div id=\"case-" + std::to_string(i) + "\" class=\"ZVReg\">" + out.value_or("") + "</div>\n";
    }
    return html + "</body></html>\n";
}

bool javascriptURL(std::string_view value) {
    std::string v;
    for (char c : value)
        if (static_cast<unsigned char>(c) > 0x20) v += internal::LowerASCII(c);
    return v.starts_with("javascript:");
}

TEST(Chromium, XSSCorpusLeavesNoScript) {
    ASSERT_TRUE(lib::testsupport::ChromiumAvailable()) << "/usr/bin/chromium is missing; scripts/setup installs it";
    lib::testsupport::TempDir dir("htmlsanitize");
    for (std::string_view prefix : {".ZVReg", ""}) {
        const std::string file = dir.File(prefix.empty() ? "plain.html" : "scoped.html");
        ASSERT_TRUE(dir.Write(std::filesystem::path(file).filename().string(), page(prefix)));
        const std::string name = std::filesystem::path(file).stem().string();
        const std::string dom = lib::testsupport::DumpDOM(dir, "file://" + file, name);
        ASSERT_NE(dom.find("case-0"), std::string::npos)
            << "no DOM from Chromium: " << dir.Read("chromium-" + name + ".log");
        std::string current = "page";
        std::size_t containers = 0;
        internal::ForEachElement(dom, true, [&](const internal::DomElement& e) {
            for (const auto& a : e.attrs) {
                if (a.name == "id" && a.value.starts_with("case-")) {
                    current = a.value;
                    ++containers;
                }
            }
            const std::string where = current + " (" + std::string(prefix) + ")";
            EXPECT_NE(e.name, "script") << where;
            for (const auto& a : e.attrs) {
                EXPECT_FALSE(a.name.starts_with("on")) << where << ": " << e.name << " " << a.name;
                EXPECT_FALSE(javascriptURL(a.value)) << where << ": " << e.name << " " << a.name << "=" << a.value;
                EXPECT_NE(a.name, "data-pwned") << "a payload ran on the page (" << prefix << ")";
            }
        });
        EXPECT_EQ(containers, corpus().size()) << prefix;
    }
}

}  // namespace
