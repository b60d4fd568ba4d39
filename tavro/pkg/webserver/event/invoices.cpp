// The invoice routes: one invoice as PDF, several as a ZIP archive built whole before it is served,
// and the invoice layout.
#include <charconv>
#include <chrono>
#include <string>

#include "lib/helpers/text.h"
#include "lib/zipstream/zipstream.h"
#include "tavro/pkg/event/invoices/invoices.h"
#include "tavro/pkg/webserver/event/event.h"
#include "tavro/pkg/webserver/event/internal/documents.h"
#include "tavro/pkg/webserver/event/internal/transfer.h"
#include "tavro/pkg/webserver/static/static.h"

namespace tavro::webserver::event {

namespace errors = lib::log::errors;
using lib::log::errors::Result;

namespace {

// The IDs of a comma list, 0 for a piece that is no whole number.
std::vector<std::int64_t> invoiceIDs(std::string_view text) {
    std::vector<std::int64_t> ids;
    for (std::size_t at = 0;;) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string_view piece = text.substr(at, comma - at);
        std::int64_t id = 0;
        if (std::from_chars(piece.data(), piece.data() + piece.size(), id).ptr != piece.data() + piece.size()) id = 0;
        ids.push_back(id);
        if (comma == text.size()) return ids;
        at = comma + 1;
    }
}

}  // namespace

Error API::HandleInvoicesShow(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    const auto inv = conn.Invoices.Load();
    if (!inv) return internal::Unavailable("invoices");
    const std::int64_t id = req.QryInt("id");
    if (id <= 0) return errors::New("no id given", errors::ErrNo{400});
    auto shown = inv->Show(id, internal::TranslationOf(translator, req));
    if (!shown) return shown.error();
    req.W->Headers().Set("Content-Disposition",
                         internal::Disposition(false, lib::helpers::ValidFileName(shown->Number) + ".pdf"));
    return internal::WriteDocument(req, "application/pdf", shown->PDF);
}

Error API::HandleInvoicesDownload(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    const auto inv = conn.Invoices.Load();
    if (!inv) return internal::Unavailable("invoices");
    const std::string ids = req.QryString("id");
    if (ids.empty()) return errors::New("no id given", errors::ErrNo{400});
    const auto tr = internal::TranslationOf(translator, req);
    std::string archive;
    lib::zipstream::Writer zip([&archive](std::string_view bytes) {
        archive.append(bytes);
        return Error{};
    });
    for (const std::int64_t id : invoiceIDs(ids)) {
        auto shown = inv->Show(id, tr);
        if (!shown) return shown.error();
        // The entry name is made safe by the writer: an invoice number such as "2025/001" stays one file.
        if (Error err = zip.Add(shown->Number + ".pdf", shown->PDF)) return err;
        if (req.R->stop.stop_requested()) return {};
    }
    if (Error err = zip.Close()) return err;
    if (req.OnBeforeWrite) {
        const auto hook = std::move(req.OnBeforeWrite);
        req.OnBeforeWrite = nullptr;
        hook();
    }
    staticfiles::ServeContent(*req.W, *req.R, "invoices.zip", std::chrono::system_clock::now(), archive);
    return {};
}

Error API::HandleInvoicesTemplateGet(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    const auto inv = conn.Invoices.Load();
    if (!inv) return internal::Unavailable("invoices");
    return internal::WriteResultJSON(req, inv->TemplateGet(internal::TranslationOf(translator, req)));
}

Error API::HandleInvoicesTemplateDefault(request::Request& req, tavro::event::EventConn& conn,
                                         sessions::Session&) const {
    const auto inv = conn.Invoices.Load();
    if (!inv) return internal::Unavailable("invoices");
    return internal::WriteResultJSON(req, inv->DefaultTemplate(internal::TranslationOf(translator, req)));
}

Error API::HandleInvoicesTemplateSave(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    const auto inv = conn.Invoices.Load();
    if (!inv) return internal::Unavailable("invoices");
    eventmodel::certificate::Certificate layout;
    if (auto parsed = req.ParseBody(layout); !parsed) return parsed.error();
    return inv->TemplateSave(layout);
}

}  // namespace tavro::webserver::event
