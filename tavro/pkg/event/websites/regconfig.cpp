// The registration tab as the online portal asks for it: the offered forms with their contests and
// basic entry fees, and the login of participants who want to change their registration.
#include <algorithm>
#include <charconv>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/variant.h"
#include "eventmodel/zone/zone.h"
#include "lib/helpers/httpparams.h"
#include "lib/helpers/text.h"
#include "tavro/pkg/event/registrations/registrations.h"
#include "tavro/pkg/event/websites/websites.h"

namespace tavro::event::websites {

namespace {

namespace reg = eventmodel::registration;
namespace variant = eventmodel::variant;
using eventmodel::datetime::DateTime;
using eventmodel::record::Timestamp;

std::string_view orDefault(std::string_view site) { return site.empty() ? std::string_view("default") : site; }

// The instant of a date-time, shown at its zone's offset; the zero time stamp for a zero value.
Timestamp stamp(const eventmodel::zone::Time& t, bool zero) {
    if (zero) return {};
    return {.seconds = t.Unix(), .nanos = t.Nanosecond(), .offsetSeconds = t.Offset()};
}
Timestamp stamp(const DateTime& t) { return stamp(t, t.IsZero()); }

// The places left of a limit, never below 0; -1 without limit.
errors::Result<std::int64_t> slotsLeft(lib::qelbase::qelclient::QELClient& qel, std::int64_t limit,
                                       std::int64_t contest) {
    if (limit == 0) return -1;
    auto counted = qel.Registration().Count(contest, false, "");
    if (!counted) return std::unexpected(counted.error());
    return std::max<std::int64_t>(0, limit - *counted);
}

// A choice's stored value read as an integer: a JSON number or a text holding one.
std::optional<std::int64_t> intValue(const eventmodel::record::RawJSON& raw) {
    std::string_view s = raw.text;
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    s = lib::helpers::TrimSpace(s);
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec == std::errc() && end == s.data() + s.size()) return n;
    double d = 0;
    const auto [dend, dec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (dec == std::errc() && dend == s.data() + s.size() && d == static_cast<double>(static_cast<std::int64_t>(d))) {
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

bool malformedEscapes(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') continue;
        if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            return true;
        }
        i += 2;
    }
    return false;
}

// The first value of the query parameter of an address (empty when it has none); none when the text is
// no address: control characters, a malformed escape before the query, or a scheme without name.
std::optional<std::string> queryValue(std::string_view url, std::string_view name) {
    for (const char c : url) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    }
    if (url.starts_with(':')) return std::nullopt;
    url = url.substr(0, url.find('#'));
    const std::size_t q = url.find('?');
    if (malformedEscapes(url.substr(0, q))) return std::nullopt;
    if (q == std::string_view::npos) return std::string();
    const std::string_view query = url.substr(q + 1);
    std::size_t at = 0;
    while (at <= query.size()) {
        std::size_t amp = query.find('&', at);
        if (amp == std::string_view::npos) amp = query.size();
        const std::string_view pair = query.substr(at, amp - at);
        at = amp + 1;
        if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
        const std::size_t eq = pair.find('=');
        const auto key = lib::helpers::QueryUnescape(pair.substr(0, eq));
        if (!key || *key != name) continue;
        const auto value = lib::helpers::QueryUnescape(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
        if (value) return *value;
    }
    return std::string();
}

}  // namespace

void iterateElements(const reg::Registration& form, const std::function<bool(const reg::Element&)>& visit) {
    const std::function<bool(const eventmodel::record::List<reg::Element>&)> each =
        [&](const eventmodel::record::List<reg::Element>& elements) {
            if (!elements) return true;
            for (const auto& e : *elements) {
                if (!visit(e) || !each(e.Children)) return false;
            }
            return true;
        };
    if (!form.Steps) return;
    for (const auto& step : *form.Steps) {
        if (!each(step.Elements)) return;
    }
}

std::optional<reg::Field> getField(const reg::Registration& form, std::string_view name) {
    std::optional<reg::Field> found;
    iterateElements(form, [&](const reg::Element& e) {
        if (e.Type != "Field" || !e.Field || !gen::EqualName(e.Field->Name, name)) return true;
        found = *e.Field;
        return false;
    });
    return found;
}

errors::Result<website::TabRegistrationConfig> Command::GetTabRegistrationConfig(std::string_view site,
                                                                                 std::string_view tab) {
    auto w = Get(site);
    if (!w) return std::unexpected(w.error());
    if (w->Tabs) {
        for (const auto& t : *w->Tabs) {
            if (t && t->URLName == tab && t->Type == "registration") return getTabRegistrationConfig(*t);
        }
    }
    return std::unexpected(gen::Fail("tab not found", 400));
}

errors::Result<std::vector<website::RegConfig>> Command::GetRegConfigs(std::string_view site, std::string_view tab) {
    auto cfg = GetTabRegistrationConfig(orDefault(site), tab);
    if (!cfg) return std::unexpected(cfg.error());
    return cfg->RegistrationForms.value_or(std::vector<website::RegConfig>{});
}

errors::Result<std::vector<website::Registration>> Command::Registrations(std::string_view site, std::string_view tab) {
    auto regConfigs = GetRegConfigs(site, tab);
    if (!regConfigs) return std::unexpected(regConfigs.error());
    auto contests = qel_->Contests().Get(0);
    if (!contests) return std::unexpected(contests.error());
    auto fees = qel_->EntryFees().GetAll();
    if (!fees) return std::unexpected(fees.error());
    auto settings = qel_->Settings().Get({"EventCurrency", "EventDate", "EventTimeZone"});
    if (!settings) return std::unexpected(settings.error());
    const auto setting = [&](const char* name) {
        const auto it = settings->find(name);
        return it == settings->end() ? variant::Variant() : it->second;
    };
    const std::string currency = variant::ToString(setting("EventCurrency"));
    const DateTime eventDate = variant::ToDateTime(setting("EventDate"));
    const auto loaded = eventmodel::zone::Location::Load(variant::ToString(setting("EventTimeZone")));
    const eventmodel::zone::Location loc = loaded ? *loaded : eventmodel::zone::Location::Local();
    if (!registrations_) return std::unexpected(errors::New("registration forms not available"));

    std::vector<website::Registration> out;
    for (const website::RegConfig& rc : *regConfigs) {
        auto form = registrations_->GetForReg(rc.Form);
        if (!form) return std::unexpected(form.error());
        const reg::Registration& f = **form;
        if (!f.Enabled) continue;
        website::Registration r{.Name = f.Name,
                                .Title = f.Title,
                                .Key = f.Key,
                                .Type = f.Type,
                                .TestModeKey = f.TestModeKey,
                                .EnabledFrom = stamp(f.EnabledFrom),
                                .EnabledTo = stamp(f.EnabledTo),
                                .InfoText = rc.InfoText,
                                .ShowContests = rc.ShowContests,
                                .HideEntryFees = rc.HideEntryFees,
                                .ButtonText = rc.ButtonText,
                                .Contests = std::vector<website::RegistrationContest>{},
                                .IfLoggedIn = rc.IfLoggedIn};
        auto slots = slotsLeft(*qel_, f.Limit, f.Contest);
        if (!slots) return std::unexpected(slots.error());
        r.SlotsLeft = *slots;
        const auto contestField = getField(f, "Contest");
        for (const eventmodel::Contest& c : **contests) {
            if (c.Inactive || (f.Contest != 0 && f.Contest != c.ID)) continue;
            website::RegistrationContest rcon{.ID = c.ID,
                                              .Name = c.Name,
                                              .Sex = c.Sex,
                                              .AgeStart = c.AgeStart,
                                              .AgeEnd = c.AgeEnd,
                                              .EntryFees = std::vector<website::RegistrationContestEntryFee>{},
                                              .SlotsLeft = -1};
            const auto startTime =
                c.StartTime.ToDuration() + std::chrono::hours(24 * std::max<std::int64_t>(c.Day - 1, 0));
            DateTime start = eventDate.Add(startTime).WithTimezone(loc);
            if (!eventDate.IsZero()) {
                // Real time since day zero of the first day, as the timing counts the passings.
                const eventmodel::zone::CivilTime d = eventDate.Civil();
                const std::int64_t zero =
                    eventmodel::zone::DayZeroUnix(eventmodel::zone::DaysFromCivil(d.year, d.month, d.day), loc);
                start = DateTime(eventmodel::zone::Time::FromUnix(zero, 0, loc).Add(startTime), true);
            }
            rcon.Start = stamp(start);
            const reg::Value* choice = nullptr;
            if (contestField && contestField->Values) {
                for (const reg::Value& v : *contestField->Values) {
                    if (intValue(v.Value) == c.ID) {
                        choice = &v;
                        break;
                    }
                }
            }
            if (choice != nullptr) {
                if (!choice->Enabled) continue;
                rcon.EnabledFrom = stamp(choice->EnabledFrom);
                rcon.EnabledTo = stamp(choice->EnabledTo);
                auto left = slotsLeft(*qel_, choice->MaxCapacity, c.ID);
                if (!left) return std::unexpected(left.error());
                rcon.SlotsLeft = *left;
            }
            for (const eventmodel::EntryFee& fee : **fees) {
                if (fee.Contest != c.ID || !(fee.Field.empty() || fee.ShowAsBasicFee) || fee.IsMultiplicator ||
                    !fee.Multiplication.empty()) {
                    continue;
                }
                const auto regStart = fee.RegStart.In(loc), regEnd = fee.RegEnd.In(loc);
                rcon.EntryFees->push_back({.DateStart = fee.DateStart,
                                           .DateEnd = fee.DateEnd,
                                           .RegStart = stamp(regStart, !fee.RegStart.IsDefined() || regStart.IsZero()),
                                           .RegEnd = stamp(regEnd, !fee.RegEnd.IsDefined() || regEnd.IsZero()),
                                           .Fee = fee.Fee,
                                           .Currency = currency});
            }
            r.Contests->push_back(std::move(rcon));
        }
        out.push_back(std::move(r));
    }
    return out;
}

errors::Result<website::RegistrationConfig> Command::RegistrationConfig(std::string_view site, std::string_view tab) {
    site = orDefault(site);
    auto regs = Registrations(site, tab);
    if (!regs) return std::unexpected(regs.error());
    auto cfg = GetTabRegistrationConfig(site, tab);
    if (!cfg) return std::unexpected(cfg.error());
    website::RegistrationConfig out{.Registrations = std::move(*regs), .Login = std::move(cfg->RegistrationLogin)};
    if (out.Login.Enabled && (!out.Login.Fields || out.Login.Fields->size() < 2)) out.Login.Enabled = false;
    return out;
}

errors::Result<website::RegistrationLoginResponse> Command::RegistrationLogin(std::string_view site,
                                                                              std::string_view tab,
                                                                              const variant::VariantMap& values) {
    auto cfg = RegistrationConfig(site, tab);
    if (!cfg) return std::unexpected(cfg.error());
    if (!cfg->Login.Enabled) return std::unexpected(gen::Fail("login not enabled", 400));

    std::string filter;
    for (const website::RegLoginField& field : *cfg->Login.Fields) {
        const auto it = values.find(field.Name);
        const std::string value = it == values.end() ? std::string() : variant::ToString(it->second);
        // An empty value would match every participant whose field is empty.
        if (value.empty()) return std::unexpected(gen::Fail("no " + field.Name + " given", 400));
        std::string literal = lib::helpers::ExpressionString(value);
        if (gen::EqualName(field.Name, "password")) literal = "encryptPassword(" + literal + ")";
        if (!filter.empty()) filter += " AND ";
        filter += "[" + field.Name + "]=" + literal;
    }
    std::vector<std::string> fields{"ID", cfg->Login.LoginNameField};
    for (const auto& r : *cfg->Registrations)
        fields.push_back("ChangeLink(" + lib::helpers::ExpressionString(r.Name) + ")");

    auto rows = qel_->Data().Get(fields, filter, {}, {}, 0, 0, "", {});
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return std::unexpected(gen::Fail("login failed", 401));
    if (rows->size() > 1) return std::unexpected(gen::Fail("login invalid", 401));
    const auto& row = rows->front();
    const auto at = [&](std::size_t i) { return i < row.size() ? row[i] : variant::Variant(); };
    website::RegistrationLoginResponse out{.ID = variant::ToInt(at(0)),
                                           .ChangeKeys = std::map<std::string, std::string>{},
                                           .LoginName = variant::ToString(at(1))};
    for (std::size_t j = 0; j < cfg->Registrations->size(); ++j) {
        if (auto key = queryValue(variant::ToString(at(2 + j)), "changeKey"))
            (*out.ChangeKeys)[(*cfg->Registrations)[j].Name] = std::move(*key);
    }
    return out;
}

}  // namespace tavro::event::websites
