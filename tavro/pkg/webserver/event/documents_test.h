// The document routes (pictures, certificates, labels, e-mails, invoices) served from an event whose
// settings the fake event server keeps, each under its own path, for the tests of this package.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/testsupport/testsupport.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/webserver/event/event.h"
#include "tavro/pkg/webserver/event/eventtest.h"

namespace tavro::webserver::event::docstest {

// The routes by the path after "/_<event ID>/api/".
inline const std::map<std::string, std::string, std::less<>>& Routes() {
    static const std::map<std::string, std::string, std::less<>> routes = {
        {"pictures/names", "HandlePicturesNames"},
        {"pictures/get", "HandlePicturesGet"},
        {"pictures/getall", "HandlePicturesGetAll"},
        {"pictures/thumbnail", "HandlesPicturesThumbnail"},
        {"pictures/info", "HandlePicturesInfo"},
        {"pictures/delete", "HandlePicturesDelete"},
        {"pictures/import", "HandlePicturesImport"},
        {"certificates/thumbnail", "HandleCertificatesThumbnail"},
        {"certificates/previewJPG", "HandleCertificatesPreviewJPG"},
        {"certificates/create", "HandleCertificatesCreate"},
        {"certificatesets/thumbnail", "HandleCertificateSetsThumbnail"},
        {"certificatesets/count", "HandleCertificateSetsCount"},
        {"certificatesets/create", "HandleCertificateCreate"},
        {"certificatesets/checkfilters", "HandleCertificateSetsCheckFilters"},
        {"labels/create", "HandleLabelsCreate"},
        {"emailtemplates/preview", "HandleEmailTemplatesPreview"},
        {"emailtemplates/sendpreview", "HandleEmailTemplatesSendPreview"},
        {"emailtemplates/send", "HandleEmailTemplatesSend"},
        {"emailtemplates/encryptpw", "HandleEmailTemplatesEncryptPW"},
        {"emailtemplates/smtpconfigurationcheck", "HandleEmailTemplatesSMTPConfigurationCheck"},
        {"emailtemplates/jobs/start", "HandleEmailTemplatesJobsStart"},
        {"emailtemplates/jobs/get", "HandleEmailTemplatesJobsGet"},
        {"emailtemplates/jobs/pause", "HandleEmailTemplatesJobsPause"},
        {"emailtemplates/jobs/resume", "HandleEmailTemplatesJobsResume"},
        {"emailtemplates/jobs/stop", "HandleEmailTemplatesJobsStop"},
        {"emailtemplates/jobs/results", "HandleEmailTemplatesJobsResults"},
        {"emailtemplates/jobs/message", "HandleEmailTemplatesJobsMessage"},
        {"invoices/show", "HandleInvoicesShow"},
        {"invoices/download", "HandleInvoicesDownload"},
        {"invoices/template/get", "HandleInvoicesTemplateGet"},
        {"invoices/template/save", "HandleInvoicesTemplateSave"},
        {"invoices/template/default", "HandleInvoicesTemplateDefault"},
    };
    return routes;
}

// Event "ev1" open in the local session on the fake, its data folder a temporary one; api may be
// changed between requests.
struct Docs {
    Docs() {
        sess = sessions::NewSessions("", 0, data.Path().string(), nullptr, false, [this](const std::string&, bool) {
            return sessions::OpenedFile{"ev1", ev.Client(), 0};
        });
        auto c = sess->GetLocalSession()->GetEventConnFileName("/ev1.ses", false);
        if (!c) throw std::runtime_error("open");
        conn = *c;
        api.sessions = sess.get();
        http = std::make_unique<eventtest::Served>([this](lib::zvweb::httpserver::ResponseWriter& w,
                                                          lib::zvweb::httpserver::Request& r,
                                                          lib::zvweb::request::Params p) {
            const std::string_view path = r.path;
            {
                std::lock_guard l(mu);
                asked.push_back(r.target);
            }
            const auto at = path.find("/api/");
            const auto it = Routes().find(path.substr(at == std::string_view::npos ? path.size() : at + 5));
            if (it == Routes().end()) {
                w.WriteHeader(404);
                return;
            }
            api.HandleWithEventConn(api.EventHandlerOf(it->second))(w, r, std::move(p));
        });
    }
    lib::zvweb::testcurl::Reply Get(const std::string& target, std::vector<std::string> headers = {}) {
        return http->Get("/_ev1/api/" + target, std::move(headers));
    }
    lib::zvweb::testcurl::Reply Post(const std::string& target, std::string body,
                                     std::vector<std::string> headers = {}) {
        return http->Post("/_ev1/api/" + target, std::move(body), std::move(headers));
    }
    // Writes the bytes to a file of the temporary folder and returns its path.
    std::string File(const std::string& name, const std::string& bytes) const {
        const std::string path = (data.Path() / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Returns the targets asked so far that begin with the prefix.
    std::vector<std::string> Asked(std::string_view prefix) {
        std::lock_guard l(mu);
        std::vector<std::string> out;
        for (const auto& t : asked) {
            if (t.starts_with(prefix)) out.push_back(t);
        }
        return out;
    }
    int Port() const { return http->Port(); }

    std::mutex mu;
    std::vector<std::string> asked;
    tavro::event::eventtest::Event ev;
    lib::testsupport::TempDir data{"docs"};
    std::unique_ptr<sessions::Sessions> sess;
    std::shared_ptr<tavro::event::EventConn> conn;
    API api;
    std::unique_ptr<eventtest::Served> http;
};

}  // namespace tavro::webserver::event::docstest
