// certificatesets: the certificate sets of an event: which participants get a certificate of which
// layout, in which order. Sets are named settings objects ("CertificateSet_" + name, ordered by
// "OUT_CSOrder"), stored as JSON (older ones as XML). A set becomes the filter and sort of one data
// request and is printed as one PDF of all its certificates; the participants printed are then marked
// ("CertificatePrinted"). A set whose layout name ends in ".pdf/" stands for an uploaded PDF file (the
// picture named like the set): its pages are copied, with the layout's cut bands and punch holes laid
// over them.
//
//   certificatesets::Command sets(client, pictures, certificates);   // fonts and flags of the certificates
//   auto set = sets.Get("Finishers");
//   std::string filter = certificatesets::GetFilter(*set, {3, 5});  // [Contest] IN "3,5" AND [FINISHED]
//   auto pdf = sets.Create(*set, {3, 5}, "", false, false, lang);   // and marks those printed
//   auto n = sets.Count(*set, {});
//
// A Command keeps no state of its own; any number of requests may use it at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/certificateset/certificateset.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "tavro/pkg/event/gen/gen.h"
#include "tavro/pkg/translator/translator.h"
#include "zvshared/genpdf/genpdf.h"

namespace tavro::event::pictures {
class Command;
}
namespace tavro::event::certificates {
class Command;
}

namespace tavro::event::certificatesets {

namespace errors = lib::log::errors;
using eventmodel::certificateset::CertificateSet;
using QELClientPtr = std::shared_ptr<lib::qelbase::qelclient::QELClient>;
using TranslationPtr = std::shared_ptr<const tavro::translator::Translation>;

// The participant field that printing sets to true.
inline constexpr std::string_view kPrintedField = "CertificatePrinted";
// More copies than this of a PDF file's pages are refused.
inline constexpr std::int64_t kMaxCopies = 1000;

// Returns the stored set (JSON, or the older XML named name) over the starting values: 400 "error
// parsing certificate set from json" (or xml), 400 "empty certificate set" for empty text.
errors::Result<CertificateSet> Unmarshal(std::string_view text, std::string_view name);

// Returns the filter of the set's participants: contests, rank or team clauses, finishers, the AYN
// field, unprinted ones and the general filter, joined by " AND ". A team score below 1 becomes 1 in
// the set.
std::string GetFilter(CertificateSet& set, const std::vector<std::int64_t>& contests);

// Returns the set's sort fields in order, " DESC" after the descending ones.
std::vector<std::string> GetSort(const CertificateSet& set);

// Returns the pages of a PDF file's page list to print, as positions in it: those whose number (from
// 1) the range text selects (all for an empty one), the selection repeated copies times above 1, or
// each group of perRecord pages repeated -copies times for -2 and below. 422 for more than 1000
// copies either way, for a selection without pages and for groups that do not come out whole.
errors::Result<std::vector<std::size_t>> selectPages(std::size_t pages, std::string_view ranges, std::int64_t copies,
                                                     std::int64_t perRecord);

// The certificate sets of one event: the operations of gen::Named ("certificate set NAME not found",
// Unmarshal's errors; New stores a set of the starting values).
class Command : public gen::Named<CertificateSet> {
public:
    Command(QELClientPtr qel, std::shared_ptr<pictures::Command> pictures,
            std::shared_ptr<certificates::Command> certificates);

    // Returns the set's certificates as one PDF for the contests and the extra filter and, unless
    // doNotUpdate, marks exactly the participants printed. A failed marking returns its error (the
    // PDF is made, not returned). Sets of a PDF file copy its pages and mark nobody.
    errors::Result<std::string> Create(CertificateSet set, const std::vector<std::int64_t>& contests,
                                       std::string_view extraFilter, bool forNewPrint, bool doNotUpdate,
                                       const TranslationPtr& lang) const;
    // Returns the number of certificates the set prints; for a PDF file the records its pages hold.
    errors::Result<std::int64_t> Count(CertificateSet set, const std::vector<std::int64_t>& contests) const;

private:
    errors::Result<std::string> createFromPDF(const CertificateSet& set, bool forNewPrint) const;
    // Returns the bytes of the PDF file a set stands for: the picture named like the set.
    errors::Result<std::string> pdfFile(const CertificateSet& set) const;

    QELClientPtr qel_;
    std::shared_ptr<pictures::Command> pictures_;
    std::shared_ptr<certificates::Command> certificates_;
};

}  // namespace tavro::event::certificatesets
