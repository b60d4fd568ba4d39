// The list output route: a stored list definition as a document in the format the query asks.
#include <cctype>
#include <charconv>
#include <optional>
#include <string>

#include "lib/helpers/latin9.h"
#include "lib/helpers/text.h"
#include "tavro/pkg/event/lists/lists.h"
#include "tavro/pkg/event/statistics/statistics.h"
#include "tavro/pkg/webserver/event/event.h"

namespace tavro::webserver::event {

namespace errors = lib::log::errors;
namespace lists = tavro::event::lists;

namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

std::string joinAnd(const std::string& filter, const std::string& cond) {
    return filter.empty() ? cond : "(" + filter + ") AND " + cond;
}

// Returns the whole text as a decimal integer with optional sign.
std::optional<std::int64_t> wholeInt(std::string_view s) {
    std::string_view digits = s;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::int64_t v = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
    return v;
}

const ListFormat kFormats[] = {
    {"csv", ListFormat::kCSV, ".csv", "text/csv"},
    {"xls", ListFormat::kXLSX, ".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xlsx", ListFormat::kXLSX, ".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", ListFormat::kXML, ".xml", "text/xml"},
    {"text", ListFormat::kText, ".txt", "text/plain"},
    {"html", ListFormat::kHTML, ".htm", "text/html; charset=utf-8"},
    {"json", ListFormat::kJSON, ".json", "application/json; charset=utf-8"},
    {"jsonextv2", ListFormat::kJSONExtV2, ".json", "application/json"},
    {"newspaper", ListFormat::kNewspaper, ".htm", "text/html; charset=utf-8"},
};
const ListFormat kPDF{"pdf", ListFormat::kPDF, ".pdf", "application/pdf"};

}  // namespace

std::string ListFilter(std::string filter, std::int64_t bib, std::string_view search) {
    if (bib != 0) filter = joinAnd(filter, "[bib]=" + std::to_string(bib));
    if (search.empty()) return filter;
    if (const auto n = wholeInt(search)) return joinAnd(filter, "[bib]=" + std::to_string(*n));
    std::string cond = "matchName(\"";
    for (char c : search) {
        if (c == '"') cond += '"';
        cond += c;
    }
    cond += "\")";
    return joinAnd(filter, cond);
}

std::vector<std::int64_t> ListContests(std::string_view text) {
    std::vector<std::int64_t> out;
    if (text.empty() || text == "0") return out;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view part =
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        std::int64_t v = 0;
        const auto r = std::from_chars(part.data(), part.data() + part.size(), v);
        out.push_back(r.ec == std::errc() && r.ptr == part.data() + part.size() && !part.empty() ? v : 0);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

std::string ListFileName(std::string_view listName) {
    if (const std::size_t bar = listName.find('|'); bar != std::string_view::npos) listName.remove_prefix(bar + 1);
    return lib::helpers::ValidFileName(listName);
}

const ListFormat& ListFormatOf(std::string_view format) {
    std::string f = format == "json" ? std::string("jsonextv2") : std::string(format);
    for (char& c : f) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& x : kFormats) {
        if (x.name == f) return x;
    }
    return kPDF;
}

bool IsLatin9Charset(std::string_view charset) {
    std::string lower(charset);
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower == "iso-8859-15";
}

errors::Result<std::string> ListCharset(std::string doc, std::string_view charset, bool xml) {
    const bool latin9 = IsLatin9Charset(charset);
    if (xml) {
        doc.insert(0, latin9 ? "<?xml version=\"1.0\" encoding=\"iso-8859-15\"?>\r\n"
                             : "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n");
    }
    if (latin9) {
        auto bytes = lib::helpers::StringToISO885915(doc);
        if (!bytes) {
            return std::unexpected(
                errors::New("error encoding lit to ISO-8859-15: " + bytes.error().Text(), errors::ErrNo{422}));
        }
        return std::move(*bytes);
    }
    std::string upper(charset);
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (upper.find("BOM") != std::string::npos) doc.insert(0, kBOM);
    return doc;
}

Error API::HandleListsCreate(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    // The change check comes first: polling an unchanged list never reaches the event server.
    const auto client = conn.QELClient();
    std::string etag;
    if (client && client->ModJobIDsLive()) etag = std::to_string(client->ModJobID());
    auto& h = req.W->Headers();
    h.Set("Vary", "Accept-Language");
    if (!etag.empty() && req.R->header.Has("If-None-Match") && req.R->header.Get("If-None-Match") == etag) {
        h.Set("Etag", etag);
        req.WriteHeader(304);
        return {};
    }

    const std::string listName = req.QryString("listname") + req.QryString("name");
    const std::string format = req.QryString("format");
    const std::string charset = req.QryString("charset");
    const bool download = req.QryBool("download");
    std::string separator = req.QryHas("separator") ? req.QryString("separator") : std::string(";");
    if (separator.empty()) separator = ";";
    if (separator == "tab") separator = "\t";
    std::string filter = req.QryString("filter");
    const std::string groupFilter = req.QryString("groupFilter");

    const auto tr = translator ? translator->GetOrLoadTranslation(req.GetLang(), true) : nullptr;
    const auto cmd = conn.Lists.Load();
    if (!cmd) return errors::New("lists not available", errors::ErrNo{503});
    auto def = cmd->Get(listName, nullptr);
    if (!def) return def.error();
    // A clock in the list makes every answer new.
    if (lists::HasField(*def, "ComputerTime")) etag.clear();

    lists::ListArgs args{.list = std::move(*def),
                         .contests = ListContests(req.QryString("contest")),
                         .preSort = req.QryString("presort"),
                         .selectorResult = req.QryString("selectorResult"),
                         .lang = tr};
    if (!groupFilter.empty()) {
        args.groupFilters.FromLegacyFormat(args.list, groupFilter);
    } else if (filter.find('\f') != std::string::npos) {
        args.groupFilters.FromLegacyFormat(args.list, filter);
        filter.clear();
    }
    args.filter = ListFilter(std::move(filter), req.QryInt("bib"), req.QryString("search"));

    const ListFormat& f = ListFormatOf(format);
    const std::string listDefName = args.list.Name;
    errors::Result<std::string> doc = std::string();
    switch (f.kind) {
        case ListFormat::kCSV:
            doc = cmd->CreateListCSV(std::move(args), separator);
            break;
        case ListFormat::kText:
            doc = cmd->CreateListText(std::move(args), separator);
            break;
        case ListFormat::kXLSX:
            doc = cmd->CreateListXLSX(std::move(args));
            break;
        case ListFormat::kXML:
            doc = cmd->CreateListXML(std::move(args));
            break;
        case ListFormat::kHTML:
            doc = cmd->CreateListHTML(std::move(args));
            break;
        case ListFormat::kJSON:
            doc = cmd->CreateListJSON(std::move(args));
            break;
        case ListFormat::kNewspaper:
            doc = cmd->CreateListNewspaper(std::move(args));
            break;
        case ListFormat::kJSONExtV2:
            break;
        case ListFormat::kPDF:
            if (listDefName == "__ParticipantsStatistic" || listDefName == "__ParticipantsStatisticF") {
                const auto stats = conn.Statistics.Load();
                if (!stats) return errors::New("statistics not available", errors::ErrNo{503});
                doc = stats->ParticipantsStatistics(listDefName == "__ParticipantsStatisticF" ? "Finished" : "", tr);
                break;
            }
            doc = cmd->CreateListPDF(std::move(args));
            break;
    }
    const bool transported = f.kind == ListFormat::kCSV || f.kind == ListFormat::kText || f.kind == ListFormat::kXML;
    std::string contentType(f.contentType);
    if (transported) {
        contentType += IsLatin9Charset(charset) ? "; charset=iso-8859-15" : "; charset=utf-8";
    }
    const std::string disposition = std::string(download ? "attachment" : "inline") + ";filename=\"" +
                                    ListFileName(listName) + std::string(f.ext) + "\"";
    if (f.kind == ListFormat::kJSONExtV2) {
        auto ext = cmd->CreateListJSONExtV2(std::move(args), req.QryBool("groupFilterDefaults"));
        if (!ext) return ext.error();
        h.Set("Content-Disposition", disposition);
        if (!etag.empty()) h.Set("Etag", etag);
        h.Set("Content-Type", "application/json");
        if (auto w = req.WriteBytes(lists::MarshalJSON(*ext)); !w) return w.error();
        return {};
    }
    if (!doc) return doc.error();
    if (transported) {
        doc = ListCharset(std::move(*doc), charset, f.kind == ListFormat::kXML);
        if (!doc) return doc.error();
    }
    h.Set("Content-Disposition", disposition);
    h.Set("Content-Type", contentType);
    if (!etag.empty()) h.Set("Etag", etag);
    if (auto w = req.WriteBytes(*doc); !w) return w.error();
    return {};
}

}  // namespace tavro::webserver::event
