#include "zvshared/htmlsanitize/internal/policy.h"
#include "zvshared/htmlsanitize/internal/ascii.h"

#include <re2/re2.h>

namespace zvshared::htmlsanitize::internal {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = LowerASCII(c);
    return out;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isURLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Every "%" starts an escape of two hex digits.
bool validEscapes(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') continue;
        if (i + 2 >= s.size()) return false;
        if (!isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
        i += 2;
    }
    return true;
}

}  // namespace

bool AttrPolicy::Allows(std::string_view value) const {
    bool ok = any;
    for (std::size_t i = 0; !ok && i < patterns.size(); ++i) ok = RE2::PartialMatch(value, *patterns[i]);
    return ok && (url == URLUse::None || ValidURL(value, url));
}

ElementPolicy& Policy::element(std::string_view name) {
    const std::string key = lower(name);
    auto it = elements_.find(key);
    if (it == elements_.end()) {
        it = elements_.emplace(key, ElementPolicy{}).first;
        it->second.name = std::string(name);
    }
    return it->second;
}

void Policy::allow(NameMap<AttrPolicy>& attrs, std::string_view name, const RE2* pattern, URLUse url) {
    const std::string key = lower(name);
    auto it = attrs.find(key);
    if (it == attrs.end()) {
        it = attrs.emplace(key, AttrPolicy{}).first;
        it->second.name = std::string(name);
        it->second.url = url;
    }
    // A later rule only widens: another pattern is another way to be allowed.
    if (pattern)
        it->second.patterns.push_back(pattern);
    else
        it->second.any = true;
}

void Policy::AllowElements(std::initializer_list<std::string_view> names) {
    for (auto n : names) element(n);
}

void Policy::AllowAttrs(std::initializer_list<std::string_view> attrs, const RE2* pattern,
                        std::initializer_list<std::string_view> elements, URLUse url) {
    for (auto a : attrs) {
        if (elements.size() == 0) {
            allow(global_, a, pattern, url);
            continue;
        }
        for (auto e : elements) allow(element(e).attrs, a, pattern, url);
    }
}

void Policy::DropIfBare(std::initializer_list<std::string_view> names) {
    for (auto n : names) element(n).dropIfBare = true;
}

void Policy::DropWithContent(std::initializer_list<std::string_view> names) {
    for (auto n : names) dropContent_.insert(lower(n));
}

const ElementPolicy* Policy::Element(std::string_view lowerName) const {
    auto it = elements_.find(lowerName);
    return it == elements_.end() ? nullptr : &it->second;
}

const AttrPolicy* Policy::Allowed(const ElementPolicy& element, std::string_view lowerName,
                                  std::string_view value) const {
    if (auto it = element.attrs.find(lowerName); it != element.attrs.end() && it->second.Allows(value))
        return &it->second;
    if (auto it = global_.find(lowerName); it != global_.end() && it->second.Allows(value)) return &it->second;
    return nullptr;
}

bool Policy::DropsContent(std::string_view lowerName) const { return dropContent_.contains(lowerName); }

const RE2* Policy::Pattern(std::string_view re) {
    patterns_.push_back(std::make_unique<RE2>(re));
    return patterns_.back().get();
}

bool ValidURL(std::string_view value, URLUse use) {
    while (!value.empty() && isURLSpace(value.front())) value.remove_prefix(1);
    while (!value.empty() && isURLSpace(value.back())) value.remove_suffix(1);
    // Browsers drop tabs and line breaks inside URLs ("java\tscript:"); a URL here holds none.
    for (char c : value)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    std::size_t k = 0;
    if (!value.empty() && isAlpha(value[0])) {
        k = 1;
        while (k < value.size() && (isAlpha(value[k]) || (value[k] >= '0' && value[k] <= '9') || value[k] == '+' ||
                                    value[k] == '-' || value[k] == '.'))
            ++k;
    }
    if (k > 0 && k < value.size() && value[k] == ':') {
        const std::string scheme = lower(value.substr(0, k));
        const std::string_view rest = value.substr(k + 1);
        if (scheme == "http" || scheme == "https" || scheme == "mailto") return validEscapes(rest);
        if (scheme != "data" || use != URLUse::Image) return false;
        // Only raster images: an SVG image carries script.
        for (std::string_view type : {"image/png", "image/jpeg", "image/gif", "image/webp"}) {
            if (rest.starts_with(type) && rest.size() > type.size() &&
                (rest[type.size()] == ';' || rest[type.size()] == ','))
                return true;
        }
        return false;
    }
    // A relative reference: a colon before the first "/", "?" or "#" would make it read as a scheme.
    const std::size_t colon = value.find(':');
    if (colon != std::string_view::npos && colon < value.find_first_of("/?#")) return false;
    return validEscapes(value);
}

const RE2& targetRegExp() {
    static const RE2 re("(?i)^(?:_blank|_self|_parent|_top)$");
    return re;
}

namespace {

const RE2& iframeSrcRegExp() {
    static const RE2 re(R"((?i)^https?://[^\s/$.?#][^\s]*$)");
    return re;
}

const RE2& svgFragmentRefRegExp() {
    static const RE2 re("^#[A-Za-z0-9_-]+$");
    return re;
}

// The preset for user-generated content.
void allowUGC(Policy& p) {
    const RE2* paragraph = p.Pattern(R"(^[\p{L}\p{N}\s\-_',\[\]!\./\\\(\)]*$)");
    const RE2* numberOrPercent = p.Pattern("^[0-9]+%?$");
    const RE2* digits = p.Pattern("^[0-9]+$");
    const RE2* decimal = p.Pattern(R"(^[-+]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)$)");
    const RE2* iso8601 = p.Pattern(
        R"(^[0-9]{4}(?:-[0-9]{2}(?:-[0-9]{2}(?:[ T][0-9]{2}:[0-9]{2}(?::[0-9]{2}(?:\.[0-9]{1,9})?)?(?:Z|[+-][0-9]{2}:?[0-9]{2})?)?)?)?$)");
    const RE2* words = p.Pattern(R"(^[\s\p{L}\p{N}_-]+$)");
    const RE2* listType = p.Pattern("(?i)^(?:circle|disc|square|a|i|1)$");
    const RE2* align = p.Pattern("(?i)^(?:center|justify|left|right|char)$");
    const RE2* valign = p.Pattern("(?i)^(?:baseline|bottom|middle|top)$");

    p.AllowAttrs({"dir"}, p.Pattern("(?i)^(?:rtl|ltr)$"), {});
    p.AllowAttrs({"lang"}, p.Pattern("[a-zA-Z]{2,20}"), {});
    p.AllowAttrs({"id"}, p.Pattern(R"([a-zA-Z0-9:\-_.]+)"), {});
    p.AllowAttrs({"title"}, paragraph, {});

    p.AllowElements({"article",    "aside", "figure", "section", "summary", "hgroup", "h1",  "h2",
                     "h3",         "h4",    "h5",     "h6",      "br",      "div",    "hr",  "p",
                     "span",       "wbr",   "abbr",   "acronym", "cite",    "code",   "dfn", "em",
                     "figcaption", "mark",  "s",      "samp",    "strong",  "sub",    "sup", "var",
                     "b",          "i",     "pre",    "small",   "strike",  "tt",     "u",   "rp",
                     "rt",         "ruby",  "dl",     "dt",      "dd",      "caption"});
    p.AllowAttrs({"open"}, p.Pattern("(?i)^(?:|open)$"), {"details"});
    p.AllowAttrs({"cite"}, nullptr, {"blockquote", "q"}, URLUse::Link);
    p.AllowAttrs({"href"}, nullptr, {"a"}, URLUse::Link);
    p.AllowAttrs({"name"}, p.Pattern(R"(^[\p{L}\p{N}_-]+$)"), {"map"});
    p.AllowAttrs({"alt"}, paragraph, {"area"});
    p.AllowAttrs({"coords"}, p.Pattern("^[0-9]+(?:,[0-9]+)*$"), {"area"});
    p.AllowAttrs({"href"}, nullptr, {"area"}, URLUse::Link);
    p.AllowAttrs({"rel"}, words, {"area"});
    p.AllowAttrs({"shape"}, p.Pattern("(?i)^(?:default|circle|rect|poly)$"), {"area"});
    p.AllowAttrs({"src"}, nullptr, {"img"}, URLUse::Image);
    p.AllowAttrs({"alt"}, paragraph, {"img"});
    p.AllowAttrs({"align"}, p.Pattern("(?i)^(?:left|right|top|texttop|middle|absmiddle|baseline|bottom|absbottom)$"),
                 {"img"});
    p.AllowAttrs({"width", "height"}, numberOrPercent, {"img"});
    p.AllowAttrs({"usemap"}, p.Pattern(R"((?i)^#[\p{L}\p{N}_-]+$)"), {"img"});
    p.AllowAttrs({"datetime"}, iso8601, {"time"});
    p.AllowAttrs({"dir"}, p.Pattern("(?i)^(?:rtl|ltr)$"), {"bdi", "bdo"});
    p.AllowAttrs({"cite"}, paragraph, {"del", "ins"}, URLUse::Link);
    p.AllowAttrs({"datetime"}, iso8601, {"del", "ins"});
    p.AllowAttrs({"type"}, listType, {"ol", "ul", "li"});
    p.AllowAttrs({"value"}, digits, {"li"});
    p.AllowAttrs({"width", "height"}, numberOrPercent, {"table"});
    p.AllowAttrs({"summary"}, paragraph, {"table"});
    p.AllowAttrs({"align"}, align, {"col", "colgroup", "thead", "tbody", "tfoot", "tr", "td", "th"});
    p.AllowAttrs({"valign"}, valign, {"col", "colgroup", "thead", "tbody", "tfoot", "tr", "td", "th"});
    p.AllowAttrs({"width", "height"}, numberOrPercent, {"col", "colgroup", "td", "th"});
    p.AllowAttrs({"span"}, digits, {"col", "colgroup"});
    p.AllowAttrs({"abbr"}, paragraph, {"td", "th"});
    p.AllowAttrs({"colspan", "rowspan"}, digits, {"td", "th"});
    p.AllowAttrs({"headers"}, words, {"td", "th"});
    p.AllowAttrs({"scope"}, p.Pattern("(?i)^(?:row|col|rowgroup|colgroup)$"), {"td", "th"});
    p.AllowAttrs({"nowrap"}, p.Pattern("(?i)^(?:|nowrap)$"), {"td", "th"});
    p.AllowAttrs({"value", "min", "max", "low", "high", "optimum"}, decimal, {"meter"});
    p.AllowAttrs({"value", "max"}, decimal, {"progress"});

    p.DropIfBare({"a", "area", "bdo", "font", "iframe", "img", "map", "meter", "progress"});
    p.DropWithContent({"frame", "frameset", "iframe", "noembed", "noframes", "noscript", "nostyle", "object", "script",
                       "style", "title"});
}

}  // namespace

void allowInlineSVG(Policy& p) {
    // "svg", "style" and "title" stay even without attributes; every other one is then removed.
    static constexpr std::string_view kElements[] = {"a",
                                                     "animate",
                                                     "animateMotion",
                                                     "animateTransform",
                                                     "circle",
                                                     "clipPath",
                                                     "defs",
                                                     "desc",
                                                     "ellipse",
                                                     "feBlend",
                                                     "feColorMatrix",
                                                     "feComponentTransfer",
                                                     "feComposite",
                                                     "feConvolveMatrix",
                                                     "feDiffuseLighting",
                                                     "feDisplacementMap",
                                                     "feDistantLight",
                                                     "feDropShadow",
                                                     "feFlood",
                                                     "feFuncA",
                                                     "feFuncB",
                                                     "feFuncG",
                                                     "feFuncR",
                                                     "feGaussianBlur",
                                                     "feImage",
                                                     "feMerge",
                                                     "feMergeNode",
                                                     "feMorphology",
                                                     "feOffset",
                                                     "fePointLight",
                                                     "feSpecularLighting",
                                                     "feSpotLight",
                                                     "feTile",
                                                     "feTurbulence",
                                                     "filter",
                                                     "g",
                                                     "image",
                                                     "line",
                                                     "linearGradient",
                                                     "marker",
                                                     "mask",
                                                     "metadata",
                                                     "mpath",
                                                     "path",
                                                     "pattern",
                                                     "polygon",
                                                     "polyline",
                                                     "radialGradient",
                                                     "rect",
                                                     "set",
                                                     "stop",
                                                     "style",
                                                     "svg",
                                                     "switch",
                                                     "symbol",
                                                     "text",
                                                     "textPath",
                                                     "title",
                                                     "tspan",
                                                     "view"};
    static constexpr std::string_view kAttrs[] = {"viewBox",
                                                  "width",
                                                  "height",
                                                  "x",
                                                  "y",
                                                  "cx",
                                                  "cy",
                                                  "r",
                                                  "rx",
                                                  "ry",
                                                  "x1",
                                                  "y1",
                                                  "x2",
                                                  "y2",
                                                  "points",
                                                  "d",
                                                  "transform",
                                                  "fill",
                                                  "fill-opacity",
                                                  "fill-rule",
                                                  "stroke",
                                                  "stroke-width",
                                                  "stroke-linecap",
                                                  "stroke-linejoin",
                                                  "stroke-dasharray",
                                                  "stroke-opacity",
                                                  "opacity",
                                                  "offset",
                                                  "stop-color",
                                                  "stop-opacity",
                                                  "gradientUnits",
                                                  "gradientTransform",
                                                  "spreadMethod",
                                                  "clip-path",
                                                  "clip-rule",
                                                  "mask",
                                                  "preserveAspectRatio",
                                                  "version",
                                                  "class",
                                                  "id",
                                                  "text-anchor",
                                                  "lengthAdjust",
                                                  "textLength"};
    for (auto e : kElements) {
        ElementPolicy& el = p.element(e);
        for (auto a : kAttrs) Policy::allow(el.attrs, a, nullptr, URLUse::None);
        if (e != "svg" && e != "style" && e != "title") el.dropIfBare = true;
    }
    p.AllowElements({"use"});
    p.DropIfBare({"use"});
    p.AllowAttrs({"href", "xlink:href"}, &svgFragmentRefRegExp(),
                 {"use", "linearGradient", "radialGradient", "pattern"});
}

const Policy& getCustomPolicy() {
    static const Policy policy = [] {
        Policy p;
        allowUGC(p);
        p.AllowAttrs({"style", "class"}, nullptr, {});
        p.AllowAttrs({"src"}, &iframeSrcRegExp(), {"iframe"}, URLUse::Link);
        p.AllowAttrs({"width", "height"}, nullptr, {"iframe"});
        p.AllowAttrs({"width", "height"}, nullptr, {"img"});
        allowInlineSVG(p);
        p.AllowElements({"style", "center"});
        p.AllowAttrs({"color", "face", "size"}, nullptr, {"font"});
        p.AllowAttrs({"target"}, &targetRegExp(), {"a"});
        return p;
    }();
    return policy;
}

}  // namespace zvshared::htmlsanitize::internal
