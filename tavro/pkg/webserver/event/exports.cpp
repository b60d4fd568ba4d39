// The history, raw-data and times downloads: rows fetched first, then headers, a byte-order mark and
// the CSV rows straight to the answer through the writer's buffer (no length, no compression).
#include "tavro/pkg/webserver/event/exports.h"

#include <fmt/format.h>

#include <chrono>

#include "lib/helpers/lists.h"
#include "tavro/pkg/webserver/event/event.h"
#include "tavro/pkg/webserver/event/internal/transfer.h"

namespace tavro::webserver::event {

namespace errors = lib::log::errors;
namespace variant = eventmodel::variant;

std::shared_ptr<const translator::Translation> internal::TranslationOf(translator::Translator* tr,
                                                                       request::Request& req) {
    if (tr == nullptr) return std::make_shared<const translator::Translation>("", "", req.GetLang());
    return tr->GetOrLoadTranslation(req.GetLang(), true);
}

namespace exporting {

struct Selector {
    std::string_view name;
    std::int64_t value;
};

// "pid" when it is above 0, else "bib" (0 when absent or not a number).
Selector selectorOf(request::Request& req) {
    if (const std::int64_t pid = req.QryInt("pid"); pid > 0) return {"pid", pid};
    return {"bib", req.QryInt("bib")};
}

// The digit separator of the language; "." when it has none, so that no decimal point is lost.
std::string digitSeparator(const translator::Translation& t) {
    std::string sep = t.GetItem("GEN_DIGITSEP");
    return sep.empty() ? std::string(".") : sep;
}

char languageSeparator(request::Request& req) { return req.GetLang() == "de" ? ';' : ','; }

// Sends the headers and the byte-order mark, then what rows writes, through the 4096-byte buffer.
// Once the answer has begun, a failing client just ends it.
template <class Rows>
Error streamCSV(request::Request& req, std::string_view fileName, char sep, Rows&& rows) {
    if (auto hook = std::move(req.OnBeforeWrite)) {
        req.OnBeforeWrite = nullptr;
        hook();
    }
    auto& h = req.W->Headers();
    h.Set("Content-Type", "text/csv; charset=utf-8");
    h.Set("Content-Disposition", "attachment; filename=\"" + std::string(fileName) + "\"");
    lib::csv::Writer w(sep, [&req](std::string_view bytes) { return req.W->Write(bytes).has_value(); });
    w.Raw(internal::kUTF8BOM);
    rows(w);
    if (w.Flush()) (void)req.W->Flush();
    return {};
}

}  // namespace exporting

std::string HistoryDateTimeText(const eventmodel::record::Timestamp& t) {
    using namespace std::chrono;
    const sys_seconds local{seconds(t.seconds + t.offsetSeconds)};
    const auto day = floor<days>(local);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> hms{local - day};
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", int(ymd.year()), unsigned(ymd.month()),
                       unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

std::string WithDigitSeparator(std::string text, std::string_view digitSep) {
    if (digitSep == ".") return text;
    for (std::size_t at = text.find('.'); at != std::string::npos; at = text.find('.', at + digitSep.size())) {
        text.replace(at, 1, digitSep);
    }
    return text;
}

void WriteRawDataRows(lib::csv::Writer& w, const std::vector<std::vector<variant::Variant>>& rows,
                      std::string_view digitSep) {
    for (const auto& row : rows) {
        for (const auto& v : row) {
            const variant::Type k = v.getType();
            if (k == variant::kTypeString) {
                w.Field(v.asText());
            } else if (k == variant::kTypeFloat || k == variant::kTypeDecimal) {
                w.Field(WithDigitSeparator(v.toString(), digitSep));
            } else {
                w.Field(v.toString());
            }
        }
        w.EndRow();
    }
}

Error API::HandleHistoryExcelExport(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    const exporting::Selector sel = exporting::selectorOf(req);
    const auto t = internal::TranslationOf(translator, req);
    // The event server narrows the history by participant ID only: a bib is looked up first, and a
    // bib nobody has exports no rows rather than everybody's.
    std::int64_t pid = sel.value;
    if (sel.name == "bib") {
        pid = 0;
        if (sel.value != 0) {
            auto id = conn.Participants().GetField("bib", sel.value, "ID");
            if (!id) return id.error();
            pid = id->toInt();
        }
    }
    std::vector<eventmodel::HistoryEntry> entries;
    if (pid > 0) {
        auto got = conn.History().GetEntries("pid", pid);
        if (!got) return got.error();
        entries = std::move(*got);
    }
    return exporting::streamCSV(req, "History.csv", exporting::languageSeparator(req), [&](lib::csv::Writer& w) {
        for (const char* key : {"GEN_FIELDS_BIB", "GEN_FIELDS_ID", "PART_3_LBLLABEL1", "PART_3_LBLLABEL2",
                                "PART_3_LBLLABEL3", "PART_3_LBLLABEL4", "PART_3_LBLLABEL5", "PART_3_LBLLABEL6"}) {
            w.Field(t->GetItem(key));
        }
        w.EndRow();
        for (const auto& e : entries) {
            w.Field(std::to_string(e.Bib));
            w.Field(std::to_string(e.PartID));
            w.Field(HistoryDateTimeText(e.DateTime));
            w.Field(t->TranslateField(e.FieldName));
            w.Field(e.OldValue.toString());
            w.Field(e.NewValue.toString());
            w.Field(e.Application);
            w.Field(e.User);
            w.EndRow();
        }
    });
}

Error API::HandleRawDataExcelExport(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    const exporting::Selector sel = exporting::selectorOf(req);
    const std::string filter = req.QryString("filter");
    eventmodel::RawDataFilter rdFilter;
    if (const std::string rd = req.QryString("rdFilter"); !rd.empty()) {
        auto f = eventmodel::record::FromJSON<eventmodel::RawDataFilter>(rd);
        if (!f) return f.error();
        rdFilter = std::move(*f);
    }
    std::vector<std::string> fields = lib::helpers::SplitFieldList(req.QryString("fields"));
    if (fields.empty()) fields.assign(kRawDataExportFields.begin(), kRawDataExportFields.end());
    const std::string sortBy = req.QryString("sortBy");
    const auto t = internal::TranslationOf(translator, req);
    auto rows = conn.RawData().Export(sel.name, sel.value, filter, fields, sortBy, rdFilter);
    if (!rows) return rows.error();
    const std::string csvSep = t->GetItem("CSVSEP");
    const std::string digitSep = exporting::digitSeparator(*t);
    return exporting::streamCSV(req, "RawData.csv", csvSep.empty() ? ',' : csvSep.front(), [&](lib::csv::Writer& w) {
        for (const auto& f : fields) w.Field(f);
        w.EndRow();
        WriteRawDataRows(w, *rows, digitSep);
    });
}

Error API::HandleTimesExcelExport(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    const exporting::Selector sel = exporting::selectorOf(req);
    const std::int64_t result = req.QryInt("result");
    const auto t = internal::TranslationOf(translator, req);
    auto times = conn.Times().Get(sel.name, sel.value, result);
    if (!times) return times.error();
    const std::string digitSep = exporting::digitSeparator(*t);
    return exporting::streamCSV(req, "Times.csv", exporting::languageSeparator(req), [&](lib::csv::Writer& w) {
        for (const char* key : {"GEN_FIELDS_ID", "PART_2_LBLLABEL2", "GEN_FIELDS_DECIMALTIME", "GEN_FIELDS_TIMETEXT",
                                "GEN_FIELDS_TIMEINFO"}) {
            w.Field(t->GetItem(key));
        }
        w.EndRow();
        for (const auto& x : *times) {
            w.Field(std::to_string(x.PID));
            w.Field(std::to_string(x.Result));
            w.Field(WithDigitSeparator(x.DecimalTime.ToString(), digitSep));
            w.Field(x.TimeText);
            w.Field(x.InfoText);
            w.EndRow();
        }
    });
}

}  // namespace tavro::webserver::event
