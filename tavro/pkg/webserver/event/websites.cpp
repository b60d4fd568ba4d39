// The settings printouts (the event's age groups, bib ranges, contests and entry fees as PDF) and the
// event website routes, with the registration overview and login of the portal.
#include <string>

#include "eventmodel/record/record.h"
#include "tavro/pkg/event/settingspdf/settingspdf.h"
#include "tavro/pkg/event/websites/websites.h"
#include "tavro/pkg/webserver/event/event.h"

namespace tavro::webserver::event {

namespace errors = lib::log::errors;
namespace settingspdf = tavro::event::settingspdf;

namespace {

using Printout = errors::Result<std::string> (settingspdf::Command::*)(const settingspdf::TranslationPtr&) const;

Error writePrintout(const API& api, request::Request& req, tavro::event::EventConn& conn, Printout printout) {
    const auto cmd = conn.SettingsPDF.Load();
    if (!cmd) return errors::New("settings printouts not available", errors::ErrNo{503});
    const auto tr = api.translator ? api.translator->GetOrLoadTranslation(req.GetLang(), true) : nullptr;
    auto pdf = ((*cmd).*printout)(tr);
    if (!pdf) return pdf.error();
    req.W->Headers().Set("Content-Type", "application/pdf");
    if (auto w = req.WriteBytes(*pdf); !w) return w.error();
    return {};
}

template <class T>
Error writeJSON(request::Request& req, errors::Result<T> v) {
    if (!v) return v.error();
    if (auto w = req.WriteJSONStream(*v); !w) return w.error();
    return {};
}

}  // namespace

Error API::HandleAgeGroupsPDF(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    return writePrintout(*this, req, conn, &settingspdf::Command::AgeGroups);
}
Error API::HandleBibRangesPDF(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    return writePrintout(*this, req, conn, &settingspdf::Command::BibRanges);
}
Error API::HandleContestsPDF(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    return writePrintout(*this, req, conn, &settingspdf::Command::Contests);
}
Error API::HandleEntryFeesPDF(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    return writePrintout(*this, req, conn, &settingspdf::Command::EntryFees);
}

Error API::HandleWebsitesGet(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    const auto cmd = conn.Websites.Load();
    if (!cmd) return errors::New("websites not available", errors::ErrNo{503});
    return writeJSON(req, cmd->Get(req.QryString("name")));
}

Error API::HandleWebsitesSave(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    const auto cmd = conn.Websites.Load();
    if (!cmd) return errors::New("websites not available", errors::ErrNo{503});
    tavro::event::websites::Website site;
    if (auto r = req.ParseBody(site); !r) return r.error();
    // A website that fails the check is not stored.
    if (auto err = cmd->Validate(site)) return err;
    if (auto r = cmd->Save(site); !r) return r.error();
    return {};
}

Error API::HandleWebsitesGetPublishedLists(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    const auto cmd = conn.Websites.Load();
    if (!cmd) return errors::New("websites not available", errors::ErrNo{503});
    return writeJSON(req, cmd->GetPublishedLists());
}

Error API::HandleWebsitesGetPublishedCertificates(request::Request& req, tavro::event::EventConn& conn,
                                                  sessions::Session&) const {
    const auto cmd = conn.Websites.Load();
    if (!cmd) return errors::New("websites not available", errors::ErrNo{503});
    return writeJSON(req, cmd->GetPublishedCertificateSets());
}

Error API::HandlePortalRegistrationConfig(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    const auto cmd = conn.Websites.Load();
    if (!cmd) return errors::New("websites not available", errors::ErrNo{503});
    return writeJSON(req, cmd->RegistrationConfig(req.QryString("website"), req.QryString("tab")));
}

Error API::HandlePortalRegistrationLogin(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    const auto cmd = conn.Websites.Load();
    if (!cmd) return errors::New("websites not available", errors::ErrNo{503});
    auto body = req.ReadBody();
    if (!body) return body.error();
    eventmodel::variant::VariantMap values;
    if (auto r = values.UnmarshalJSON(*body); !r) return errors::New(r.error().Text());
    return writeJSON(req, cmd->RegistrationLogin(req.QryString("website"), req.QryString("tab"), values));
}

}  // namespace tavro::webserver::event
