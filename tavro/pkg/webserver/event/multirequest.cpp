// The multi-request: many pieces of an event in one answer. The web server answers its own keys, sends
// every other known key to the event server in one job, names and orders the name lists that come
// back, and sorts the members.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "eventmodel/record/reader.h"
#include "eventmodel/server.h"
#include "lib/qelbase/job/job.h"
#include "tavro/pkg/event/certificates/certificates.h"
#include "tavro/pkg/event/certificatesets/certificatesets.h"
#include "tavro/pkg/event/emailtemplates/emailtemplates.h"
#include "tavro/pkg/event/kiosks/kiosks.h"
#include "tavro/pkg/event/labels/labels.h"
#include "tavro/pkg/event/lists/lists.h"
#include "tavro/pkg/event/presenters/presenters.h"
#include "tavro/pkg/event/registrations/registrations.h"
#include "tavro/pkg/event/simpleapi/simpleapi.h"
#include "tavro/pkg/event/statistics/statistics.h"
#include "tavro/pkg/webserver/event/event.h"

namespace tavro::webserver::event {

namespace errors = lib::log::errors;
namespace record = eventmodel::record;
using lib::helpers::MapSlice;
using lib::log::errors::Result;
using Conn = tavro::event::EventConn;
using Names = std::vector<std::string>;

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

Error unavailable(std::string_view what) {
    return errors::New(std::string(what) + " not available", errors::ErrNo{503});
}

// Orders names as the feature of their kind keeps them.
using Sorter = Result<Names> (*)(Conn&, Names);

template <auto Member>
Result<Names> sortBy(Conn& c, Names names) {
    const auto feature = (c.*Member).Load();
    if (!feature) return std::unexpected(unavailable("feature"));
    return feature->Sort(std::move(names));
}

Result<Names> sortComponents(Conn& c, Names names) {
    const auto forms = c.Registrations.Load();
    if (!forms) return std::unexpected(unavailable("registrations"));
    return forms->Components().Sort(std::move(names));
}

// A key answered with the names of one kind of stored document.
struct NameList {
    std::string_view key;     // as the browser asks, lower case
    std::string_view ask;     // forwarded in its place
    std::string_view member;  // the event server's member, lower case
    std::string_view answer;  // the member name of the answer
    Sorter sort;              // null: the event server's order stays
};

constexpr NameList kNameLists[] = {
    {"pictures", "SNP:ListPictures_", "listpictures_", "Pictures", nullptr},
    {"listnames", "SNP:List_", "list_", "Listnames", &sortBy<&Conn::Lists>},
    {"kiosknames", "SNP:CheckIn_", "checkin_", "KioskNames", &sortBy<&Conn::Kiosks>},
    {"labelnames", "SNP:Label_", "label_", "Labelnames", &sortBy<&Conn::Labels>},
    {"certificates", "SNP:Certificate_", "certificate_", "Certificates", &sortBy<&Conn::Certificates>},
    {"presenternames", "SNP:Presenter_", "presenter_", "PresenterNames", &sortBy<&Conn::Presenters>},
    {"statisticnames", "SNP:Statistic_", "statistic_", "StatisticNames", &sortBy<&Conn::Statistics>},
    {"registrationnames", "SNP:Registration_", "registration_", "RegistrationNames", &sortBy<&Conn::Registrations>},
    {"certificatesetnames", "SNP:CertificateSet_", "certificateset_", "Certificatesetnames",
     &sortBy<&Conn::CertificateSets>},
    {"emailtemplatesnames", "SNP:EmailTemplate_", "emailtemplate_", "EmailTemplatesNames",
     &sortBy<&Conn::EmailTemplates>},
    {"registrationcomponentnames", "SNP:RegistrationComponent_", "registrationcomponent_", "RegistrationComponentNames",
     &sortComponents},
};

// Keys the event server answers under the key as sent.
constexpr std::string_view kForwarded[] = {"ranks",     "splits",     "fields",       "results",
                                           "webhooks",  "contests",   "entryfees",    "agegroups",
                                           "bibranges", "teamscores", "timingpoints", "userdefinedfields"};
constexpr std::string_view kForwardedPrefixes[] = {"settings:", "csettings:", "grouptimes:"};

template <class List>
bool listed(const List& list, std::string_view key) {
    for (std::string_view k : list) {
        if (k == key) return true;
    }
    return false;
}

Result<std::string> answerText(lib::qelbase::qelconn::Answer a) {
    if (a.Err) return std::unexpected(a.Err);
    if (!a.Body) return std::string();
    return lib::qelbase::job::ReadAll(*a.Body);
}

// The rights of the event server's answer as an object of right names to texts; null when the answer
// is not of that form.
record::RawJSON rightsOf(std::string_view text) {
    record::Reader in(text);
    const record::RawJSON none{"null"};
    if (in.ConsumeNull()) return none;
    std::map<std::string, std::optional<Names>> areas;  // written by name, as maps are; null stays null
    bool first = true;
    std::string_view key;
    std::string scratch;
    if (!in.BeginObject()) return none;
    for (;;) {
        const auto next = in.NextKey(first, key, scratch);
        if (next == record::Reader::Next::kEnd) break;
        if (next == record::Reader::Next::kError) return none;
        std::optional<Names>& area = areas[std::string(key)];
        area.reset();
        if (in.ConsumeNull()) continue;
        Names& actions = area.emplace();
        if (!in.BeginArray()) return none;
        bool firstElement = true;
        for (;;) {
            const auto el = in.NextElement(firstElement);
            if (el == record::Reader::Next::kEnd) break;
            if (el == record::Reader::Next::kError || in.Peek() != '"') return none;
            if (!in.ReadString(actions.emplace_back())) return none;
        }
    }
    if (!in.AtEnd()) return none;
    MapSlice m = lib::helpers::NewMapSlice(areas.size());
    for (const auto& [area, actions] : areas) {
        if (actions) {
            m.Append(area, *actions);
        } else {
            m.Append(area, nullptr);
        }
    }
    return record::RawJSON{m.MarshalJSON()};
}

// The texts of a JSON array made of texts only; none for any other value.
std::optional<Names> textsOf(std::string_view raw) {
    if (raw.empty() || raw.front() != '[') return std::nullopt;
    record::Reader in(raw);
    Names out;
    bool first = true;
    if (!in.BeginArray()) return std::nullopt;
    for (;;) {
        const auto el = in.NextElement(first);
        if (el == record::Reader::Next::kEnd) return out;
        if (el == record::Reader::Next::kError || in.Peek() != '"') return std::nullopt;
        if (!in.ReadString(out.emplace_back())) return std::nullopt;
    }
}

// Puts the members of the event server's answer into the answer: name lists renamed and ordered.
Error addForwarded(MapSlice& answer, std::string_view text, Conn& conn) {
    record::Reader in(text);
    bool first = true;
    std::string_view key;
    std::string scratch;
    const auto bad = [&in] { return errors::New("error decoding multi-request answer: " + in.Error()); };
    if (!in.BeginObject()) return bad();
    for (;;) {
        const auto next = in.NextKey(first, key, scratch);
        if (next == record::Reader::Next::kEnd) break;
        if (next == record::Reader::Next::kError) return bad();
        std::string name(key);
        std::string_view raw;
        if (!in.ReadRaw(raw)) return bad();
        const std::string low = lower(name);
        const NameList* list = nullptr;
        for (const NameList& l : kNameLists) {
            if (l.member == low) list = &l;
        }
        if (list == nullptr) {
            answer.Append(std::move(name), record::RawJSON{std::string(raw)});
            continue;
        }
        std::optional<Names> texts = list->sort ? textsOf(raw) : std::nullopt;
        if (!texts) {
            answer.Append(std::string(list->answer), record::RawJSON{std::string(raw)});
            continue;
        }
        auto ordered = list->sort(conn, std::move(*texts));
        if (!ordered) return ordered.error();
        answer.Append(std::string(list->answer), *ordered);
    }
    if (!in.AtEnd()) return errors::New("error decoding multi-request answer: data after the object");
    return {};
}

// The keys of the JSON array of texts; null is none.
Result<Names> keysOf(std::string_view text) {
    record::Reader in(text);
    Names keys;
    const auto bad = [&in] {
        return std::unexpected(errors::New("error parsing request: " + in.Error(), errors::ErrNo{400}));
    };
    if (in.ConsumeNull()) {
        if (!in.AtEnd()) return bad();
        return keys;
    }
    bool first = true;
    if (!in.BeginArray()) return bad();
    for (;;) {
        const auto el = in.NextElement(first);
        if (el == record::Reader::Next::kEnd) break;
        if (el == record::Reader::Next::kError) return bad();
        if (in.Peek() != '"') {
            in.KindError("text");
            return bad();
        }
        if (!in.ReadString(keys.emplace_back())) return bad();
    }
    if (!in.AtEnd()) {
        in.SyntaxError("end of input");
        return bad();
    }
    return keys;
}

}  // namespace

Error API::HandleMultiRequest(request::Request& req, Conn& conn, sessions::Session& session) const {
    std::string text;
    if (req.R->method == "POST") {
        auto body = req.ReadBody();
        if (!body) return errors::New("could not read body: " + body.error().Text(), errors::ErrNo{400});
        text = std::move(*body);
    } else {
        text = req.QryString("request");
    }
    auto keys = keysOf(text);
    if (!keys) return keys.error();
    auto answer = multiRequest(*keys, conn, session);
    if (!answer) return answer.error();
    const auto r = req.WriteJSONStream(record::RawJSON{answer->MarshalJSON()});
    return r ? Error{} : r.error();
}

Result<MapSlice> API::multiRequest(const std::vector<std::string>& keys, Conn& conn, sessions::Session& session) const {
    MapSlice answer = lib::helpers::NewMapSlice(keys.size());
    Names forward;
    for (const std::string& key : keys) {
        const std::string k = lower(key);
        if (k == "rights") {
            auto text = answerText(conn.Exec("file/rights", std::string_view()));
            if (!text) return std::unexpected(text.error());
            answer.Append(key, rightsOf(*text));
        } else if (k == "userid" || k == "custno") {
            auto id = conn.File().UserID();
            if (!id) return std::unexpected(id.error());
            answer.Append(key, *id);
        } else if (k == "plugins") {
            std::int64_t custNo = 0;
            if (!session.User().empty()) {
                if (auto info = session.UserInfo()) custNo = info->CustNo;
            }
            auto plugins = loadPluginsFile(conn.EventID(), custNo);
            if (!plugins) return std::unexpected(plugins.error());
            answer.Append(key, record::RawJSON{std::move(*plugins)});
        } else if (k == "simpleapi") {
            const auto links = conn.SimpleAPI.Load();
            if (!links) return std::unexpected(unavailable("simple API"));
            auto table = links->Get();
            if (!table) return std::unexpected(table.error());
            answer.Append(key, *table);
        } else if (k == "ischeckedout") {
            answer.Append(key, conn.Synchronization().IsCheckedOut().value_or(false));
        } else if (listed(kForwarded, k)) {
            forward.push_back(key);
        } else {
            bool known = false;
            for (const NameList& l : kNameLists) {
                if (l.key == k) {
                    forward.emplace_back(l.ask);
                    known = true;
                    break;
                }
            }
            if (known) continue;
            for (std::string_view prefix : kForwardedPrefixes) {
                if (k.starts_with(prefix)) {
                    forward.push_back(key);
                    break;
                }
            }
        }
    }
    if (!forward.empty()) {
        std::string body;
        lib::helpers::AppendJSONValue(body, forward);
        auto text = answerText(conn.Exec("file/multirequest", body));
        if (!text) return std::unexpected(text.error());
        if (Error err = addForwarded(answer, *text, conn)) return std::unexpected(err);
    }
    answer.Sort();
    return answer;
}

}  // namespace tavro::webserver::event
