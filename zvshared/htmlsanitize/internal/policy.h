// policy: the allow-list of elements and attributes that sanitised HTML may keep, built once by
// getCustomPolicy and only read afterwards. Names are looked up in lower case and written as the
// policy spells them ("linearGradient", "xlink:href").
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace re2 {
class RE2;
}

namespace zvshared::htmlsanitize::internal {

struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <class T>
using NameMap = std::unordered_map<std::string, T, NameHash, std::equal_to<>>;

// Where a URL-valued attribute points; decides which schemes it may use.
enum class URLUse { None, Link, Image };

// The values one attribute may take on an element: any value, or one matching any of the patterns
// ("holds" patterns match anywhere, the others the whole value); a URL use adds the URL check.
struct AttrPolicy {
    std::string name;
    bool any = false;
    std::vector<const re2::RE2*> patterns;
    URLUse url = URLUse::None;

    // Returns whether value may stay.
    bool Allows(std::string_view value) const;
};

struct ElementPolicy {
    std::string name;
    bool dropIfBare = false;  // removed, content kept, when no attribute stays
    NameMap<AttrPolicy> attrs;
};

class Policy {
public:
    // Allows the elements (with only the attributes allowed on every element).
    void AllowElements(std::initializer_list<std::string_view> names);
    // Allows the attributes with the pattern (nullptr: any value) on the elements, or on every
    // element when elements is empty; an element named here is allowed too.
    void AllowAttrs(std::initializer_list<std::string_view> attrs, const re2::RE2* pattern,
                    std::initializer_list<std::string_view> elements, URLUse url = URLUse::None);
    // Returns re compiled, kept as long as the policy.
    const re2::RE2* Pattern(std::string_view re);
    // Marks the elements as removed (content kept) when no attribute stays on them.
    void DropIfBare(std::initializer_list<std::string_view> names);
    // Marks the elements as removed with their content when they are not allowed.
    void DropWithContent(std::initializer_list<std::string_view> names);

    // Returns the element's policy, or nullptr when the element is not allowed; lowerName in lower case.
    const ElementPolicy* Element(std::string_view lowerName) const;
    // Returns the rule that lets the attribute keep value on the element (its own rules first, then
    // those of every element), or nullptr; lowerName in lower case.
    const AttrPolicy* Allowed(const ElementPolicy& element, std::string_view lowerName, std::string_view value) const;
    // Returns whether a disallowed element goes with its content.
    bool DropsContent(std::string_view lowerName) const;

private:
    ElementPolicy& element(std::string_view name);
    static void allow(NameMap<AttrPolicy>& attrs, std::string_view name, const re2::RE2* pattern, URLUse url);

    NameMap<ElementPolicy> elements_;
    NameMap<AttrPolicy> global_;
    std::unordered_set<std::string, NameHash, std::equal_to<>> dropContent_;
    std::vector<std::unique_ptr<re2::RE2>> patterns_;

    friend void allowInlineSVG(Policy& p);
};

// Returns the policy for organiser HTML: the preset for user content, "style" and "class" everywhere,
// https frames, inline SVG, "style", "font" and "center", link targets. Built on first use.
const Policy& getCustomPolicy();

// Adds inline SVG to p: its shape, gradient, filter and text elements with their presentation
// attributes, and "use" and gradient references that stay inside the document.
void allowInlineSVG(Policy& p);

// Returns whether value is a URL that a link (or an image) may use: relative, or http, https or mailto;
// an image may also be data:image/png, jpeg, gif or webp. Control characters and blanks are refused.
bool ValidURL(std::string_view value, URLUse use);

// The link-target pattern: "_blank", "_self", "_parent" or "_top" in any case.
const re2::RE2& targetRegExp();

}  // namespace zvshared::htmlsanitize::internal
