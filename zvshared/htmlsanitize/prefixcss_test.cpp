#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zvshared/htmlsanitize/htmlsanitize.h"

namespace {

using zvshared::htmlsanitize::PrefixCSS;

struct CSSCase {
    const char* name;
    const char* in;
    const char* want;
};

void expectCSS(const std::vector<CSSCase>& cases, std::string_view prefix = ".ZVReg") {
    for (const CSSCase& c : cases) EXPECT_EQ(PrefixCSS(c.in, prefix), c.want) << c.name << "\n  in: " << c.in;
}

TEST(PrefixCSS, RuleSetsAndSelectors) {
    expectCSS({
        {"element and hover selectors", "p, a:hover { color : red ; background: blue }",
         ".ZVReg p, .ZVReg a:hover{color:red;background:blue;}"},
        {"already prefixed", ".ZVReg p, .ZVReg{margin:0}", ".ZVReg p, .ZVReg{margin:0;}"},
        {"white space collapses", "div\n\t >  p  ,\n  ul   li { margin :  0   auto }",
         ".ZVReg div > p, .ZVReg ul li{margin:0 auto;}"},
        {"functional pseudo-class commas do not split", ":is(a, b) c, :not(.x,.y), d{x:y}",
         ".ZVReg :is(a, b) c, .ZVReg :not(.x,.y), .ZVReg d{x:y;}"},
        {"plain parentheses count too", "a:nth-child(2n+1), b{}", ".ZVReg a:nth-child(2n+1), .ZVReg b{}"},
        {":root becomes the prefix", ":root { --main: red }", ".ZVReg {--main:red;}"},
        {":root loses five characters only", ":root .dark, :rootx, :ROOT{}", ".ZVReg  .dark, .ZVReg x, .ZVReg :ROOT{}"},
        {"empty selectors are skipped", "a,,b , {x:y}", ".ZVReg a, .ZVReg b{x:y;}"},
        {"nested rule sets get their own prefix", "div { color: red; span { color: blue } &:hover{x:y} }",
         ".ZVReg div{color:red;.ZVReg span{color:blue;}.ZVReg &:hover{x:y;}}"},
        {"property names lower-cased, custom ones kept", "p{COLOR:Red;--MyVar:  1px  2px ;}",
         ".ZVReg p{color:Red;--MyVar:1px 2px;}"},
        {"values drop blanks next to , / : = !", "p{font: 12px / 1.5 a , b !important; grid-area: 1 / 2}",
         ".ZVReg p{font:12px/1.5 a,b!important;grid-area:1/2;}"},
        {"strings and urls as they came", "p{background:url( a.png ) no-repeat;content:\"a  b\"}",
         ".ZVReg p{background:url( a.png ) no-repeat;content:\"a  b\";}"},
    });
}

TEST(PrefixCSS, AtRules) {
    expectCSS({
        {"media block", "@media screen and (max-width : 600px) { p { margin: 0 } }",
         "@media screen and (max-width:600px){.ZVReg p{margin:0;}}"},
        {"keyframe selectors untouched",
         "@keyframes spin { from { transform: rotate(0deg) } 50%, 60% {opacity: .5} to { transform: rotate(360deg) } } "
         "p{x:y}",
         "@keyframes spin{from{transform:rotate(0deg);}50%, 60%{opacity:.5;}to{transform:rotate(360deg);}}.ZVReg "
         "p{x:y;}"},
        {"vendor keyframes, any case", "@-WEBKIT-keyframes k{from{a:b}} @-moz-keyframes k{to{a:b}}",
         "@-webkit-keyframes k{from{a:b;}}@-moz-keyframes k{to{a:b;}}"},
        {"font face", "@font-face { font-family: X; src: url(x.woff2) format(\"woff2\") }",
         "@font-face{font-family:X;src:url(x.woff2) format(\"woff2\");}"},
        {"keyframes inside media", "@media print{@keyframes k{from{a:b}} p{c:d}}",
         "@media print{@keyframes k{from{a:b;}}.ZVReg p{c:d;}}"},
        {"import dropped in any case and spelling",
         "@import url(x.css); @IMPORT 'y.css' screen; @\\69mport 'z'; p{a:b}", ".ZVReg p{a:b;}"},
        {"import with a block dropped whole", "@import x { p { a: b } } q{c:d}", ".ZVReg q{c:d;}"},
        {"other at-rules without block", "@charset \"utf-8\"; @namespace svg url(http://www.w3.org/2000/svg);",
         "@charset \"utf-8\";@namespace svg url(http://www.w3.org/2000/svg);"},
        {"supports with nested parentheses",
         "@supports (display: grid) and (not (display: inline-grid)) { a { b: c } }",
         "@supports (display:grid) and (not (display:inline-grid)){.ZVReg a{b:c;}}"},
    });
}

TEST(PrefixCSS, CommentsAndErrors) {
    expectCSS({
        {"comments vanish", "/* c */ p /* d */ { color: /* e */ red } /* f", ".ZVReg p{color:red;}"},
        {"html comment markers at the top", "<!-- p{a:b} -->", ".ZVReg p{a:b;}"},
        {"broken declarations only", "p { color: red; ; 12px; : x; background: blue } q{}",
         ".ZVReg p{color:red;background:blue;}.ZVReg q{}"},
        {"bad string drops its declaration", "p{content:'abc\n; color: red} q{a:b}",
         ".ZVReg p{color:red;}.ZVReg q{a:b;}"},
        {"bad url drops its rule set", "p{a:b} q(url(a b)){c:d} r{e:f}", ".ZVReg p{a:b;}.ZVReg r{e:f;}"},
        {"a top-level part without block", "a; b{c:d} color: red;", ".ZVReg b{c:d;}"},
        {"stray closing brace", "} p{a:b}}", ".ZVReg p{a:b;}"},
        {"unclosed block, string and function closed", "p{content:'x", ".ZVReg p{content:'x';}"},
        {"unclosed function", "p{width:calc(1px + (2px", ".ZVReg p{width:calc(1px + (2px));}"},
        {"unclosed paren in a selector swallows the rest", "p:not(a {x:y} q{a:b}", ""},
        {"empty value dropped", "p{color:;x:y}", ".ZVReg p{x:y;}"},
        {"a lone backslash at the end", "p{a:b\\", ".ZVReg p{a:b\xEF\xBF\xBD;}"},
    });
}

// Output reads back as the structure the writer made: tokens that would run together once a comment or
// blank between them is gone are kept apart, so no rule set escapes the prefix.
TEST(PrefixCSS, TokensStayApart) {
    expectCSS({
        {"a comment opener out of two delimiters", "x //**/* {} y */ body{a:b}",
         ".ZVReg x //**/*{}.ZVReg y */ body{a:b;}"},
        {"blank next to a slash in a value", "p{a:b / *x}", ".ZVReg p{a:b//**/*x;}"},
        {"identifiers", "a/**/b{x:1/**/px}", ".ZVReg a/**/b{x:1/**/px;}"},
        {"backslash before a line break", "p{a:b\\\n}q{c:d}", ".ZVReg p{a:b;}.ZVReg q{c:d;}"},
    });
    // Writing the output again changes nothing.
    for (const char* css : {"x //**/* {} y */ body{a:b}", "p{a:b / *x}", "a/**/b{x:1/**/px}", "@font-face{a:b}",
                            "@media x{p{a:b}}", "p{content:'x"}) {
        const std::string once = PrefixCSS(css, ".ZVReg");
        EXPECT_EQ(PrefixCSS(once, ".ZVReg"), once) << css;
    }
}

TEST(PrefixCSS, EmptyPrefixRewritesOnly) {
    expectCSS({{"no prefix is written", "p , a { color : red } /* x */", "p, a{color:red;}"}}, "");
}

}  // namespace
