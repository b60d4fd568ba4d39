// imports: the participant import's table work: a file read as XLSX, XLS or CSV (ReadImportFile), the
// column heads of one event in one language (ImportFields), and the checks and mapping before a table
// goes to the event server (PrepareImport). The routes are members of API (event.h).
//
//   auto table = ReadImportFile(body, req.QryBool("utf8"), "dd.mm.yyyy");   // 400 "could not parse file"
//   ImportFields fields(results, customFields, translation);
//   fields.Check("Nachname");                        // {true, "Lastname"} in German
//   ImportSource src{.Fields = ..., .CreateField = ...};
//   if (Error err = PrepareImport(*table, src, colHandling)) return err;
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/contest.h"
#include "eventmodel/participant.h"
#include "eventmodel/timing.h"
#include "lib/log/errors/errors.h"
#include "tavro/pkg/translator/translator.h"

namespace tavro::webserver::event {

using Table = std::vector<std::vector<std::string>>;

// The participant fields a table may fill, in the order heads are matched against them.
inline constexpr std::array<std::string_view, 53> kImportFieldNames = {"ID",
                                                                       "Bib",
                                                                       "ForeignKey",
                                                                       "Title",
                                                                       "Lastname",
                                                                       "Firstname",
                                                                       "DateOfBirth",
                                                                       "Year",
                                                                       "Sex",
                                                                       "Age",
                                                                       "AgeGroupName1",
                                                                       "AgeGroupName2",
                                                                       "AgeGroupNameShort1",
                                                                       "AgeGroupNameShort2",
                                                                       "AgeGroup1",
                                                                       "AgeGroup2",
                                                                       "Nation",
                                                                       "Nation.ALPHA3",
                                                                       "Nation.Alpha2",
                                                                       "Nation.Name",
                                                                       "Street",
                                                                       "State2",
                                                                       "Zip",
                                                                       "City",
                                                                       "Country",
                                                                       "COUNTRY.ALPHA3",
                                                                       "COUNTRY.ALPHA2",
                                                                       "Country.Name",
                                                                       "Contest",
                                                                       "Club",
                                                                       "License",
                                                                       "CreatedBy",
                                                                       "Status",
                                                                       "Comment",
                                                                       "Email",
                                                                       "Phone",
                                                                       "CellPhone",
                                                                       "SendSMS",
                                                                       "AccountNo",
                                                                       "BranchNo",
                                                                       "IBAN",
                                                                       "BIC",
                                                                       "SEPAMandate",
                                                                       "Bankname",
                                                                       "AccountOwner",
                                                                       "EntryFeePaid",
                                                                       "Transponder1",
                                                                       "Transponder2",
                                                                       "TimeText",
                                                                       "DecimalTime",
                                                                       "RegNo",
                                                                       "Voucher",
                                                                       "Language"};

// Returns the CSV separator of the text: ";" when it occurs more often than "," and tab, tab when
// more often than "," and ";", else ",".
char CSVSeparatorOf(std::string_view text);

// The warning (row 0: the whole file) of a CSV file without byte-order mark read as UTF-8.
inline constexpr std::string_view kReadAsUTF8 =
    "the file has no UTF-8 byte-order mark but its text is UTF-8: it was read as UTF-8, not as Windows-1252";

// The refusal of a text that is UTF-16 without a byte-order mark.
inline constexpr std::string_view kUTF16WithoutMark =
    "could not parse file: it looks like UTF-16 text without a byte-order mark; save it as \"CSV UTF-8\" (or as "
    "Unicode text, which has the mark) and import it again";

// Returns the table of an uploaded file: the first sheet of an XLSX workbook (dates in the pattern),
// else of an XLS workbook, else CSV text: UTF-16 after its byte-order mark (a spreadsheet program's
// "Unicode text"; one without the mark but with NUL bytes is refused as kUTF16WithoutMark); UTF-8
// after a byte-order mark; else, unless utf8, UTF-8 when
// it is valid UTF-8 with characters beyond ASCII (warned as kReadAsUTF8), else read as Windows-1252
// when every byte has a character there. 400 "could not parse file: <why>" when the text is no valid
// CSV either.
// With lines, a CSV file's rows also give the line each begins on (a workbook's rows are its sheet's).
lib::log::errors::Result<Table> ReadImportFile(std::string_view bytes, bool utf8, std::string_view datePattern,
                                               std::vector<std::size_t>* lines = nullptr,
                                               std::vector<eventmodel::ImportWarning>* warnings = nullptr);

// What a column head stands for.
struct ImportField {
    bool importable = false;
    std::string internalName;  // empty when not importable
};

// The importable heads of one event in one language: the field list (with two names per result
// that has no formula), their translations, the custom fields and the result names.
class ImportFields {
public:
    ImportFields(const std::vector<eventmodel::Result>& results,
                 const std::vector<eventmodel::CustomField>& customFields, const translator::Translation& t);
    // Returns what the head stands for, compared without regard to case: a listed name (the head as
    // written), a listed name's translation (the listed name), a custom field's name or alternative
    // name (the head), a result's name ("TimeText" and its ID).
    ImportField Check(std::string_view head) const;
    // Adds a custom field made during the import, so that later heads find it.
    void AddCustomField(std::string_view name);

private:
    struct Listed {
        std::string name, folded, translatedFolded;
    };
    std::vector<Listed> listed_;
    std::vector<std::string> customFolded_;  // names and alternative names
    std::vector<std::pair<std::string, std::int64_t>> resultsFolded_;
};

// What PrepareImport asks of the event: its importable heads (read on first need; the error is
// returned) and the creation of a custom field in the group "Import".
struct ImportSource {
    std::function<lib::log::errors::Result<ImportFields*>()> Fields;
    std::function<lib::log::errors::Error(const std::string& name)> CreateField;
};

// Makes the table ready for the event server: cells trimmed, heads replaced by their internal names
// (colHandling 0 refuses an unknown head, 2 makes it a custom field, others leave it), bibs above 0
// unique, every row as long as the head row. Errors (400): "file empty", "Unknown col head: H",
// "Invalid col name: H", "Bibs not unique, duplicate N (row R)"; and those of the source. Values that
// will not be imported (beyond the last head, or under an empty one) are named in warnings, if given.
lib::log::errors::Error PrepareImport(Table& table, const ImportSource& source, std::int64_t colHandling,
                                      std::vector<eventmodel::ImportWarning>* warnings = nullptr);

}  // namespace tavro::webserver::event
