// The participant import: files parsed and tables checked here, the import itself done by the event
// server ("part/import", "part/importQEL").
#include "tavro/pkg/webserver/event/imports.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "eventmodel/collate/collate.h"
#include "lib/csv/csv.h"
#include "lib/excel/excel.h"
#include "lib/helpers/text.h"
#include "lib/helpers/win1252.h"
#include "lib/utf8/utf8.h"
#include "tavro/pkg/webserver/event/event.h"
#include "tavro/pkg/webserver/event/internal/transfer.h"
#include "tavro/pkg/webserver/genapi/genapi.h"

namespace tavro::webserver::event {

namespace errors = lib::log::errors;
using eventmodel::collate::FoldCase;
using lib::log::errors::Result;

namespace importing {

constexpr std::string_view kSourceConnName = "TAVRO";

Error badRequest(std::string message) { return errors::New(std::move(message), errors::ErrNo{400}); }

// Whether the bytes read as Windows-1252 differ from themselves: some byte is beyond ASCII, and
// every byte has a character there (five bytes have none).
bool needsWindows1252(std::string_view bytes) {
    bool high = false;
    for (const char c : bytes) {
        switch (static_cast<unsigned char>(c)) {
            case 0x81:
            case 0x8D:
            case 0x8F:
            case 0x90:
            case 0x9D:
                return false;
            default:
                high = high || static_cast<unsigned char>(c) >= 0x80;
        }
    }
    return high;
}

// Whether every other byte of the text's start is mostly NUL, as in UTF-16 of Latin text.
bool looksLikeUTF16(std::string_view bytes) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), 4096) & ~std::size_t{1};
    if (n < 4) return false;
    std::size_t even = 0, odd = 0;
    for (std::size_t i = 0; i < n; i += 2) {
        even += bytes[i] == '\0';
        odd += bytes[i + 1] == '\0';
    }
    return std::max(even, odd) * 4 >= n;  // half of one column's bytes
}

// Whether the bytes are UTF-8 with some character beyond ASCII: what a spreadsheet program saves as
// "CSV UTF-8" without a byte-order mark, and what Windows-1252 text almost never is.
bool multiByteUTF8(std::string_view bytes) {
    const bool high =
        std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    return high && lib::utf8::Advance(bytes, 0, bytes.size()).valid;
}

// The cell as a bib: a decimal integer with optional sign, else 0.
std::int64_t bibOf(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::int64_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return 0;
    return v;
}

// Names the values the import will drop: those of a row beyond the last head, and a column without
// head that holds any.
void warnUnheaded(const Table& table, std::vector<eventmodel::ImportWarning>& warnings) {
    const auto& heads = table.front();
    for (std::size_t c = 0; c < heads.size(); ++c) {
        if (!heads[c].empty()) continue;
        const bool holdsValues = std::any_of(table.begin() + 1, table.end(),
                                             [&](const auto& row) { return c < row.size() && !row[c].empty(); });
        if (holdsValues)
            warnings.push_back({1, "column " + std::to_string(c + 1) + " has no head: its values were not imported"});
    }
    for (std::size_t r = 1; r < table.size(); ++r) {
        const auto& row = table[r];
        const auto beyond = std::count_if(row.begin() + static_cast<std::ptrdiff_t>(std::min(heads.size(), row.size())),
                                          row.end(), [](const std::string& cell) { return !cell.empty(); });
        if (beyond > 0) {
            warnings.push_back({static_cast<std::int64_t>(r + 1), std::to_string(beyond) +
                                                                      (beyond == 1 ? " value" : " values") +
                                                                      " beyond the last column not imported"});
        }
    }
}

bool validColName(std::string_view head) { return head.find_first_of(" -\\,+*:^[]\"#=") == std::string_view::npos; }

// The importable heads of the connection's event, read once per request.
class EventFields {
public:
    EventFields(tavro::event::EventConn& conn, const translator::Translation& t) : conn_(conn), t_(t) {}
    Result<ImportFields*> Get() {
        if (fields_) return &*fields_;
        auto results = conn_.Results().Get();
        if (!results) return std::unexpected(results.error());
        auto custom = conn_.CustomFields().GetAll();
        if (!custom) return std::unexpected(custom.error());
        fields_.emplace(*results, *custom ? **custom : std::vector<eventmodel::CustomField>{}, t_);
        return &*fields_;
    }
    ImportSource Source() {
        return {.Fields = [this] { return Get(); },
                .CreateField = [this](const std::string& name) -> Error {
                    eventmodel::CustomField f;
                    f.Name = name;
                    f.Group = "Import";
                    f.Enabled = true;
                    return conn_.CustomFields().Save({f});
                }};
    }

private:
    tavro::event::EventConn& conn_;
    const translator::Translation& t_;
    std::optional<ImportFields> fields_;
};

Error importTable(request::Request& req, tavro::event::EventConn& conn, Table& table, const translator::Translation& t,
                  std::int64_t identityCols, const std::vector<std::size_t>& lines = {},
                  std::vector<eventmodel::ImportWarning> warnings = {}) {
    EventFields fields(conn, t);
    if (Error err = PrepareImport(table, fields.Source(), req.QryInt("colHandling"), &warnings)) return err;
    auto result = conn.Participants().Import(table, req.QryBool("addParticipants"), req.QryBool("updateParticipants"),
                                             identityCols);
    if (!result) return result.error();
    // Ours and the event server's, in the order of the rows.
    if (result->Warnings) warnings.insert(warnings.end(), result->Warnings->begin(), result->Warnings->end());
    std::stable_sort(warnings.begin(), warnings.end(), [](const auto& a, const auto& b) { return a.Row < b.Row; });
    // A CSV file's rows are named by the lines a person finds them on.
    for (auto& w : warnings) {
        if (w.Row >= 1 && static_cast<std::size_t>(w.Row) <= lines.size())
            w.Row = static_cast<std::int64_t>(lines[w.Row - 1]);
    }
    result->Warnings = warnings.empty() ? std::nullopt : std::make_optional(std::move(warnings));
    return errors::ErrorOf(req.WriteJSONStream(*result));
}

// The whole body; a body beyond the cap keeps its 413.
Result<std::string> readBody(request::Request& req) {
    auto body = req.ReadBody();
    if (body || errors::No(body.error()) == 413) return body;
    const std::string why = body.error().Text();
    return std::unexpected(badRequest(why.starts_with("could not read body") ? why : "could not read body: " + why));
}

// The body as an uploaded file's table; lines and warnings as ReadImportFile gives them.
Result<Table> readFile(request::Request& req, tavro::event::EventConn& conn, const translator::Translation& t,
                       std::vector<std::size_t>* lines = nullptr,
                       std::vector<eventmodel::ImportWarning>* warnings = nullptr) {
    auto body = readBody(req);
    if (!body) return std::unexpected(body.error());
    if (body->empty()) return std::unexpected(badRequest("no file given"));
    std::string pattern;
    if (auto v = conn.Settings().GetValue("SpecialDateFormat")) pattern = v->toString();
    if (pattern.empty()) pattern = t.GetItem("GEN_DATEFORMAT");
    return ReadImportFile(*body, req.QryBool("utf8"), pattern, lines, warnings);
}

}  // namespace importing

char CSVSeparatorOf(std::string_view text) {
    std::size_t semicolons = 0, commas = 0, tabs = 0;
    for (const char c : text) {
        semicolons += c == ';';
        commas += c == ',';
        tabs += c == '\t';
    }
    if (semicolons > commas && semicolons > tabs) return ';';
    if (tabs > commas && tabs > semicolons) return '\t';
    return ',';
}

Result<Table> ReadImportFile(std::string_view bytes, bool utf8, std::string_view datePattern,
                             std::vector<std::size_t>* lines, std::vector<eventmodel::ImportWarning>* warnings) {
    if (lines) lines->clear();
    // A workbook past the bound is one: it is not read again as another kind of file.
    auto xlsx = lib::excel::XlsxBytesToMatrix(bytes, datePattern);
    if (xlsx || errors::No(xlsx.error()) == 413) return xlsx;
    auto xls = lib::excel::XlsToMatrix(bytes);
    if (xls || errors::No(xls.error()) == 413) return xls;
    std::string converted;
    std::string_view text = bytes;
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
        const bool bigEndian = text[0] == '\xFE';
        if (!lib::utf8::AppendFromUTF16(converted, text.substr(2), bigEndian)) {
            return std::unexpected(importing::badRequest("could not parse file: its UTF-16 text is cut or damaged"));
        }
        text = converted;
    } else if (importing::looksLikeUTF16(text)) {
        // Text never holds NUL: this is UTF-16 whose mark was lost.
        return std::unexpected(importing::badRequest(std::string(kUTF16WithoutMark)));
    } else if (text.starts_with(internal::kUTF8BOM)) {
        text.remove_prefix(internal::kUTF8BOM.size());
    } else if (!utf8 && importing::multiByteUTF8(text)) {
        if (warnings) warnings->push_back({0, std::string(kReadAsUTF8)});
    } else if (!utf8 && importing::needsWindows1252(text)) {
        converted = lib::helpers::Windows1252ToString(text);
        text = converted;
    }
    auto rows = lib::csv::Read(text, CSVSeparatorOf(text), lib::excel::kMaxTableBytes, lines);
    if (!rows && errors::No(rows.error()) == 413) return rows;
    if (!rows) return std::unexpected(importing::badRequest("could not parse file: " + rows.error().Text()));
    return std::move(*rows);
}

ImportFields::ImportFields(const std::vector<eventmodel::Result>& results,
                           const std::vector<eventmodel::CustomField>& customFields, const translator::Translation& t) {
    listed_.reserve(kImportFieldNames.size() + 2 * results.size());
    const auto add = [&](std::string name) {
        std::string folded = FoldCase(name);
        std::string translated = FoldCase(t.TranslateField(name));
        listed_.push_back({std::move(name), std::move(folded), std::move(translated)});
    };
    for (const std::string_view name : kImportFieldNames) add(std::string(name));
    for (const auto& r : results) {
        if (!r.Formula.empty()) continue;
        add("TimeText" + std::to_string(r.ID));
        add("DecimalTime" + std::to_string(r.ID));
    }
    for (const auto& f : customFields) {
        customFolded_.push_back(FoldCase(f.Name));
        customFolded_.push_back(FoldCase(f.AltName));
    }
    for (const auto& r : results) resultsFolded_.emplace_back(FoldCase(r.Name), r.ID);
}

ImportField ImportFields::Check(std::string_view head) const {
    const std::string folded = FoldCase(head);
    for (const auto& l : listed_) {
        if (folded == l.folded) return {true, std::string(head)};
        if (folded == l.translatedFolded) return {true, l.name};
    }
    for (const auto& c : customFolded_) {
        if (folded == c) return {true, std::string(head)};
    }
    for (const auto& [name, id] : resultsFolded_) {
        if (folded == name) return {true, "TimeText" + std::to_string(id)};
    }
    return {};
}

void ImportFields::AddCustomField(std::string_view name) { customFolded_.push_back(FoldCase(name)); }

Error PrepareImport(Table& table, const ImportSource& source, std::int64_t colHandling,
                    std::vector<eventmodel::ImportWarning>* warnings) {
    if (table.empty()) return importing::badRequest("file empty");
    for (auto& row : table) {
        for (auto& cell : row) {
            const std::string_view trimmed = lib::helpers::TrimSpace(cell);
            if (trimmed.size() != cell.size()) cell = std::string(trimmed);
        }
    }
    auto& heads = table.front();
    std::optional<std::size_t> bibCol;
    for (std::size_t i = 0; i < heads.size(); ++i) {
        std::string& head = heads[i];
        if (head.empty()) continue;
        auto fields = source.Fields();
        if (!fields) return fields.error();
        ImportField f = (*fields)->Check(head);
        if (f.importable) {
            head = std::move(f.internalName);
            if (eventmodel::collate::EqualFold(head, "Bib")) bibCol = i;
            continue;
        }
        if (colHandling == 0) return importing::badRequest("Unknown col head: " + head);
        if (colHandling == 2) {
            if (!importing::validColName(head)) return importing::badRequest("Invalid col name: " + head);
            if (Error err = source.CreateField(head)) return err;
            (*fields)->AddCustomField(head);
        }
    }
    if (bibCol) {
        std::unordered_set<std::int64_t> seen;
        seen.reserve(table.size());
        for (std::size_t r = 1; r < table.size(); ++r) {
            if (*bibCol >= table[r].size()) continue;
            const std::int64_t bib = importing::bibOf(table[r][*bibCol]);
            if (bib > 0 && !seen.insert(bib).second) {
                return importing::badRequest("Bibs not unique, duplicate " + std::to_string(bib) + " (row " +
                                             std::to_string(r + 1) + ")");
            }
        }
    }
    if (warnings) importing::warnUnheaded(table, *warnings);
    for (auto& row : table) row.resize(heads.size());
    return {};
}

// ---- routes ----

Error API::HandleParticipantsImport(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    const auto t = internal::TranslationOf(translator, req);
    const std::int64_t identityCols = req.QryInt("identityColumns") + req.QryInt("identityColums");
    std::vector<std::size_t> lines;
    std::vector<eventmodel::ImportWarning> warnings;
    auto table = importing::readFile(req, conn, *t, &lines, &warnings);
    if (!table) return table.error();
    return importing::importTable(req, conn, *table, *t, identityCols, lines, std::move(warnings));
}

Error API::HandleParticipantsImportMatrix(request::Request& req, tavro::event::EventConn& conn,
                                          sessions::Session&) const {
    const auto t = internal::TranslationOf(translator, req);
    auto body = importing::readBody(req);
    if (!body) return body.error();
    if (body->empty()) return importing::badRequest("no body given");
    auto parsed = nlohmann::json::parse(*body, nullptr, false);
    Table table;
    bool ok = parsed.is_array();
    if (ok) {
        table.reserve(parsed.size());
        for (auto& row : parsed) {
            if (!row.is_array()) {
                ok = false;
                break;
            }
            auto& out = table.emplace_back();
            out.reserve(row.size());
            for (auto& cell : row) {
                if (!cell.is_string()) {
                    ok = false;
                    break;
                }
                out.push_back(std::move(cell.get_ref<std::string&>()));
            }
            if (!ok) break;
        }
    }
    if (!ok) return importing::badRequest("could not parse body");
    return importing::importTable(req, conn, table, *t, req.QryInt("identityColumns"));
}

Error API::HandleParticipantsParseFile(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    const auto t = internal::TranslationOf(translator, req);
    auto table = importing::readFile(req, conn, *t);
    if (!table) return table.error();
    return errors::ErrorOf(req.WriteJSONStream(*table));
}

Error API::HandleParticipantsCheckImportFields(request::Request& req, tavro::event::EventConn& conn,
                                               sessions::Session&) const {
    const std::string list = req.QryString("fields");
    if (list.empty()) return importing::badRequest("no field given");
    const auto t = internal::TranslationOf(translator, req);
    importing::EventFields fields(conn, *t);
    nlohmann::json answer = nlohmann::json::object();
    for (std::size_t start = 0;;) {
        const std::size_t comma = list.find(',', start);
        const std::string part(lib::helpers::TrimSpace(
            std::string_view(list).substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (!answer.contains(part)) {
            auto f = fields.Get();
            if (!f) return errors::New("check field failed", errors::ErrNo{500});
            const ImportField r = (*f)->Check(part);
            answer[part] = {{"InternalFieldName", r.internalName}, {"IsImportField", r.importable}};
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return errors::ErrorOf(req.WriteJSONStream(eventmodel::record::RawJSON{answer.dump()}));
}

Error API::HandleParticipantsImportEvent(request::Request& req, tavro::event::EventConn& conn,
                                         sessions::Session& session) const {
    const std::string eventID = req.QryString("eventID");
    if (eventID.empty()) return importing::badRequest("no eventID given");
    // The query as the client sent it, escapes kept: it carries the event server's import options.
    const std::string& uri = req.RequestURI();
    const std::size_t q = uri.find('?');
    const std::string query = q == std::string::npos ? std::string() : uri.substr(q + 1);
    const auto run = [&](tavro::event::EventConn& source) -> Error {
        auto file = source.File().GetFile(false, false, "");
        if (!file) return file.error();
        auto bytes = lib::qelbase::job::ReadAll(**file);
        if (!bytes) return bytes.error();
        auto result = conn.ExecHTTP("part/importQEL?" + query, *bytes);
        if (!result) return result.error();
        return genapi::WriteQELResponse(req, *result);
    };
    // A session limited to events reaches the source for this call only; the admin user's limited
    // sessions (the simple API's road) do not.
    if (!session.GetAllowedEvents().empty() && session.User() != "1")
        return session.WithEventConnOnce(eventID, importing::kSourceConnName, run);
    return session.WithEventConn(eventID, importing::kSourceConnName, run);
}

}  // namespace tavro::webserver::event
