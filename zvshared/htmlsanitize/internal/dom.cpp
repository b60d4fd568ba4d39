#include "zvshared/htmlsanitize/internal/dom.h"

#include <algorithm>

#include "zvshared/htmlsanitize/internal/ascii.h"
#include "zvshared/htmlsanitize/internal/tree.h"

namespace zvshared::htmlsanitize::internal {

namespace {

DomElement element(const GumboNode* n, int depth) {
    const GumboElement& el = n->v.element;
    DomElement e;
    e.ns = el.tag_namespace;
    e.depth = depth;
    if (el.tag != GUMBO_TAG_UNKNOWN) {
        AppendLower(e.name, gumbo_normalized_tagname(el.tag));
    } else if (el.original_tag.length > 1 && el.original_tag.data[0] == '<') {
        GumboStringPiece piece = el.original_tag;
        gumbo_tag_from_original_text(&piece);
        AppendLower(e.name, std::string_view(piece.data, piece.length));
    }
    for (unsigned i = 0; i < el.attributes.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(el.attributes.data[i]);
        DomAttr attr;
        if (a->attr_namespace == GUMBO_ATTR_NAMESPACE_XLINK) attr.name = "xlink:";
        if (a->attr_namespace == GUMBO_ATTR_NAMESPACE_XML) attr.name = "xml:";
        AppendLower(attr.name, a->name);
        attr.value = a->value;
        e.attrs.push_back(std::move(attr));
    }
    for (unsigned i = 0; i < el.children.length; ++i) {
        const auto* c = static_cast<const GumboNode*>(el.children.data[i]);
        if (IsText(c)) e.text += c->v.text.text;
    }
    return e;
}

void escape(std::string& out, std::string_view s) {
    for (char c : s) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
}

}  // namespace

void ForEachElement(std::string_view html, bool page, const std::function<void(const DomElement&)>& f) {
    Arena arena;
    const GumboNode* root = page ? ParsePage(html, arena) : ParseFragment(html, arena);
    if (!root) return;
    std::vector<std::pair<const GumboNode*, int>> todo;
    const GumboVector& top = ChildrenOf(root);
    for (unsigned i = top.length; i-- > 0;) todo.emplace_back(static_cast<const GumboNode*>(top.data[i]), 1);
    while (!todo.empty()) {
        auto [n, depth] = todo.back();
        todo.pop_back();
        if (!IsElement(n)) continue;
        f(element(n, depth));
        const GumboVector& children = n->v.element.children;
        for (unsigned i = children.length; i-- > 0;)
            todo.emplace_back(static_cast<const GumboNode*>(children.data[i]), depth + 1);
    }
}

std::string CanonicalDOM(std::string_view html) {
    Arena arena;
    const GumboNode* root = ParseFragment(html, arena);
    std::string out;
    if (!root) return out;
    struct Step {
        const GumboNode* node;
        bool close;
    };
    std::vector<Step> todo;
    const GumboVector& top = ChildrenOf(root);
    for (unsigned i = top.length; i-- > 0;) todo.push_back({static_cast<const GumboNode*>(top.data[i]), false});
    while (!todo.empty()) {
        const Step s = todo.back();
        todo.pop_back();
        if (IsText(s.node)) {
            escape(out, s.node->v.text.text);
            continue;
        }
        if (!IsElement(s.node)) continue;
        DomElement e = element(s.node, 0);
        const char* ns = e.ns == GUMBO_NAMESPACE_SVG ? "svg:" : e.ns == GUMBO_NAMESPACE_MATHML ? "math:" : "";
        if (s.close) {
            out += "</";
            out += ns;
            out += e.name;
            out += '>';
            continue;
        }
        std::sort(e.attrs.begin(), e.attrs.end(), [](const DomAttr& a, const DomAttr& b) { return a.name < b.name; });
        out += '<';
        out += ns;
        out += e.name;
        for (const DomAttr& a : e.attrs) {
            out += ' ';
            out += a.name;
            out += "=\"";
            escape(out, a.value);
            out += '"';
        }
        out += '>';
        todo.push_back({s.node, true});
        const GumboVector& children = s.node->v.element.children;
        for (unsigned i = children.length; i-- > 0;)
            todo.push_back({static_cast<const GumboNode*>(children.data[i]), false});
    }
    return out;
}

}  // namespace zvshared::htmlsanitize::internal
