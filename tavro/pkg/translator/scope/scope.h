// scope: the stack of open scopes that the expression translator keeps while it reads an expression
// (brackets, parentheses, full texts, domain-function strings, HTML tags), and whether bare words in the
// innermost one are field names.
//
//   scope::TranslationScope s;
//   s.Push(scope::ScopeRoot, true);
//   s.Push(scope::ScopeBrackets, true);
//   if (s.Top().scope == scope::ScopeBrackets) s.Pop();
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace tavro::translator::scope {

enum TranslationScopeType : int {
    ScopeRoot = 0,               // the start of a translation
    ScopeParentheses = 1,        // "(" after a name that is not a domain function
    ScopeBrackets = 2,           // "[" in an expression
    ScopeFullText = 3,           // a text that begins with "#"
    ScopeFullTextBrackets = 4,   // "[" inside a full text
    ScopeDFunction = 5,          // "(" after a domain-function name
    ScopeDFunctionBrackets = 6,  // "[" inside a string argument of a domain function
    ScopeHTMLTag = 7,            // "<" that starts an HTML tag with attributes
};

struct translationScopeData;

class TranslationScope {
public:
    // Appends an element; a ScopeDFunction element gets its inner stack for the function's strings.
    void Push(TranslationScopeType kind, bool translateFields);
    // Removes the top element; returns its kind and true, or ScopeRoot and false when empty.
    std::pair<TranslationScopeType, bool> Pop();
    // Returns the top element; the stack must not be empty.
    translationScopeData& Top();
    const translationScopeData& Top() const;
    // Returns the number of elements.
    std::size_t Len() const;
    // Returns whether any element has the kind.
    bool Has(TranslationScopeType kind) const;
    // Sets the top element's translateFields to false; nothing when empty.
    void ClearTop();

    std::vector<translationScopeData> stack;  // the top is the last element
};

struct translationScopeData {
    TranslationScopeType scope = ScopeRoot;
    bool translateFields = false;
    // Only for ScopeDFunction: the scopes inside the function's string arguments, starting with one
    // ScopeDFunction element that translates no bare words.
    std::unique_ptr<TranslationScope> innerScope;
};

inline translationScopeData& TranslationScope::Top() { return stack.back(); }
inline const translationScopeData& TranslationScope::Top() const { return stack.back(); }
inline std::size_t TranslationScope::Len() const { return stack.size(); }

inline void TranslationScope::Push(TranslationScopeType kind, bool translateFields) {
    translationScopeData d{kind, translateFields, nullptr};
    if (kind == ScopeDFunction) {
        d.innerScope = std::make_unique<TranslationScope>();
        d.innerScope->stack.push_back({ScopeDFunction, false, nullptr});
    }
    stack.push_back(std::move(d));
}

inline std::pair<TranslationScopeType, bool> TranslationScope::Pop() {
    if (stack.empty()) return {ScopeRoot, false};
    const TranslationScopeType kind = stack.back().scope;
    stack.pop_back();
    return {kind, true};
}

inline bool TranslationScope::Has(TranslationScopeType kind) const {
    for (const auto& d : stack) {
        if (d.scope == kind) return true;
    }
    return false;
}

inline void TranslationScope::ClearTop() {
    if (!stack.empty()) stack.back().translateFields = false;
}

}  // namespace tavro::translator::scope
