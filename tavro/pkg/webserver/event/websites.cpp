// The settings printouts (the event's age groups, bib ranges, contests and entry fees as PDF), the
// event website routes, the portal's registration overview, login and event details, and the
// position of the event's location.
#include <nlohmann/json.hpp>

#include <string>

#include "data/base/infoapi/infoapi.h"
#include "eventmodel/record/record.h"
#include "lib/helpers/hash.h"
#include "lib/log/log.h"
#include "tavro/pkg/event/settingspdf/settingspdf.h"
#include "tavro/pkg/event/websites/websites.h"
#include "tavro/pkg/webserver/event/event.h"
#include "tavro/pkg/webserver/event/internal/bodies.h"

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

Error API::HandleWebsitesGetPublishedLists(request::Request& req, tavro::event::EventConn& conn,
                                           sessions::Session&) const {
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

Error API::HandlePortalRegistrationConfig(request::Request& req, tavro::event::EventConn& conn,
                                          sessions::Session&) const {
    const auto cmd = conn.Websites.Load();
    if (!cmd) return errors::New("websites not available", errors::ErrNo{503});
    return writeJSON(req, cmd->RegistrationConfig(req.QryString("website"), req.QryString("tab")));
}

Error API::HandlePortalRegistrationLogin(request::Request& req, tavro::event::EventConn& conn,
                                         sessions::Session&) const {
    const auto cmd = conn.Websites.Load();
    if (!cmd) return errors::New("websites not available", errors::ErrNo{503});
    // Bib and birth date are few enough to try one after the other: every attempt counts.
    if (registrationLogins) {
        if (const auto wait = registrationLogins->Attempt(req.RemoteAddr() + '\n' + conn.EventID()); wait.count() > 0) {
            req.W->Headers().Set("Retry-After", std::to_string(wait.count()));
            return errors::New("too many login attempts", errors::ErrNo{429});
        }
    }
    auto body = req.ReadBody();
    if (!body) return body.error();
    eventmodel::variant::VariantMap values;
    if (auto r = values.UnmarshalJSON(*body); !r) return internal::Unmarshal(r.error(), "login");
    return writeJSON(req, cmd->RegistrationLogin(req.QryString("website"), req.QryString("tab"), values));
}

namespace {

// The settings the portal shows of an event, in the order it asks for them.
constexpr std::string_view kPortalSettings =
    "EventName,EventDate,EventDate2,EventTimeZone,EventCountry,EventType,EventLocation,EventCurrency,EventZIP,"
    "EventState,EventStreet,EventLogo,EventAttributes,PortalPublishEvent,PortalCoverPicture,PortalCoverMobilePicture,"
    "PortalHideLogo,PortalShowResultsBefore,PortalDisableComments,PortalDisableiComments,PortalCommentsIDbased,"
    "PortalOverviewMode,PortalOverviewURL,PortalOverviewText,PortalOrganizerName,PortalOrganizerMail,"
    "PortalOrganizerWeb,PortalOrganizerPicture,PortalOrganizerDataProtection,PortalTimerName,PortalTimerMail,"
    "PortalTimerWeb,PortalTimerPicture,PortalPayProcName,PortalPayProcMail,PortalPayProcWeb,PortalPayProcPicture,"
    "PortalRegEnabled,PortalRegFrom,PortalRegUntil,PortalInfoText,PortalInfoText1,PortalInfoText2,PortalInfoText4,"
    "PortalLeaderboardHideCount1,PortalLeaderboardHideCount2,PortalLeaderboardHideCount4,PortalShowFrom1,"
    "PortalShowUntil1,PortalShowFrom2,PortalShowUntil2,PortalShowFrom3,PortalShowUntil3,PortalShowFrom4,"
    "PortalShowUntil4,PortalSplitConfig,PortalComplaintsDeactivated,PortalComplaintsEmail,PortalSportografID,"
    "PortalPhotographer,PortalPhotographerBib,PortalLinkCertificates1,PortalLinkCertificates2,"
    "PortalLinkCertificates4,SpecialDateFormat,EventLocationLat,EventLocationLng,UnitsOfMeasurement,PortalListsJSON,"
    "PortalLists2JSON,PortalLists4JSON,PortalCertificateSetsJSON,PortalLinksJSON,PortalListSelector,"
    "PortalListSelector1,PortalListSelector2,PortalListSelector4,PortalAddCode,PortalBrandColorDark,PortalRegs,"
    "PortalRegTestModeUntil,PortalDetailsHead,PortalDetailsHeadText,PortalTestKey,Website_Default";

Error writePosition(request::Request& req, double lat, double lng, const std::string* error = nullptr) {
    nlohmann::ordered_json j{{"Lat", lat}, {"Lng", lng}};
    if (error) j["Error"] = *error;
    const auto w = req.WriteJSONStream(eventmodel::record::RawJSON{j.dump()});
    return w ? Error{} : w.error();
}

}  // namespace

Error API::HandlePortalEventDetails(request::Request& req, tavro::event::EventConn& conn,
                                    sessions::Session& session) const {
    auto answer = multiRequest({"Contests", "Splits", "Settings:" + std::string(kPortalSettings)}, conn, session);
    if (!answer) return answer.error();
    const auto w = req.WriteJSONStream(eventmodel::record::RawJSON{answer->MarshalJSON()});
    return w ? Error{} : w.error();
}

Error API::HandleSettingsGeocode(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    auto s = conn.Settings().Get({"EventLocation", "EventCountry", "EventStreet", "EventState", "EventZip",
                                  "EventLocationLat", "EventLocationLng", "EventLocationHash"});
    if (!s) return s.error();
    auto text = [&](const char* name) {
        const auto it = s->find(name);
        return it == s->end() ? std::string() : it->second.toString();
    };
    auto value = [&](const char* name) {
        const auto it = s->find(name);
        return it == s->end() ? eventmodel::variant::Variant{} : it->second;
    };
    const std::string hash =
        lib::helpers::GetMD5Hash(text("EventLocation") + ":" + text("EventCountry") + ":" + text("EventState") + ":" +
                                 text("EventStreet") + ":" + text("EventZip") + ":");
    if (hash == text("EventLocationHash") && !text("EventLocationLat").empty() && !text("EventLocationLng").empty()) {
        return writePosition(req, value("EventLocationLat").toFloat64(), value("EventLocationLng").toFloat64());
    }
    const data::base::Address address{.Street = text("EventStreet"),
                                      .ZIP = text("EventZip"),
                                      .State = text("EventState"),
                                      .City = text("EventLocation"),
                                      .Country = value("EventCountry").toInt()};
    auto pos = data::base::infoapi::NewPublicAPI().GeoLocationValidated(address);
    if (!pos) {
        // The page shows no position; the next request asks again, since nothing was stored.
        lib::log::Warn().Err(pos.error(), "geocoding the event location failed");
        const std::string message = pos.error().Text();
        return writePosition(req, 0, 0, &message);
    }
    if (auto err = conn.Settings().Save({{"EventLocationLat", eventmodel::variant::RFloat(pos->Latitude)},
                                         {"EventLocationLng", eventmodel::variant::RFloat(pos->Longitude)},
                                         {"EventLocationHash", eventmodel::variant::RString(hash)}})) {
        return err;
    }
    return writePosition(req, pos->Latitude, pos->Longitude);
}

}  // namespace tavro::webserver::event
