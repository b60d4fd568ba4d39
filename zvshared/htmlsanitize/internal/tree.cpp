#include "zvshared/htmlsanitize/internal/tree.h"
#include "zvshared/htmlsanitize/internal/ascii.h"

#include <algorithm>
#include <cstring>

#include "zvshared/htmlsanitize/htmlsanitize.h"
#include "zvshared/htmlsanitize/internal/css.h"

namespace zvshared::htmlsanitize::internal {

namespace {

constexpr std::size_t kFirstBlock = 64 << 10;
constexpr std::size_t kLargestBlock = 1 << 20;

// The element's tag name in lower case.
std::string_view tagName(const GumboElement& el, std::string& buf) {
    buf.clear();
    if (el.tag != GUMBO_TAG_UNKNOWN) {
        AppendLower(buf, gumbo_normalized_tagname(el.tag));
        return buf;
    }
    GumboStringPiece piece = el.original_tag;
    if (piece.length < 2 || piece.data == nullptr || piece.data[0] != '<') return buf;
    gumbo_tag_from_original_text(&piece);
    AppendLower(buf, std::string_view(piece.data, piece.length));
    return buf;
}

// The attribute's name in lower case, with the prefix of its namespace ("xlink:href").
std::string_view attrName(const GumboAttribute& a, std::string& buf) {
    buf.clear();
    switch (a.attr_namespace) {
        case GUMBO_ATTR_NAMESPACE_XLINK:
            buf = "xlink:";
            break;
        case GUMBO_ATTR_NAMESPACE_XML:
            buf = "xml:";
            break;
        case GUMBO_ATTR_NAMESPACE_XMLNS:
            if (std::strcmp(a.name, "xmlns") != 0) buf = "xmlns:";
            break;
        default:
            break;
    }
    AppendLower(buf, a.name);
    return buf;
}

void appendText(std::string& out, std::string_view s) {
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
}

void appendAttrValue(std::string& out, std::string_view s) {
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
}

bool isVoid(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_AREA:
        case GUMBO_TAG_BASE:
        case GUMBO_TAG_BR:
        case GUMBO_TAG_COL:
        case GUMBO_TAG_EMBED:
        case GUMBO_TAG_HR:
        case GUMBO_TAG_IMG:
        case GUMBO_TAG_INPUT:
        case GUMBO_TAG_KEYGEN:
        case GUMBO_TAG_LINK:
        case GUMBO_TAG_META:
        case GUMBO_TAG_PARAM:
        case GUMBO_TAG_SOURCE:
        case GUMBO_TAG_TRACK:
        case GUMBO_TAG_WBR:
            return true;
        default:
            return false;
    }
}

bool hasWord(std::string_view words, std::string_view word) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    std::size_t i = 0;
    while (i < words.size()) {
        while (i < words.size() && space(words[i])) ++i;
        std::size_t j = i;
        while (j < words.size() && !space(words[j])) ++j;
        if (j > i && EqualFold(words.substr(i, j - i), word)) return true;
        i = j;
    }
    return false;
}

// Writes the allowed attributes of el; a link with an address gets rel "nofollow", and "noopener" too
// when it opens a new window.
void writeAttrs(std::string& out, const GumboElement& el, const ElementPolicy& ep, const Policy& policy,
                std::string& buf) {
    const bool link = ep.name == "a" || ep.name == "area";
    bool href = false;
    bool blank = false;
    std::string_view rel;
    for (unsigned i = 0; i < el.attributes.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(el.attributes.data[i]);
        const std::string_view key = attrName(*a, buf);
        const std::string_view value = a->value;
        const AttrPolicy* ap = policy.Allowed(ep, key, value);
        if (!ap) continue;
        if (link && key == "rel") {
            rel = value;
            continue;
        }
        if (link && key == "href") href = true;
        if (key == "target" && EqualFold(value, "_blank")) blank = true;
        out += ' ';
        out += ap->name;
        out += "=\"";
        appendAttrValue(out, value);
        out += '"';
    }
    if (!href && rel.empty()) return;
    out += " rel=\"";
    const std::size_t start = out.size();
    appendAttrValue(out, rel);
    auto add = [&](std::string_view word) {
        if (hasWord(rel, word)) return;
        if (out.size() > start) out += ' ';
        out += word;
    };
    if (href && blank) add("noopener");
    if (href) add("nofollow");
    out += '"';
}

struct Frame {
    const GumboNode* node;
    unsigned next;
    std::string_view endTag;  // empty when the element's tags are not written
};

}  // namespace

void* Arena::Allocate(std::size_t n) {
    n = (n + 15) & ~std::size_t(15);
    if (blocks_.empty() || used_ + n > blocks_.back().size) {
        const std::size_t last = blocks_.empty() ? 0 : blocks_.back().size;
        const std::size_t size = std::max(n, std::clamp(last * 2, kFirstBlock, kLargestBlock));
        blocks_.push_back(Block{std::make_unique<std::byte[]>(size), size});
        used_ = 0;
    }
    void* p = blocks_.back().data.get() + used_;
    used_ += n;
    return p;
}

char* Arena::Copy(std::string_view s) {
    char* p = static_cast<char*>(Allocate(s.size() + 1));
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return p;
}

void Arena::Reset() {
    if (!blocks_.empty()) {
        if (blocks_.front().size > kLargestBlock)
            blocks_.clear();
        else
            blocks_.resize(1);
    }
    used_ = 0;
}

namespace {

// The tree is never given to gumbo_destroy_output: that walk recurses, and the arena lets go of it all.
GumboOutput* parse(std::string_view html, Arena& arena, bool fragment) {
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = [](void* arena, std::size_t n) { return static_cast<Arena*>(arena)->Allocate(n); };
    options.deallocator = [](void*, void*) {};
    options.userdata = &arena;
    options.max_errors = 0;
    if (fragment) {
        options.fragment_context = GUMBO_TAG_DIV;
        options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    }
    return gumbo_parse_with_options(&options, html.data(), html.size());
}

}  // namespace

GumboNode* ParseFragment(std::string_view html, Arena& arena) {
    GumboOutput* output = parse(html, arena, true);
    return output ? output->root : nullptr;
}

GumboNode* ParsePage(std::string_view html, Arena& arena) {
    GumboOutput* output = parse(html, arena, false);
    return output ? output->document : nullptr;
}

void prefixStyleBlocks(GumboNode* node, std::string_view prefix, Arena& arena) {
    std::vector<GumboNode*> todo{node};
    while (!todo.empty()) {
        GumboNode* n = todo.back();
        todo.pop_back();
        if (n->type != GUMBO_NODE_DOCUMENT && !IsElement(n)) continue;
        GumboVector& children = n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
        if (IsElement(n) && n->v.element.tag == GUMBO_TAG_STYLE) {
            unsigned kept = 0;
            for (unsigned i = 0; i < children.length; ++i) {
                auto* child = static_cast<GumboNode*>(children.data[i]);
                if (!IsText(child)) continue;
                if (!prefix.empty()) child->v.text.text = arena.Copy(PrefixCSS(child->v.text.text, prefix));
                children.data[kept++] = child;
            }
            children.length = kept;
            continue;
        }
        for (unsigned i = 0; i < children.length; ++i) todo.push_back(static_cast<GumboNode*>(children.data[i]));
    }
}

void WriteSanitized(std::string& out, const GumboNode* parent, const Policy& policy) {
    std::string name;
    std::string key;
    std::string attrs;
    std::vector<Frame> stack{{parent, 0, {}}};
    int depth = 0;
    while (!stack.empty()) {
        Frame& f = stack.back();
        const GumboVector& children = ChildrenOf(f.node);
        if (f.next >= children.length) {
            if (!f.endTag.empty()) {
                out += "</";
                out += f.endTag;
                out += '>';
                --depth;
            }
            stack.pop_back();
            continue;
        }
        const auto* child = static_cast<const GumboNode*>(children.data[f.next++]);
        if (IsText(child)) {
            appendText(out, child->v.text.text);
            continue;
        }
        if (!IsElement(child)) continue;  // comments
        const GumboElement& el = child->v.element;
        const std::string_view lowerName = tagName(el, name);
        const ElementPolicy* ep = policy.Element(lowerName);
        if (!ep) {
            if (!policy.DropsContent(lowerName)) stack.push_back({child, 0, {}});
            continue;
        }
        attrs.clear();
        writeAttrs(attrs, el, *ep, policy, key);
        if ((attrs.empty() && ep->dropIfBare) || depth >= kMaxDepth) {
            if (el.tag != GUMBO_TAG_STYLE) stack.push_back({child, 0, {}});
            continue;
        }
        out += '<';
        out += ep->name;
        out += attrs;
        out += '>';
        const bool foreign = el.tag_namespace != GUMBO_NAMESPACE_HTML;
        if (el.tag == GUMBO_TAG_STYLE) {
            for (unsigned i = 0; i < el.children.length; ++i) {
                const auto* text = static_cast<const GumboNode*>(el.children.data[i]);
                if (IsText(text)) AppendStyleText(out, text->v.text.text, foreign);
            }
            out += "</";
            out += ep->name;
            out += '>';
            continue;
        }
        if (!foreign && isVoid(el.tag)) continue;
        // The parser drops a line break right after <pre>: write one more so that the text keeps its own.
        if (!foreign && el.tag == GUMBO_TAG_PRE && el.children.length > 0) {
            const auto* first = static_cast<const GumboNode*>(el.children.data[0]);
            if (IsText(first) && first->v.text.text[0] == '\n') out += '\n';
        }
        ++depth;
        stack.push_back({child, 0, ep->name});
    }
}

}  // namespace zvshared::htmlsanitize::internal
