// xmlwriter: XML written by hand into one buffer: text escaped the way both programs' peers expect,
// element names repaired from free texts, and a small writer of nested elements with a chosen line
// end and indentation.
//
// Escapes are fixed: & < > as "&amp;" "&lt;" "&gt;", the double quote as "&#34;", ' as "&#39;", tab, LF
// and CR as "&#x9;" "&#xA;" "&#xD;"; bytes that are no valid UTF-8 and characters XML cannot hold
// become U+FFFD. Names are written as given: make free texts into names with xmlElementName first.
//
//   std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n";
//   lib::helpers::XMLWriter w(out, {.lineEnd = "\n", .indent = "\t"});
//   w.Start("rsm:Invoice");
//   w.Attr("xmlns:rsm", "urn:example");
//   w.Leaf("ram:ID", "R-1 & 2");          // \n\t<ram:ID>R-1 &amp; 2</ram:ID>
//   w.Start("udt:DateTimeString");
//   w.Attr("format", "102");
//   w.Text("20240328");
//   w.End();                               // \n\t<udt:DateTimeString format="102">20240328</udt:DateTimeString>
//   w.End();                               // \n</rsm:Invoice>
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lib::helpers {

// Appends text escaped for element text and attribute values (the escapes above).
void AppendXMLEscaped(std::string& out, std::string_view text);

// Returns a valid XML element name for text: a valid name unchanged; else each character a name cannot
// hold (":" included) as "_", and "_" before a first character that may not start a name; "" gives "_".
std::string xmlElementName(std::string_view text);

// Writes nested elements into out. Every tag but the first starts on a new line (lineEnd, then indent
// once per open element), except the end tag of an element that holds text only; nothing follows the
// last tag. An element started and ended without content gives "<a>" lineEnd "</a>"; Leaf with an empty
// text gives "<a></a>".
class XMLWriter {
public:
    struct Options {
        std::string_view lineEnd = "\r\n";
        std::string_view indent = "";
    };

    explicit XMLWriter(std::string& out, Options options) : out_(out), options_(options) {}
    explicit XMLWriter(std::string& out) : XMLWriter(out, Options{}) {}

    // Opens an element; attributes may follow until the next call of another kind.
    void Start(std::string_view name);
    // Adds an attribute to the element just started; its value escaped.
    void Attr(std::string_view name, std::string_view value);
    // Writes text (escaped) into the innermost open element; its end tag then follows on the same line.
    void Text(std::string_view text);
    // Writes one element holding the text (escaped) and nothing else: Start, Text and End.
    void Leaf(std::string_view name, std::string_view text);
    // Closes the innermost open element (does nothing when none is open).
    void End();
    // Closes every element still open.
    void EndAll();
    // Returns the number of open elements.
    std::size_t Depth() const { return depth_; }

private:
    void closeStartTag();
    void newLine(std::size_t level);

    std::string& out_;
    Options options_;
    std::vector<std::string> open_;  // names of open elements; kept to reuse their buffers
    std::size_t depth_ = 0;
    bool inStartTag_ = false;
    bool text_ = false;  // the innermost open element holds text
    bool any_ = false;   // a tag has been written
};

}  // namespace lib::helpers
