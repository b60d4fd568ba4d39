// html: one page of a certificate layout for one record as an HTML fragment that scales to any
// width: a relatively positioned container whose height follows the page's aspect ratio, one
// absolutely positioned tag per element at percentages of the page, fonts from "/api/fonts/<name>".
// Texts, pictures, QR codes, rectangles, lines and ellipses are shown; rich texts and chip barcodes
// are not, other barcodes show their text.
//
//   HTMLCreator h{.Cert = layout, .Page = 1, .DataLoader = loadOne, .Lang = "en",
//                 .PictureURL = [](const std::string& name) { return "/pictures/" + name; }};
//   Result<std::string> html = h.Create();
//
// Every text and attribute value is HTML-escaped, and names and addresses inside CSS are CSS-escaped,
// so no value of a record can add markup or styles.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eventmodel/certificate/certificate.h"
#include "eventmodel/decimal/decimal.h"
#include "zvshared/certificates/chipbarcode.h"

namespace zvshared::certificates {

// Returns the one record of the named fields, a value per name in their order.
using SingleRecordLoader = std::function<Result<Record>(const std::vector<std::string>& fields)>;
// Returns the URL under which the browser fetches the named picture.
using PictureURLFunc = std::function<std::string(const std::string& name)>;

// One page of a layout for one record, filled in by the caller.
struct HTMLCreator {
    eventmodel::certificate::Certificate Cert{};
    std::int64_t Page = 1;
    SingleRecordLoader DataLoader{};
    std::string Lang{};
    std::string DateFormat{};
    PictureURLFunc PictureURL{};

    // Returns the container with the font rules and the page's tags. Errors: 422 for a layout
    // without page width or height and for a record with fewer values than fields; the loader's and
    // the QR generator's errors unchanged.
    Result<std::string> Create() const;
};

// Returns the tags of the elements on layout page `page`, joined by CR LF, no line end after the
// last. Errors as HTMLCreator::Create, without the loader's.
Result<std::string> CreateHTMLPage(const eventmodel::certificate::Certificate& layout, std::int64_t page,
                                   const Record& record, const FieldIndex& fields, std::string_view dateFormat,
                                   std::string_view lang, const PictureURLFunc& pictureURL);

// One tag being built: styles and attributes in the order set, a later value of a name replacing
// the earlier one.
struct htmlTag {
    std::string Name{};
    std::vector<std::pair<std::string, std::string>> Attributes{};
    std::vector<std::pair<std::string, std::string>> Styles{};
    std::string Content{};  // HTML as it is written

    // Sets the style or attribute, replacing an earlier value of the name.
    void Style(std::string_view property, std::string value);
    void Attribute(std::string_view name, std::string value);
    // Positions the tag absolutely at the element's box in percent of the layout's page.
    void SetCertElement(const eventmodel::certificate::Certificate& layout,
                        const eventmodel::certificate::Element& element);
    // Returns the tag as HTML: styles and attribute values escaped; a tag other than "div" without
    // content closes itself.
    std::string Build() const;
};

}  // namespace zvshared::certificates
