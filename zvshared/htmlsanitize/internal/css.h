// css: the CSS tokenizer and the style-sheet writer behind PrefixCSS. Tokens follow CSS Syntax Level 3
// and keep their source text; the writer emits the parser's events anew (rule sets, at-rules,
// declarations) and makes sure its output reads back, token for token, as the structure it wrote:
// unterminated strings, urls and blocks are closed, and tokens that would run together once a comment
// or a blank between them is dropped get an empty comment between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zvshared::htmlsanitize::internal {

enum class TokenType : std::uint8_t {
    Whitespace,
    Comment,
    Ident,
    Function,
    AtKeyword,
    Hash,
    String,
    BadString,
    Url,
    BadUrl,
    Delim,
    Number,
    Percentage,
    Dimension,
    CDO,
    CDC,
    Colon,
    Semicolon,
    Comma,
    LBracket,
    RBracket,
    LParen,
    RParen,
    LBrace,
    RBrace,
    EndOfInput,
};

struct Token {
    TokenType type = TokenType::EndOfInput;
    char closer = 0;  // for a string or url cut off by the end of input: the character that ends it
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Appends the tokens of css to out, the last one EndOfInput.
void Tokenize(std::string_view css, std::vector<Token>& out);

// Returns the name of an ident-like token text with its escapes decoded and ASCII lower-cased.
std::string DecodeName(std::string_view text);

// Writes one style sheet anew under a prefix selector; one object serves one PrefixCSS call.
class StyleSheetWriter {
public:
    explicit StyleSheetWriter(std::string_view css);

    // Appends the rewritten style sheet to out.
    void Write(std::string& out, std::string_view prefix);

    // Appends the selectors of tokens [begin, end) to out, split at commas outside parentheses, each
    // with prefix and a blank in front unless it already begins with prefix; ":root" is dropped.
    void writePrefixedSelectors(std::string& out, std::size_t begin, std::size_t end, std::string_view prefix);

private:
    enum class Spacing { Prelude, Selector, Value };
    struct Scan {
        std::size_t end = 0;  // index of the token that ended the part
        TokenType stop = TokenType::EndOfInput;
        bool bad = false;  // holds a bad string or bad url
    };

    Scan scan(std::size_t i, bool nestBraces);
    std::size_t skipBlock(std::size_t open);
    bool customPropertyAt(std::size_t i) const;
    void writeDeclaration(std::string& out, std::size_t begin, std::size_t end, bool bad);
    bool writeTokens(std::string& out, std::size_t begin, std::size_t end, Spacing spacing);
    void appendClosers(std::string& out) const;
    bool runsTogether(std::string_view written, TokenType writtenType, const Token& next);
    std::string_view text(const Token& t) const { return css_.substr(t.begin, t.end - t.begin); }

    std::string_view css_;
    std::vector<Token> tokens_;
    std::string open_;           // closers of the blocks open in the part scanned last
    std::string selectorGroup_;  // one selector of a list while it is collected
    std::string scratch_;
    std::vector<Token> probe_;
};

// Appends style-element text to out for an HTML page: every "<" becomes the CSS escape "\3c ", so no
// "</style" can appear; inside SVG, where the page's parser reads entities, "&" becomes "&amp;" too.
void AppendStyleText(std::string& out, std::string_view css, bool foreign);

}  // namespace zvshared::htmlsanitize::internal
