// tree: the parsed fragment and the one pass that writes it through the policy. The parser's nodes live
// in an Arena that is let go of whole, so no walk over the tree (the parser's own clean-up included)
// recurses: a fragment nested a million deep is as safe as a flat one.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gumbo.h>

#include "zvshared/htmlsanitize/internal/policy.h"

namespace zvshared::htmlsanitize::internal {

// Elements nested deeper than this are written without their tags (their content stays).
inline constexpr int kMaxDepth = 256;

// Memory handed out in blocks and let go of all at once by Reset.
class Arena {
public:
    // Returns n bytes aligned to 16.
    void* Allocate(std::size_t n);
    // Returns a NUL-terminated copy of s.
    char* Copy(std::string_view s);
    // Lets go of everything; keeps one block for the next use.
    void Reset();

private:
    struct Block {
        std::unique_ptr<std::byte[]> data;
        std::size_t size = 0;
    };
    std::vector<Block> blocks_;
    std::size_t used_ = 0;  // of the last block
};

// Returns the element standing in for the "div" whose content html is parsed as, with the parsed nodes
// as its children, or nullptr when the parser gives no tree. The nodes live in arena.
GumboNode* ParseFragment(std::string_view html, Arena& arena);

// Returns the document node of html parsed as a whole page, or nullptr. The nodes live in arena.
GumboNode* ParsePage(std::string_view html, Arena& arena);

inline const GumboVector& ChildrenOf(const GumboNode* n) {
    return n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
}
inline bool IsText(const GumboNode* n) {
    return n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA;
}
inline bool IsElement(const GumboNode* n) { return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE; }

// Scopes the CSS of every "style" element under node: children other than text are removed, and with a
// non-empty prefix each text becomes PrefixCSS of it.
void prefixStyleBlocks(GumboNode* node, std::string_view prefix, Arena& arena);

// Appends the children of parent, filtered through policy, as HTML: disallowed elements are unwrapped
// or dropped with their content, disallowed attributes dropped, links get rel="nofollow".
void WriteSanitized(std::string& out, const GumboNode* parent, const Policy& policy);

}  // namespace zvshared::htmlsanitize::internal
