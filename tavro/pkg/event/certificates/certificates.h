// certificates: the certificate layouts of an event and the documents made from them. Layouts are
// named settings objects ("Certificate_" + name, ordered by "CertificatesOrder"), stored as JSON
// (older ones as XML), each with a change ID ("CertificateModID_" + name) that is raised on every
// save, versions the client's cached copies ("CERTS") and thumbnails ("CERTTHUMBS"), and is the
// ETag of the thumbnail. A certificate is made for one participant as PDF, as a page image or as
// HTML; previews and thumbnails fill the layout with placeholder values.
//
//   certificates::Command certs(client, pictures, {.compatibilityMode = conn.CompatibilityMode()});
//   auto layout = certs.Get("Finisher");                        // 404 "certificate invalid"
//   auto pdf = certs.CreatePDF("Finisher", "bib", 17, lang);    // the record of bib 17
//   auto png = certs.Thumbnail("Finisher", 100, 110, lang);     // cached per change ID and size
//   auto tag = certs.GetEtag("Finisher");                       // "734120934"
//
// A Command keeps no state of its own; any number of requests may use it at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/certificate/certificate.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "tavro/pkg/event/gen/gen.h"
#include "tavro/pkg/translator/translator.h"
#include "zvshared/certificates/html.h"
#include "zvshared/certificates/pdfcreator.h"

namespace tavro::event::pictures {
class Command;
}

namespace tavro::event::certificates {

namespace errors = lib::log::errors;
using eventmodel::certificate::Certificate;
using QELClientPtr = std::shared_ptr<lib::qelbase::qelclient::QELClient>;
using TranslationPtr = std::shared_ptr<const tavro::translator::Translation>;

// The client cache's categories of parsed layouts (key: name) and thumbnails (key: name_WxH).
inline constexpr std::string_view kCacheLayouts = "CERTS";
inline constexpr std::string_view kCacheThumbs = "CERTTHUMBS";
// The setting prefix of the change IDs.
inline constexpr std::string_view kModIDPrefix = "CertificateModID_";
// A change ID above this starts again at 1.
inline constexpr std::int64_t kMaxModID = 2000000000;

// Returns the layout stored in text: JSON when it starts with "{" (keeping its own name), else the
// older XML form, named name. The decoder's error is wrapped with "error unmarshalling json
// certificate" (or xml); empty text fails with 422 "empty certificate". Page sizes are set.
errors::Result<Certificate> Unmarshal(std::string_view text, std::string_view name);

// Sets PageWidth and PageHeight in whole millimetres from the paper code 0 to 7 and exchanges them
// for landscape; code 8 keeps both as stored, any other code changes nothing but the exchange.
void setPageSize(Certificate& layout);

// Returns the change ID that follows old: old + 1, a random one below 1000000000 for 0, and 1 past
// kMaxModID. random gives a number from 0 to 999999999.
std::int64_t nextModID(std::int64_t old, const std::function<std::int64_t()>& random);

// Returns the filter that selects one participant: "[ID]=" value for the identifier "pid" (any
// case), else "[" identifier "]=" value. Identifiers other than letters, digits, "_" and "." fail
// with 400 "invalid identifier".
errors::Result<std::string> idFilter(std::string_view identifier, std::int64_t value);

// Returns the value of a field in a preview: "1234" for "Bib" (any case), the part before
// "format(quersumme" when that comes after the first character, else the field's own name.
std::string previewValue(std::string_view field);

struct Options {
    bool compatibilityMode = false;          // the event connection's, for the PDF creator
    zvshared::genpdf::FontLoader fonts{};    // empty: the local fonts
    std::function<std::int64_t()> random{};  // a first change ID, 0 to 999999999; empty: random
};

// The certificates feature of one event connection.
class Command {
public:
    Command(QELClientPtr qel, std::shared_ptr<pictures::Command> pictures, Options options = {});

    errors::Result<std::vector<std::string>> Names() const { return store_.Names(); }
    errors::Result<bool> Exists(std::string_view name) const { return store_.Exists(name); }
    errors::Result<std::vector<std::string>> Sort(std::vector<std::string> names) const {
        return store_.Sort(std::move(names));
    }
    // Returns Sort bound to this command, for callers that order name lists later.
    std::function<errors::Result<std::vector<std::string>>(std::vector<std::string>)> SortFunc() const {
        return [this](std::vector<std::string> names) { return Sort(std::move(names)); };
    }

    // Returns the layout, a copy of its own: 400 "no name given", 404 "certificate invalid" when
    // the setting is empty, Unmarshal's error. Only when the change ID cannot be read is the cached
    // layout used; a layout read is cached under its change ID.
    errors::Result<Certificate> Get(std::string_view name) const;
    // Creates and stores an A4 layout without elements (letter when "EventCountry" is 840); 400
    // "certificate NAME already existing" when taken.
    errors::Result<Certificate> New(std::string_view name) const;
    // Stores the layout as JSON under its name and raises its change ID.
    errors::Error Save(const Certificate& layout) const;
    // Removes the layout and its change ID.
    errors::Error Delete(std::string_view name) const;
    // Store the layout under the new name (its own change ID); Rename saves it before the old
    // one is removed, so a failed save loses nothing.
    errors::Error Rename(std::string_view name, std::string_view newName) const;
    errors::Error Copy(std::string_view name, std::string_view newName) const;

    // Returns the change ID in decimal ("0" without one).
    errors::Result<std::string> GetEtag(std::string_view name) const;
    // Returns page 1 of the preview fitted into width x height pixels (PNG), cached per change ID
    // and size. Names ending in ".pdf/" are uploaded PDF files: the pictures feature's thumbnail.
    errors::Result<std::string> Thumbnail(std::string_view name, std::int64_t width, std::int64_t height,
                                          const TranslationPtr& lang) const;
    // Returns the page of the preview as an image at the resolution, held to 36 to 600 dpi.
    errors::Result<std::string> PreviewJPG(std::string_view name, std::int64_t page, std::int64_t resolution,
                                           const TranslationPtr& lang) const;
    // Returns the certificate of the participant as PDF (one empty page when there is none).
    errors::Result<std::string> CreatePDF(std::string_view name, std::string_view identifier, std::int64_t value,
                                          const TranslationPtr& lang) const;
    // Returns the page of the participant's certificate as an image (150 dpi for 0 or less); 404
    // "record not found".
    errors::Result<std::string> CreateJPG(std::string_view name, std::string_view identifier, std::int64_t value,
                                          std::int64_t page, std::int64_t resolution, const TranslationPtr& lang) const;
    // Returns the page (0: 1) of the participant's certificate as HTML; 404 "record not found".
    errors::Result<std::string> CreateHTML(std::string_view name, std::string_view identifier, std::int64_t value,
                                           std::int64_t page, const TranslationPtr& lang,
                                           zvshared::certificates::PictureURLFunc pictureURL) const;

    // Returns the layout of dates on certificates: "SpecialDateformat", else the translation's
    // "GEN_DATEFORMAT"; the read's error.
    errors::Result<std::string> getLayoutDateFormat(const TranslationPtr& lang) const;
    // Returns the event's order ID for chip barcodes ("ZV_OrderID"), 0 when unset.
    errors::Result<std::int64_t> orderID() const;
    // Returns the pictures feature's loader (404 for every name without one).
    zvshared::certificates::PictureLoader pictureLoader() const;
    // Returns the font loader documents are made with.
    const zvshared::genpdf::FontLoader& fonts() const { return options_.fonts; }
    // Returns whether documents keep the layouts of old versions.
    bool compatibilityMode() const { return options_.compatibilityMode; }
    // Returns the base address of the chip-position look-up (the web server's setting).
    static std::string chipPositionService();

private:
    // Returns the creator of the layout's preview, unwritten: placeholder values, compatibility on.
    errors::Result<std::unique_ptr<zvshared::certificates::PDFCreator>> preview(std::string_view name,
                                                                                const TranslationPtr& lang) const;
    // Returns the participant's certificate; with recordRequired 404 "record not found" without one.
    errors::Result<std::string> certificatePDF(std::string_view name, std::string_view identifier, std::int64_t value,
                                               const TranslationPtr& lang, bool recordRequired) const;
    errors::Result<std::string> previewPDF(std::string_view name, const TranslationPtr& lang) const;
    errors::Result<std::int64_t> getCertificateModID(std::string_view name) const;
    // Returns the records of the participant the identifier selects.
    errors::Result<std::vector<zvshared::certificates::Record>> load(const std::vector<std::string>& fields,
                                                                     std::string_view identifier,
                                                                     std::int64_t value) const;

    QELClientPtr qel_;
    std::shared_ptr<pictures::Command> pictures_;
    Options options_;
    gen::Store store_;
};

}  // namespace tavro::event::certificates
