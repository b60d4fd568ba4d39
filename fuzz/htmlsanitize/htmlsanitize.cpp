// The HTML sanitiser on organiser HTML: any input is sanitised without error, and the output, parsed
// again, holds only elements and attributes the policy allows, and no style text that could end its
// element. The same bytes as a style sheet go through PrefixCSS.
#include <string>

#include "fuzz/fuzz.h"
#include "zvshared/htmlsanitize/htmlsanitize.h"
#include "zvshared/htmlsanitize/internal/dom.h"
#include "zvshared/htmlsanitize/internal/policy.h"

namespace {

namespace hs = zvshared::htmlsanitize;
namespace internal = zvshared::htmlsanitize::internal;

// The parser's time grows with the square of the nesting; organiser texts are far shorter.
constexpr std::size_t kMaxInput = 64 << 10;

void checkAllowed(const std::string& out) {
    const internal::Policy& policy = internal::getCustomPolicy();
    internal::ForEachElement(out, false, [&](const internal::DomElement& e) {
        const internal::ElementPolicy* ep = policy.Element(e.name);
        fuzz::Check(ep != nullptr, "element not allowed", e.name + " in " + out);
        for (const internal::DomAttr& a : e.attrs) {
            if ((e.name == "a" || e.name == "area") && a.name == "rel") continue;  // the sanitiser's own
            fuzz::Check(policy.Allowed(*ep, a.name, a.value) != nullptr, "attribute not allowed",
                        e.name + " " + a.name + "=" + a.value);
        }
        if (e.name == "style") fuzz::Check(e.text.find('<') == std::string::npos, "\"<\" in style text", out);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return 0;
    const auto text = fuzz::Text(data, size);
    for (std::string_view prefix : {".ZVReg", ""}) {
        auto out = hs::SanitizeUGC(text, prefix);
        fuzz::Check(out.has_value(), "sanitising failed");
        checkAllowed(*out);
    }
    (void)hs::PrefixCSS(text, ".ZVReg");
    return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
    std::vector<std::string> seeds = {
        "<p class=\"c\" onclick=\"x()\">a<b>b</b><script>alert(1)</script></p>",
        "<a href=\"https://example.com\" target=\"_blank\">x</a><a href=\"javascript:alert(1)\">y</a>",
        "<img src=\"data:image/png;base64,AA\" width=\"5\"><img src=\"data:image/svg+xml,x\">",
        "<iframe src=\"https://example.com/v\" width=\"100%\"></iframe><iframe src=\"/r\"></iframe>",
        "<svg viewBox=\"0 0 2 2\"><linearGradient id=\"g\" xlink:href=\"#h\"><stop offset=\"0\"/></linearGradient>"
        "<use href=\"#g\"/><use href=\"x.svg#g\"/><circle r=\"1\" fill=\"url(#g)\"/></svg>",
        "<svg><style>&lt;/style&gt;&lt;img src=x onerror=alert(1)&gt;</style></svg>",
        "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
        "<style>p, a:hover { color: red } @media screen { p { x: y } } @keyframes k { from { a: b } }"
        " :root { --v: 1 } @import url(x.css); /* c */ div { span { c: d } }</style>",
        "<table><tr><td colspan=\"2\">a</td></tr></table><ol type=\"A\"><li value=\"1\">b</li></ol>",
        "<pre>\n\nx</pre><details open><summary>s</summary></details><font color=\"red\">f</font>",
        "<p><b>unclosed<i>tags",
        "a\xff<p>\xc3(</p>",
    };
    std::string deep;
    for (int i = 0; i < 300; ++i) deep += "<div><svg>";
    seeds.push_back(deep);
    return seeds;
}
