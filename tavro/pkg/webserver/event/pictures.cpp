// The picture routes: names, one picture, its thumbnail and information on one ETag road, a folder
// streamed as a ZIP archive, delete and import, and the layout and set made for an imported PDF.
#include <algorithm>
#include <cmath>
#include <string>

#include "lib/helpers/text.h"
#include "lib/helpers/thumbnail.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "lib/zipstream/zipstream.h"
#include "pdfcraft/parser/parser.h"
#include "tavro/pkg/event/certificates/certificates.h"
#include "tavro/pkg/event/certificatesets/certificatesets.h"
#include "tavro/pkg/event/pictures/pictures.h"
#include "tavro/pkg/webserver/event/event.h"
#include "tavro/pkg/webserver/event/internal/documents.h"
#include "tavro/pkg/webserver/genapi/genapi.h"

namespace tavro::webserver::event {

namespace errors = lib::log::errors;
using lib::log::errors::Result;

namespace {

// A picture form's whole body may hold this much; beyond it the import answers 413.
constexpr std::int64_t kMaxImportForm = std::int64_t(100) << 20;
// What an import holds at once per byte of its body: the body, its base64 text (4/3) and the job's
// JSON of it (4/3), rounded up.
constexpr std::uint64_t kImportCopies = 4;

constexpr int kPictureSeconds = 30;
constexpr int kPictureThumbnailSeconds = 60;

std::shared_ptr<tavro::event::pictures::Command> picturesOf(tavro::event::EventConn& conn) {
    return conn.Pictures.Load();
}

std::shared_ptr<const std::string> shared(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

}  // namespace

namespace internal {

std::string Disposition(bool download, std::string_view fileName) {
    std::string d = download ? "attachment" : "inline";
    d += ";filename=\"";
    d += fileName;
    d += '"';
    return d;
}

Error Unavailable(std::string_view feature) {
    return errors::New(std::string(feature) + " not available", errors::ErrNo{503});
}

Error WriteDocument(request::Request& req, std::string_view contentType, std::string_view bytes) {
    if (!contentType.empty()) req.W->Headers().Set("Content-Type", contentType);
    if (auto w = req.WriteBytes(bytes); !w) return w.error();
    return {};
}

Error WriteTagged(request::Request& req, const Result<std::string>& etag, int seconds,
                  const std::function<Result<Document>()>& make) {
    if (!etag) return etag.error();
    const std::string_view held = req.R->header.Get("If-None-Match");
    if (!held.empty() && held == *etag) {
        req.CacheControl(seconds);
        req.W->Headers().Set("Etag", *etag);
        req.WriteHeader(304);
        return {};
    }
    auto doc = make();
    if (!doc) return doc.error();
    if (!doc->disposition.empty()) req.W->Headers().Set("Content-Disposition", doc->disposition);
    req.CacheControl(seconds);
    req.W->Headers().Set("Etag", *etag);
    if (doc->bytes) return WriteDocument(req, doc->contentType, *doc->bytes);
    if (!doc->contentType.empty()) req.W->Headers().Set("Content-Type", doc->contentType);
    return WritePicture(req, doc->picture);
}

}  // namespace internal

Error WritePicture(request::Request& req, const tavro::event::pictures::Picture& picture) {
    if (picture.bytes) {
        if (auto w = req.WriteBytes(*picture.bytes); !w) return w.error();
        return {};
    }
    return genapi::StreamBody(req, picture.Source().get(), picture.size, 200);
}

Error API::HandlePicturesNames(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    const auto pics = picturesOf(conn);
    if (!pics) return internal::Unavailable("pictures");
    auto names = pics->Names(req.QryString("folder"));
    if (!names) return names.error();
    if (auto w = req.WriteJSONStream(*names); !w) return w.error();
    return {};
}

Error API::HandlePicturesGet(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    const auto pics = picturesOf(conn);
    if (!pics) return internal::Unavailable("pictures");
    const std::string name = req.QryString("name");
    const bool download = req.QryBool("download");
    return internal::WriteTagged(req, pics->GetPictureEtag(name), kPictureSeconds, [&]() -> Result<internal::Document> {
        // A large picture goes out of its file as the client takes it.
        auto picture = pics->OpenPicture(name);
        if (!picture) return std::unexpected(picture.error());
        const std::size_t slash = name.find('/');
        const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
        const bool pdf = lib::helpers::ToLower(file).ends_with(".pdf");
        return internal::Document{nullptr, pdf ? "application/pdf" : "Image", internal::Disposition(download, file),
                                  std::move(*picture)};
    });
}

Error API::HandlesPicturesThumbnail(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    const auto pics = picturesOf(conn);
    if (!pics) return internal::Unavailable("pictures");
    const std::string name = req.QryString("name");
    const std::int64_t width = req.QryInt("maxwidth"), height = req.QryInt("maxheight");
    return internal::WriteTagged(
        req, pics->GetPictureEtag(name), kPictureThumbnailSeconds, [&]() -> Result<internal::Document> {
            auto thumb = pics->GetThumbnail(name, width, height);
            if (!thumb) return std::unexpected(thumb.error());
            const bool svg = lib::helpers::ToLower(name).ends_with(".svg");
            return internal::Document{shared(std::move(*thumb)), svg ? "image/svg+xml" : "Image"};
        });
}

Error API::HandlePicturesInfo(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    const auto pics = picturesOf(conn);
    if (!pics) return internal::Unavailable("pictures");
    const std::string name = req.QryString("name");
    if (name == "/upload/") {
        // The event's uploads as one file: what they take on disk, never cached.
        auto bytes = pics->UploadBytes();
        if (!bytes) return bytes.error();
        return internal::WriteDocument(req, "", "0;0;" + std::to_string(*bytes));
    }
    return internal::WriteTagged(req, pics->GetPictureEtag(name), kPictureSeconds, [&]() -> Result<internal::Document> {
        auto info = pics->Info(name);
        if (!info) return std::unexpected(info.error());
        return internal::Document{shared(std::move(*info))};
    });
}

Error API::HandlePicturesGetAll(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    const auto pics = picturesOf(conn);
    if (!pics) return internal::Unavailable("pictures");
    std::string folder = req.QryString("folder");
    if (folder.find("..") != std::string::npos) return errors::New("path traversal detected", errors::ErrNo{400});
    if (folder.starts_with('/')) return errors::New("absolute path not allowed", errors::ErrNo{400});
    // An unreadable or refused folder lists nothing, like an empty one.
    auto names = pics->Names(folder);
    if (!names || names->empty()) return errors::New("No files in this folder", errors::ErrNo{204});
    if (!folder.empty() && !folder.ends_with('/')) folder += '/';

    auto& h = req.W->Headers();
    h.Set("Content-Type", "application/zip");
    h.Set("Content-Disposition", "attachment; filename=\"allPictures.zip\"");
    req.CacheControl(kPictureSeconds);
    req.OnBeforeWrite = nullptr;  // the status goes first: the answer carries no change counters
    req.W->WriteHeader(200);
    if (auto f = req.W->Flush(); !f) return f.error();

    lib::zipstream::Writer zip([&req](std::string_view bytes) -> Error {
        if (auto w = req.W->Write(bytes); !w) return w.error();
        return {};
    });
    Error err;
    for (const std::string& name : *names) {
        if (req.R->stop.stop_requested()) break;  // the client has gone: nothing more to send
        if (name.find_first_of("/\\") != std::string::npos) {
            err = errors::New("invalid filename", errors::ErrNo{400});
            break;
        }
        auto bytes = pics->GetPicture(folder + name);
        if (!bytes) {
            err = bytes.error();
            break;
        }
        if ((err = zip.Add(name, **bytes))) break;
        // Each whole entry goes out at once: a later failure leaves the client what came before.
        if (auto f = req.W->Flush(); !f) {
            err = f.error();
            break;
        }
    }
    // A failure after the first bytes can only end the archive: what was written whole stays readable.
    Error closed = zip.Close();
    return err ? err : closed;
}

Error API::HandlePicturesDelete(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    const auto pics = picturesOf(conn);
    if (!pics) return internal::Unavailable("pictures");
    const std::string name = req.QryString("name");
    if (name.find('\\') != std::string::npos && !lib::helpers::ToLower(name).starts_with("my\\")) {
        return errors::New("forbidden", errors::ErrNo{403});
    }
    return pics->Delete(name);
}

Error API::HandlePicturesImport(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    const auto pics = picturesOf(conn);
    if (!pics) return internal::Unavailable("pictures");
    std::string fileName, folder, bytes;
    const bool form = req.R->header.Get("Content-Type").starts_with("multipart/form");
    if (form) req.R->maxBodyBytes = std::min(req.R->maxBodyBytes, kMaxImportForm);
    // An import holds its body, the body's base64 text and the job that carries it at once: imports
    // share the decodes' budget with the thumbnails, taken before the body is read, so that large ones
    // run one after the other and those that wait hold nothing yet.
    const std::int64_t declared = req.R->contentLength >= 0 ? req.R->contentLength : req.R->maxBodyBytes;
    const auto share =
        lib::helpers::ThumbnailDecodeShare::AnySize(kImportCopies * std::uint64_t(std::max<std::int64_t>(declared, 0)));
    if (auto err = share->Refused()) return err;
    if (form) {
        auto file = req.TakeFormFile("file");
        if (!file) {
            if (errors::No(file.error()) == 413) return file.error();
            return errors::New("no file given", errors::ErrNo{403});
        }
        fileName = std::move(file->FileName);
        bytes = std::move(file->Content);
        folder = req.FormValue("folder");
    } else {
        folder = req.QryString("folder");
        fileName = req.QryString("name");
        auto body = req.ReadBody();
        if (!body) return body.error();
        bytes = std::move(*body);
    }
    if (fileName.empty()) return errors::New("no filename given", errors::ErrNo{400});
    if (fileName.find('.') == std::string::npos) return errors::New("invalid file type", errors::ErrNo{400});
    if (bytes.empty()) return errors::New("file empty", errors::ErrNo{400});
    if (Error err = pics->AddPicture(fileName, folder, std::move(bytes))) return err;

    if (!fileName.ends_with(".pdf") || !folder.empty()) return {};
    auto owner = conn.File().UserID();
    if (!owner) return owner.error();
    if (*owner != 99) return {};
    return createLayoutsForPDFs(fileName, conn);
}

std::int64_t PointsToMillimetres(double points) {
    const double mm = 25.4 * points / 72;
    // nearbyint rounds ties to even in the default rounding mode.
    const auto fourPlaces =
        eventmodel::decimal::Decimal::FromRaw(static_cast<std::int64_t>(std::nearbyint(mm * 10000)));
    return fourPlaces.Round(0).ToInt();
}

Error createLayoutsForPDFs(std::string_view pictureName, tavro::event::EventConn& conn) {
    const auto pics = conn.Pictures.Load();
    const auto certs = conn.Certificates.Load();
    const auto sets = conn.CertificateSets.Load();
    if (!pics || !certs || !sets) return internal::Unavailable("certificates");
    auto bytes = pics->GetPicture(pictureName);
    if (!bytes) return bytes.error();
    auto parsed = pdfcraft::parser::Parser::New(**bytes);
    if (!parsed) return parsed.error();
    auto page = parsed->GetPage(1);
    if (!page) return page.error();
    const auto& box = page->MediaBox;
    const std::int64_t width = PointsToMillimetres(box.URX - box.LLX);
    const std::int64_t height = PointsToMillimetres(box.URY - box.LLY);

    const std::string layoutName = std::string(pictureName) + "/";
    std::optional<std::string> reused;
    if (auto names = certs->Names()) {
        for (auto it = names->rbegin(); it != names->rend(); ++it) {
            if (it->ends_with(".pdf/")) {
                reused = *it;
                break;
            }
        }
    }
    eventmodel::certificate::Certificate layout;
    if (reused) {
        auto got = certs->Get(*reused);
        if (!got) return got.error();
        layout = std::move(*got);
        layout.Name = layoutName;
    } else {
        auto made = certs->New(layoutName);
        if (!made) return made.error();
        layout = std::move(*made);
        layout.PageSize = eventmodel::certificate::PageSize::kUserDefined;
        layout.PageWidth = width;
        layout.PageHeight = height;
        layout.SheetWidth = 320;
        layout.SheetHeight = 450;
        layout.CutLeft = layout.CutTop = layout.CutRight = layout.CutBottom = 2;
        layout.Substrate = "Tyvek";
        layout.RGBBlackToCMYK = true;
        layout.CMYKBlackValue = "0,0,0,100";
        layout.Copies = 1;
        layout.PrintMode = "4C";
        layout.BlockSize = 250;
    }
    if (Error err = certs->Save(layout)) return err;

    auto set = sets->New(pictureName);
    if (!set) return set.error();
    set->Certificate = layout.Name;
    set->FilterOnlyFinishers = false;
    return sets->Save(std::move(*set));
}

}  // namespace tavro::webserver::event
