// dom: HTML read back into elements, so that tests and the fuzz target judge sanitised output the way a
// browser sees it, not by its bytes. Walks are iterative; deep trees are fine.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gumbo.h>

namespace zvshared::htmlsanitize::internal {

struct DomAttr {
    std::string name;  // lower case, with a namespace prefix ("xlink:href")
    std::string value;
};

struct DomElement {
    std::string name;  // lower case
    GumboNamespaceEnum ns = GUMBO_NAMESPACE_HTML;
    std::vector<DomAttr> attrs;
    std::string text;  // the text children, joined (the style sheet of a "style")
    int depth = 0;     // 1 for the elements at the top of the fragment
};

// Calls f for every element of html, parent before child; html is parsed as the content of a "div",
// or as a whole page when page is true.
void ForEachElement(std::string_view html, bool page, const std::function<void(const DomElement&)>& f);

// Returns the tree of html parsed as the content of a "div", written in one canonical form: attributes
// sorted, text escaped, every element closed. Two texts a browser reads alike give the same form.
std::string CanonicalDOM(std::string_view html);

}  // namespace zvshared::htmlsanitize::internal
