#include "tavro/pkg/event/newfile/newfile.h"

#include <chrono>
#include <string>
#include <utility>

#include "eventmodel/datetime/datetime.h"
#include "eventmodel/emailtemplate/emailtemplate.h"
#include "eventmodel/registration/registration.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "tavro/pkg/event/certificates/certificates.h"
#include "tavro/pkg/event/certificatesets/certificatesets.h"
#include "tavro/pkg/event/emailtemplates/emailtemplates.h"
#include "tavro/pkg/event/lists/lists.h"
#include "tavro/pkg/event/newfile/defaultcertificates.h"
#include "tavro/pkg/event/newfile/defaultlists.h"
#include "tavro/pkg/event/newfile/defaultsettings.h"
#include "tavro/pkg/event/newfile/defaulttiming.h"
#include "tavro/pkg/event/registrations/registrations.h"
#include "tavro/pkg/event/websites/defaulttabs.h"
#include "tavro/pkg/event/websites/websites.h"

namespace tavro::event::newfile {

namespace errors = lib::log::errors;
namespace datetime = eventmodel::datetime;
namespace website = eventmodel::website;
using eventmodel::emailtemplate::EmailTemplate;
using eventmodel::record::RawJSON;
using website::ConfigList;

namespace {

constexpr std::string_view kWebsiteKeys[] = {
    "REGISTRATION_LABELTYPE_SINGLE", "REGISTRATION_LABELTYPE_GROUP", "YS_11_DEFAULTCONFIRMSUBJECT",
    "YS_11_DEFAULTCONFIRMHEAD",      "YS_11_DEFAULTCONFIRMTEXT",     "YS_11_DEFAULTCONFIRMTEXT2",
    "YS_11_DEFAULTCONFIRMFOOT",      "YVK_NEW_ORGANIZERNAME",        "YVK_NEW_ORGANIZERMAIL",
    "YVK_NEW_ORGANIZERWEB",          "YVK_LIST_CATONLINE",           "YVK_LIST_CATRESULTS",
    "YVK_LIST_NAME_PARTICIPANTS2",   "YVK_LIST_NAME_TEAMLIST",       "YVK_LIST_NAME_RESULTSLIVE",
    "YVK_LIST_NAME_RESULTLISTFINAL", "YVK_LIST_NAME_TEAMEVENT2",     "YVK_LIST_NAME_TEAMEVENT",
    "YVK_LIST_NAME_TEAMRESULTS",     "YVK_LIST_NAME_LAPDETAILS",
};

// The live tab closes this long after the event day begins.
constexpr std::chrono::seconds kLiveWindow{84399};

std::string listName(const Translation& tr, std::string_view category, std::string_view list) {
    return tr.GetItem(category) + "|" + tr.GetItem(list);
}

ConfigList published(std::string name, std::string_view format, bool live, bool sortable, std::int64_t leader,
                     std::string_view details = {}) {
    ConfigList l;
    l.Name = std::move(name);
    l.Format = std::string(format);
    l.Live = RawJSON{live ? "true" : "false"};
    l.Sortable = RawJSON{sortable ? "true" : "false"};
    l.Leader = RawJSON::Int(leader);
    l.Details = std::string(details);
    return l;
}

EmailTemplate confirmation(std::string name, eventmodel::emailtemplate::Type type, const Translation& tr,
                           std::string_view header, std::string_view text, std::string_view footer) {
    EmailTemplate t;
    t.Name = std::move(name);
    t.Type = type;
    t.Sender = std::string(kNoReplySender);
    t.SenderName = std::string(kNoReplySender);
    t.HTML = false;
    t.Subject = tr.GetItem("YS_11_DEFAULTCONFIRMSUBJECT");
    if (!header.empty()) t.Header = tr.GetItem(header);
    t.Text = tr.GetItem(text);
    if (!footer.empty()) t.Footer = tr.GetItem(footer);
    return t;
}

}  // namespace

Command::Command() = default;
Command::~Command() = default;

Command::Command(std::shared_ptr<lib::qelbase::qelclient::QELClient> qel, std::shared_ptr<lists::Command> lists,
                 std::shared_ptr<certificates::Command> certificates,
                 std::shared_ptr<certificatesets::Command> certificatesets,
                 std::shared_ptr<registrations::Command> registrations,
                 std::shared_ptr<emailtemplates::Command> emailTemplates, std::shared_ptr<websites::Command> websites)
    : qel_(std::move(qel)),
      lists_(std::move(lists)),
      certificates_(std::move(certificates)),
      certificatesets_(std::move(certificatesets)),
      registrations_(std::move(registrations)),
      emailTemplates_(std::move(emailTemplates)),
      websites_(std::move(websites)) {}

Error Command::Configure(std::int64_t eventType, std::string_view name, eventmodel::date::Date date,
                         std::int64_t country, std::int64_t mode, std::int64_t laps, const Translation& translation) {
    if (!qel_ || !lists_ || !certificates_ || !certificatesets_ || !registrations_ || !emailTemplates_ || !websites_) {
        return errors::New("not connected", errors::ErrNo{500});
    }
    auto& qel = *qel_;
    const std::int64_t contests = DefaultContestCount(eventType);
    if (auto err = defaultSettings(qel, eventType, name, date, country, translation)) return err;
    if (auto err = defaultAgeGroupsFromSettings(qel, eventType, country, translation)) return err;
    if (auto err = qel.CustomFields().Save({TShirtField(translation)})) return err;
    if (auto err = defaultContests(qel, eventType, country, mode, laps, translation)) return err;
    if (auto err = defaultEntryFees(qel, contests, translation)) return err;
    if (auto err = defaultTiming(qel, eventType, country, mode, laps, translation, contests)) return err;
    if (auto err = defaultRankings(qel, eventType, translation)) return err;
    if (auto err = defaultTeamScores(qel, eventType, translation)) return err;
    if (auto err = defaultCertificates(*certificates_, eventType, country, translation)) return err;
    if (auto err = defaultCertificateSets(*certificatesets_, eventType, translation)) return err;
    if (auto err = defaultLists(*lists_, eventType, country, mode, laps, translation)) return err;
    if (auto err = defaultRegistrations(translation)) return err;
    return defaultWebsite(eventType, translation, date);
}

Error Command::defaultRegistrations(const Translation& translation) const {
    using Type = eventmodel::emailtemplate::Type;
    const std::string single = translation.GetItem("REGISTRATION_LABELTYPE_SINGLE");
    if (auto err = emailTemplates_->Save(
            confirmation(single, Type::kEmail, translation, {}, "YS_11_DEFAULTCONFIRMTEXT", {}))) {
        return err;
    }
    const std::string group = translation.GetItem("REGISTRATION_LABELTYPE_GROUP");
    if (auto err =
            emailTemplates_->Save(confirmation(group, Type::kEmailPerGroup, translation, "YS_11_DEFAULTCONFIRMHEAD",
                                               "YS_11_DEFAULTCONFIRMTEXT2", "YS_11_DEFAULTCONFIRMFOOT"))) {
        return err;
    }
    // The templates keep the translation only for the call: it does not own it.
    const std::shared_ptr<const Translation> lang(std::shared_ptr<const Translation>{}, &translation);
    for (const auto& [formName, isGroup] : {std::pair{single, false}, std::pair{group, true}}) {
        auto form = registrations::NewRegistration(formName, isGroup, lang);
        if (!form) return form.error();
        if (!form->AfterSave) form->AfterSave.emplace();
        form->AfterSave->push_back({.Type = "SendTemplate", .Value = formName});
        if (auto err = registrations_->Save(std::move(*form))) return err;
    }
    return {};
}

Error Command::defaultWebsite(std::int64_t eventTemplate, const Translation& translation,
                              eventmodel::date::Date date) const {
    auto site = websites_->New(kDefaultWebsite, translation.GetItem("YVK_NEW_ORGANIZERNAME"),
                               translation.GetItem("YVK_NEW_ORGANIZERMAIL"),
                               translation.GetItem("YVK_NEW_ORGANIZERWEB"), "", "");
    if (!site) return site.error();
    if (!site->Tabs) site->Tabs.emplace();
    auto& tabs = *site->Tabs;
    tabs.push_back(websites::NewRegistrationTab({
        {.Form = translation.GetItem("REGISTRATION_LABELTYPE_SINGLE"), .ShowContests = true},
        {.Form = translation.GetItem("REGISTRATION_LABELTYPE_GROUP"), .ShowContests = false},
    }));
    const datetime::DateTime since = datetime::New(2001, 1, 1, 0, 0, 0),
                             until = datetime::New(2100, 12, 31, 23, 59, 59);
    const datetime::DateTime day(date.In(eventmodel::zone::Location::UTC()), false);
    tabs.push_back(websites::NewListsTab("participants", getOnlineParticipantsLists(eventTemplate, translation), since,
                                         day, "details"));
    tabs.push_back(websites::NewListsTab("live", getOnlineLiveLists(eventTemplate, translation), day,
                                         day.Add(kLiveWindow), "details"));
    tabs.push_back(
        websites::NewListsTab("results", getOnlineResultsLists(eventTemplate, translation), day, until, "details"));
    tabs.push_back(websites::NewFavoritesTab(eventTemplate, &translation));
    tabs.push_back(websites::NewContactTab());
    const std::string lapList =
        eventTemplate == 6 ? listName(translation, "YVK_LIST_CATONLINE", "YVK_LIST_NAME_LAPDETAILS") : std::string();
    tabs.push_back(websites::NewParticipantviewTab("Details", "details", eventTemplate,
                                                   eventTemplate == 3 || eventTemplate == 7, lapList, &translation));
    if (eventTemplate == 5) {
        tabs.push_back(websites::NewTeamParticipantviewTab(
            "Team Details", "details2", listName(translation, "YVK_LIST_CATONLINE", "YVK_LIST_NAME_LAPDETAILS"),
            &translation));
    }
    if (auto saved = websites_->Save(*site); !saved) return saved.error();
    return {};
}

std::vector<ConfigList> Command::getOnlineParticipantsLists(std::int64_t eventTemplate, const Translation& tr) {
    switch (eventTemplate) {
        case 1:
        case 3:
        case 4:
        case 6:
        case 7:
            return {
                published(listName(tr, "YVK_LIST_CATONLINE", "YVK_LIST_NAME_PARTICIPANTS2"), "VP", false, true, 10)};
        case 5:
        case 8:
            return {published(listName(tr, "YVK_LIST_CATONLINE", "YVK_LIST_NAME_TEAMLIST"), "VP", false, false, 0)};
        default:
            return {};
    }
}

std::vector<ConfigList> Command::getOnlineLiveLists(std::int64_t eventTemplate, const Translation& tr) {
    if (eventTemplate != 3 && eventTemplate != 6 && eventTemplate != 7) return {};
    return {published(listName(tr, "YVK_LIST_CATONLINE", "YVK_LIST_NAME_RESULTSLIVE"), "V", true, false, 5)};
}

std::vector<ConfigList> Command::getOnlineResultsLists(std::int64_t eventTemplate, const Translation& tr) {
    switch (eventTemplate) {
        case 1:
        case 3:
        case 4:
        case 6:
        case 7:
            return {
                published(listName(tr, "YVK_LIST_CATONLINE", "YVK_LIST_NAME_RESULTLISTFINAL"), "VP", false, false, 5)};
        case 5:
            return {published(listName(tr, "YVK_LIST_CATONLINE", "YVK_LIST_NAME_TEAMEVENT2"), "V", true, false, 0,
                              "details2"),
                    published(listName(tr, "YVK_LIST_CATONLINE", "YVK_LIST_NAME_TEAMEVENT"), "V", true, false, 0)};
        case 8:
            return {
                published(listName(tr, "YVK_LIST_CATRESULTS", "YVK_LIST_NAME_TEAMRESULTS"), "VP", true, false, 0),
                published(listName(tr, "YVK_LIST_CATONLINE", "YVK_LIST_NAME_RESULTLISTFINAL"), "V", false, false, 10)};
        default:
            return {};
    }
}

std::span<const std::string_view> Command::WebsiteTranslationKeys() { return kWebsiteKeys; }

}  // namespace tavro::event::newfile
