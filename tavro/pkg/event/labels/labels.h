// labels: the label sheets of an event: equal labels in a grid on a sheet, one per participant, each
// with a text made of fields, a barcode of the bib and a certificate layout as background. Layouts
// are named settings objects ("Label_" + name, ordered by "LabelsOrder"), stored as JSON.
//
//   labels::Command labels(client, pictures, certificates);
//   auto sheet = labels.Get("Envelopes");
//   auto pdf = labels.Create(*sheet, {3}, "1-200", 2, 1, lang);   // from the second row, first column
//
// The grid: columns = (sheet width + pitch - left margin - right margin - label width) / pitch in
// four-place decimals, rounded half up to four places and cut (3.99996 gives 4); rows alike. A
// Command keeps no state of its own; a Creator makes one sheet run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/certificate/certificate.h"
#include "eventmodel/label/label.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "tavro/pkg/event/gen/gen.h"
#include "tavro/pkg/translator/translator.h"
#include "zvshared/certificates/chipbarcode.h"
#include "zvshared/genpdf/genpdf.h"

namespace tavro::event::pictures {
class Command;
}
namespace tavro::event::certificates {
class Command;
}

namespace tavro::event::labels {

namespace errors = lib::log::errors;
using eventmodel::decimal::Decimal;
using eventmodel::label::Label;
using QELClientPtr = std::shared_ptr<lib::qelbase::qelclient::QELClient>;
using TranslationPtr = std::shared_ptr<const tavro::translator::Translation>;
using Records = std::vector<zvshared::certificates::Record>;
// Returns one record per participant, a value per field name in order.
using RecordLoader = std::function<errors::Result<Records>(const std::vector<std::string>& fields)>;
// Returns the certificate layout of the name.
using LayoutLoader = std::function<errors::Result<eventmodel::certificate::Certificate>(const std::string& name)>;

// Returns the stored layout over the starting values, its sheet size set from the paper code: 400
// "error parsing label from json", 400 "empty label" for empty text.
errors::Result<Label> Unmarshal(std::string_view text);

// Returns how many labels of size and pitch fit between the margins of the sheet side (all in mm):
// (sheet + pitch - before - after - size) / pitch, to four places, cut; at least 1.
std::int64_t gridCount(Decimal sheet, Decimal pitch, Decimal before, Decimal after, Decimal size);

// Returns the filter of a print: the layout's filter, the bib ranges (quotes doubled) and contests.
std::string printFilter(const Label& layout, const std::vector<std::int64_t>& contests, std::string_view bibRanges);

// Returns the barcode text of a bib: its digits, padded with "0" to at least four.
std::string barcodeText(std::int64_t bib);

// One run of label sheets.
class Creator {
public:
    struct Options {
        std::string lang{};        // for multi-language texts
        std::string dateFormat{};  // layout of date values (GetLayoutDateFormat)
        bool compatibilityMode = false;
        std::int64_t startRow = 1;  // from 1; outside the grid: 1
        std::int64_t startColumn = 1;
    };
    Creator(Label layout, RecordLoader records, LayoutLoader layouts, zvshared::genpdf::PictureLoader pictures,
            zvshared::genpdf::FontLoader fonts, Options options);

    // Returns the sheets: Prepare, then the builder's bytes.
    errors::Result<std::string> Create();
    // Reads the background layout, loads the records and places one label each in fill order.
    errors::Error Prepare();
    // Returns the page builder holding the sheets.
    pdfcraft::Builder& Builder() { return creator_.Builder; }

    // Return the field names asked for and the grid, once Create ran (tests).
    const std::vector<std::string>& Fields() const { return fields_; }
    std::int64_t Columns() const { return columns_; }
    std::int64_t Rows() const { return rows_; }

private:
    errors::Error loadData();
    errors::Error addLabel(const zvshared::certificates::Record& record, std::int64_t bib, std::int64_t column,
                           std::int64_t row);

    Label layout_;
    RecordLoader records_;
    LayoutLoader layouts_;
    Options options_;
    zvshared::genpdf::Creator creator_;
    Records data_;
    std::optional<eventmodel::certificate::Certificate> background_;
    zvshared::genpdf::FontChoice font_{};
    std::vector<std::string> fields_;
    zvshared::certificates::FieldIndex index_;
    std::int64_t columns_ = 1, rows_ = 1;
    double width_ = 0, height_ = 0;  // of a label, mm
};

// The label layouts of one event: the operations of gen::Named ("label NAME not found", Unmarshal's
// errors). New stores a layout of the starting values, on letter paper when "EventCountry" is 840;
// Save sets the sheet size from the paper code first.
class Command : public gen::Named<Label> {
public:
    Command(QELClientPtr qel, std::shared_ptr<pictures::Command> pictures,
            std::shared_ptr<certificates::Command> certificates);

    // Returns the label sheets of the participants in the bib ranges and contests that pass the
    // layout's filter, from the start row and column (from 1).
    errors::Result<std::string> Create(const Label& layout, const std::vector<std::int64_t>& contests,
                                       std::string_view bibRanges, std::int64_t startRow, std::int64_t startColumn,
                                       const TranslationPtr& lang) const;

private:
    QELClientPtr qel_;
    std::shared_ptr<pictures::Command> pictures_;
    std::shared_ptr<certificates::Command> certificates_;
};

}  // namespace tavro::event::labels
