// The certificate, certificate-set and label documents: layout thumbnails by change number, sample
// pages, one participant's certificate, a set's PDF and count, the filter check and label sheets.
#include <nlohmann/json.hpp>
#include <string>

#include "lib/helpers/text.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "tavro/pkg/event/certificates/certificates.h"
#include "tavro/pkg/event/certificatesets/certificatesets.h"
#include "tavro/pkg/event/labels/labels.h"
#include "tavro/pkg/webserver/event/event.h"
#include "tavro/pkg/webserver/event/internal/documents.h"
#include "tavro/pkg/webserver/event/internal/transfer.h"

namespace tavro::webserver::event {

namespace errors = lib::log::errors;
namespace variant = eventmodel::variant;
using lib::log::errors::Result;

namespace {

constexpr int kLayoutThumbnailSeconds = 5;

// The layout's thumbnail within the bounds, tagged with the layout's change number.
Error writeLayoutThumbnail(const API& api, request::Request& req, const tavro::event::certificates::Command& certs,
                           const std::string& name) {
    const std::int64_t width = req.QryInt("maxWidth"), height = req.QryInt("maxHeight");
    return internal::WriteTagged(
        req, certs.GetEtag(name), kLayoutThumbnailSeconds, [&]() -> Result<internal::Document> {
            auto png = certs.Thumbnail(name, width, height, internal::TranslationOf(api.translator, req));
            if (!png) return std::unexpected(png.error());
            return internal::Document{std::make_shared<const std::string>(std::move(*png)), "Image"};
        });
}

}  // namespace

const eventmodel::record::Table& JSONTable(const DestType*) {
    static constexpr eventmodel::record::Field kFields[] = {
        eventmodel::record::F<&DestType::Bib>("Bib"),         eventmodel::record::F<&DestType::PID>("PID"),
        eventmodel::record::F<&DestType::Contest>("Contest"), eventmodel::record::F<&DestType::CSNames>("CSNames"),
        eventmodel::record::F<&DestType::CNames>("CNames"),
    };
    static constexpr eventmodel::record::Table kTable{"DestType", kFields};
    return kTable;
}

std::string PictureURL(std::string_view eventID, std::string_view name) {
    std::string url = "/_" + std::string(eventID) + "/api/pictures/";
    if (lib::helpers::ToLower(name).ends_with(".pdf")) {
        url += "thumbnail?name=" + lib::helpers::QueryEscape(name) + "&maxwidth=1024&maxheight=1024";
    } else {
        url += "get?name=" + lib::helpers::QueryEscape(name);
    }
    return url;
}

Error API::HandleCertificatesThumbnail(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    const auto certs = conn.Certificates.Load();
    if (!certs) return internal::Unavailable("certificates");
    return writeLayoutThumbnail(*this, req, *certs, req.QryString("name"));
}

Error API::HandleCertificateSetsThumbnail(request::Request& req, tavro::event::EventConn& conn,
                                          sessions::Session&) const {
    const auto certs = conn.Certificates.Load();
    const auto sets = conn.CertificateSets.Load();
    if (!certs || !sets) return internal::Unavailable("certificates");
    auto set = sets->Get(req.QryString("name"));
    if (!set) return set.error();
    return writeLayoutThumbnail(*this, req, *certs, set->Certificate);
}

Error API::HandleCertificatesPreviewJPG(request::Request& req, tavro::event::EventConn& conn,
                                        sessions::Session&) const {
    const auto certs = conn.Certificates.Load();
    if (!certs) return internal::Unavailable("certificates");
    auto image = certs->PreviewJPG(req.QryString("name"), req.QryInt("page"), req.QryInt("DPI"),
                                   internal::TranslationOf(translator, req));
    if (!image) return image.error();
    return internal::WriteDocument(req, "Image", *image);
}

Error API::HandleCertificatesCreate(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    const auto certs = conn.Certificates.Load();
    if (!certs) return internal::Unavailable("certificates");
    const std::string name = req.QryString("name");
    const std::string format = lib::helpers::ToLower(req.QryString("format"));
    const std::int64_t dpi = req.QryInt("dpi"), page = req.QryInt("page"), pid = req.QryInt("pid");
    const std::string field = pid > 0 ? "pid" : "bib";
    const std::int64_t value = pid > 0 ? pid : req.QryInt("bib");
    const auto tr = internal::TranslationOf(translator, req);
    if (format == "htm" || format == "html") {
        const std::string eventID = conn.EventID();
        auto html = certs->CreateHTML(name, field, value, page, tr,
                                      [eventID](const std::string& picture) { return PictureURL(eventID, picture); });
        if (!html) return html.error();
        return internal::WriteDocument(req, "text/html", *html);
    }
    if (format == "jpg" || format == "jpeg") {
        auto image = certs->CreateJPG(name, field, value, page, dpi, tr);
        if (!image) return image.error();
        return internal::WriteDocument(req, "image/jpg", *image);
    }
    auto pdf = certs->CreatePDF(name, field, value, tr);
    if (!pdf) return pdf.error();
    return internal::WriteDocument(req, "application/pdf", *pdf);
}

Error API::HandleCertificateCreate(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    const auto sets = conn.CertificateSets.Load();
    if (!sets) return internal::Unavailable("certificates");
    const std::string name = req.QryString("name") + req.QryString("certificatesetname");
    const auto contests = ListContests(req.QryString("contest"));
    const std::string filter = req.QryString("filter");
    const bool download = req.QryBool("download");
    const bool doNotUpdate = req.QryBool("DoNotUpdatePrintStatus");
    const bool forNewPrint = req.QryBool("forNewPrint");
    auto set = sets->Get(name);
    if (!set) return set.error();
    auto pdf = sets->Create(std::move(*set), contests, filter, forNewPrint, doNotUpdate,
                            internal::TranslationOf(translator, req));
    if (!pdf) return pdf.error();
    req.W->Headers().Set("Content-Disposition",
                         internal::Disposition(download, lib::helpers::ValidFileName(name) + ".pdf"));
    return internal::WriteDocument(req, "application/pdf", *pdf);
}

Error API::HandleCertificateSetsCount(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    const auto sets = conn.CertificateSets.Load();
    if (!sets) return internal::Unavailable("certificates");
    const auto contests = ListContests(req.QryString("contest"));
    auto set = sets->Get(req.QryString("name"));
    if (!set) return set.error();
    auto n = sets->Count(std::move(*set), contests);
    if (!n) return n.error();
    return internal::WriteDocument(req, "", std::to_string(*n));
}

Error API::HandleCertificateSetsCheckFilters(request::Request& req, tavro::event::EventConn& conn,
                                             sessions::Session&) const {
    const auto sets = conn.CertificateSets.Load();
    if (!sets) return internal::Unavailable("certificates");
    const std::string namesText = req.QryString("names");
    if (namesText.empty()) return errors::New("no names given", errors::ErrNo{400});
    std::vector<std::string> names;
    try {
        names = nlohmann::json::parse(namesText).get<std::vector<std::string>>();
    } catch (const nlohmann::json::exception& e) {
        return errors::Foreign(e.what());
    }
    const std::int64_t bib = req.QryInt("bib");

    std::vector<std::string> fields = {"bib", "ID", "contest"};
    std::vector<std::string> layouts;
    std::vector<bool> unfiltered;
    for (const std::string& n : names) {
        auto set = sets->Get(n);
        if (!set) return set.error();
        layouts.push_back(set->Certificate);
        std::string f = tavro::event::certificatesets::GetFilter(*set, {});
        unfiltered.push_back(f.empty());
        fields.push_back(std::move(f));
    }
    auto rows = conn.Data().Get(fields, bib != 0 ? "[Bib]=" + std::to_string(bib) : "", {}, {}, 0, 0, "", {});
    if (!rows) return rows.error();

    std::vector<DestType> out;
    for (const auto& row : *rows) {
        if (row.size() < fields.size()) continue;
        DestType d{.Bib = variant::ToInt(row[0]), .PID = variant::ToInt(row[1]), .Contest = variant::ToInt(row[2])};
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (unfiltered[i] || variant::ToBool(row[3 + i])) {
                d.CSNames.push_back(names[i]);
                d.CNames.push_back(layouts[i]);
            }
        }
        if (!d.CSNames.empty()) out.push_back(std::move(d));
    }
    if (auto w = req.WriteJSONStream(out); !w) return w.error();
    return {};
}

Error API::HandleLabelsCreate(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    const auto labels = conn.Labels.Load();
    if (!labels) return internal::Unavailable("labels");
    const std::string name = req.QryString("name");
    const auto contests = ListContests(req.QryString("contest"));
    const std::string bibs = req.QryString("bibs");
    const std::int64_t startX = req.QryInt("startx"), startY = req.QryInt("starty");
    const bool download = req.QryBool("download");
    auto layout = labels->Get(name);
    if (!layout) return layout.error();
    // The layout fills from the row startY and the column startX.
    auto pdf = labels->Create(*layout, contests, bibs, startY, startX, internal::TranslationOf(translator, req));
    if (!pdf) return pdf.error();
    req.W->Headers().Set("Content-Disposition",
                         internal::Disposition(download, lib::helpers::ValidFileName(name) + ".pdf"));
    return internal::WriteDocument(req, "application/pdf", *pdf);
}

}  // namespace tavro::webserver::event
