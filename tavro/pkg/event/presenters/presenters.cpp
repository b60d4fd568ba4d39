#include "tavro/pkg/event/presenters/presenters.h"

#include <mutex>
#include <optional>

#include "eventmodel/contest.h"
#include "eventmodel/date/date.h"
#include "eventmodel/record/fields.h"
#include "eventmodel/record/reader.h"
#include "eventmodel/variant/variantmap_codec.h"
#include "lib/helpers/hash.h"
#include "lib/helpers/random.h"
#include "lib/helpers/text.h"
#include "tavro/pkg/event/lists/lists.h"
#include "tavro/pkg/event/statistics/statistics.h"

namespace tavro::event::presenters {

namespace presenter = eventmodel::presenter;
namespace record = eventmodel::record;
namespace variant = eventmodel::variant;
namespace zone = eventmodel::zone;
using eventmodel::decimal::Decimal;
using variant::Variant;

namespace {

// What a clock window shows.
struct Clock {
    Decimal Time{};  // the start time of the matching group
    std::int64_t FullDays = 0;
    std::string BeforeT0Option{};
};

// One contest of the event overview.
struct OverviewContest {
    std::int64_t ID = 0;
    Decimal StartTime{};
    std::string Name{};
    bool Inactive = false;
};

struct EventOverview {
    std::vector<OverviewContest> Contests{};
    std::vector<std::vector<Variant>> Data{};
};

const record::Table& JSONTable(const Clock*) {
    using T = Clock;
    static constexpr record::Field kFields[] = {record::F<&T::Time>("Time"), record::F<&T::FullDays>("FullDays"),
                                                record::F<&T::BeforeT0Option>("BeforeT0Option")};
    static constexpr record::Table kTable{"Clock", kFields};
    return kTable;
}

const record::Table& JSONTable(const OverviewContest*) {
    using T = OverviewContest;
    static constexpr record::Field kFields[] = {record::F<&T::ID>("ID"), record::F<&T::StartTime>("StartTime"),
                                                record::F<&T::Name>("Name"), record::F<&T::Inactive>("Inactive")};
    static constexpr record::Table kTable{"Contest", kFields};
    return kTable;
}

const record::Table& JSONTable(const EventOverview*) {
    using T = EventOverview;
    static constexpr record::Field kFields[] = {record::F<&T::Contests>("Contests"), record::F<&T::Data>("Data")};
    static constexpr record::Table kTable{"EventOverview", kFields};
    return kTable;
}

}  // namespace

const record::Table& JSONTable(const presenters::Config*) {
    using T = presenters::Config;
    static constexpr record::Field kFields[] = {record::Embed<T, Presenter>(), record::F<&T::GlobalCSS>("GlobalCSS")};
    static constexpr record::Table kTable{"Config", kFields};
    return kTable;
}

namespace {

errors::Error fail(std::string text, std::int64_t code) { return errors::New(std::move(text), errors::ErrNo{code}); }

errors::Result<std::string> newKey() {
    return lib::helpers::RandomStringWithCharset(kKeyLength, lib::helpers::kAlphaNumeric);
}

gen::Codec<Presenter> codec(QELClientPtr qel) {
    return {
        .encode = [](Presenter& p) -> errors::Result<std::string> { return record::ToJSON(p); },
        .decode = [qel](std::string_view text, std::string_view) -> errors::Result<Presenter> {
            auto p = record::FromJSON<Presenter>(text);
            if (!p) return std::unexpected(errors::Wrap(std::move(p.error())));
            auto loc = gen::EventZone(*qel);
            if (!loc) return std::unexpected(loc.error());
            p->EnabledFrom = p->EnabledFrom.WithTimezone(*loc);
            p->EnabledTo = p->EnabledTo.WithTimezone(*loc);
            return p;
        },
        .name = [](Presenter& p) -> std::string& { return p.Name; },
        .make = [](std::string_view name) { return Presenter{.Name = std::string(name)}; },
        .renew = [](Presenter& p) -> errors::Error {
            auto key = newKey();
            if (!key) return key.error();
            p.Key = std::move(*key);
            return {};
        },
    };
}

bool isNotFound(const errors::Error& err) { return errors::No(err) == 404; }

// The plain text of a group time's ID: a number as written, a text without its quotes.
std::string plainID(const record::RawJSON& id) {
    record::Reader in(id.text);
    std::string s;
    if (in.Peek() == '"' && in.ReadString(s)) return s;
    return id.text;
}

WindowContent tagged(std::string json) { return {.JSON = std::move(json), .useETag = true}; }

}  // namespace

// ---- handler ----

Handler::Handler(std::shared_ptr<const Presenter> config, QELClientPtr qel, std::shared_ptr<lists::Command> lists,
                 std::shared_ptr<statistics::Command> statistics, std::string eventID,
                 std::shared_ptr<certificates::Command> certificates)
    : qel_(std::move(qel)),
      lists_(std::move(lists)),
      statistics_(std::move(statistics)),
      certificates_(std::move(certificates)),
      eventID_(std::move(eventID)),
      config_(std::move(config)) {
    serverTime = [q = qel_.get()] { return q->File().ServerTimeCached(); };
}

std::shared_ptr<const Presenter> Handler::Config() const {
    std::shared_lock l(configMux_);
    return config_;
}

void Handler::updateConfig(std::shared_ptr<const Presenter> config) {
    std::unique_lock l(configMux_);
    config_ = std::move(config);
}

errors::Result<presenters::Config> Handler::ConfigWithGlobalSettings() const {
    auto css = qel_->Settings().GetValue("PresenterGlobalCSS");
    if (!css) return std::unexpected(css.error());
    presenters::Config out;
    static_cast<Presenter&>(out) = *Config();
    out.GlobalCSS = variant::ToString(*css);
    return out;
}

errors::Result<WindowRef> Handler::getWindow(std::int64_t screen, std::int64_t window) const {
    WindowRef ref{.presenter = Config()};
    const auto& screens = ref.presenter->Screens;
    if (!screens || screen < 0 || screen >= static_cast<std::int64_t>(screens->size())) {
        return std::unexpected(fail("screenIndex invalid", 400));
    }
    const presenter::Screen& s = (*screens)[static_cast<std::size_t>(screen)];
    if (s.Disabled) return std::unexpected(fail("screen is disabled", 400));
    if (!s.Windows || window < 0 || window >= static_cast<std::int64_t>(s.Windows->size())) {
        return std::unexpected(fail("windowIndex invalid", 400));
    }
    ref.window = &(*s.Windows)[static_cast<std::size_t>(window)];
    return ref;
}

errors::Result<std::string> Handler::getFilter(std::int64_t screen, std::int64_t window,
                                               const TranslationPtr& lang) const {
    auto w = getWindow(screen, window);
    if (!w) return std::unexpected(w.error());
    std::string filter = (*w)->Filter;
    if ((*w)->Contests && !(*w)->Contests->empty()) {
        if (!filter.empty()) filter = "(" + filter + ") AND ";
        std::string ids;
        for (const auto id : *(*w)->Contests) ids += (ids.empty() ? "" : ",") + std::to_string(id);
        filter += "inRange([CONTEST];" + lib::helpers::ExpressionString(ids) + ")";
    }
    if ((*w)->ItemType == "list") {
        auto l = lists_->Get((*w)->ItemName, lang);
        if (!l) return std::unexpected(l.error());
        return lists::CompileFilter(*l, filter);
    }
    return filter;
}

errors::Result<std::vector<std::string>> Handler::getListFields(std::int64_t screen, std::int64_t window,
                                                                const TranslationPtr& lang) const {
    auto w = getWindow(screen, window);
    if (!w) return std::unexpected(w.error());
    if ((*w)->ItemType == "list") return std::vector<std::string>{};
    std::optional<eventmodel::list::List> list;
    if (!(*w)->ItemName.empty()) {
        auto l = lists_->Get((*w)->ItemName, nullptr);
        if (l)
            list = std::move(*l);
        else if (!isNotFound(l.error()))
            return std::unexpected(l.error());
    }
    if (!list) list = getDefaultLastReadsList(lang, (*w)->ItemType == "chipcheck");
    std::vector<std::string> out{"ID"};
    if (list->Fields)
        for (const auto& f : *list->Fields) out.push_back(f.Expression);
    if (!list->LineDynamicFormat.empty()) out.push_back(list->LineDynamicFormat);
    if (list->Fields)
        for (const auto& f : *list->Fields)
            if (!f.DynamicFormat.empty()) out.push_back(f.DynamicFormat);
    return out;
}

eventmodel::list::List Handler::getDefaultLastReadsList(const TranslationPtr& lang, bool chipCheck) {
    const auto text = [&](std::string_view key) { return lang ? lang->GetItem(key) : std::string(); };
    const std::string sex = "translate([Sex];" + lib::helpers::ExpressionString(text("GEN_SEX_FEMALE")) + ";" +
                            lib::helpers::ExpressionString(text("GEN_SEX_MALE")) + ")";
    // Headed with the column labels of the lists ("Last name", "Nachname"): the field-name keys
    // (GEN_FIELDS_*) hold expression names ("LastName") and have no text in most languages.
    std::vector<std::pair<std::string, std::string_view>> columns;
    if (!chipCheck) columns.emplace_back("RANK1.p", "YVK_LIST_FIELD_RANK1");
    columns.insert(columns.end(), {{"Bib", "YVK_LIST_FIELD_BIB"},
                                   {"LastName", "GEN_LABELS_LASTNAME"},
                                   {"FirstName", "GEN_LABELS_FIRSTNAME"},
                                   {"Year", "YVK_LIST_FIELD_YEAR"},
                                   {sex, "YVK_LIST_FIELD_SEX"},
                                   {"Club", "YVK_LIST_FIELD_CLUB"}});
    if (!chipCheck) columns.emplace_back("InsertTimeText", "YVK_LIST_FIELD_TIMETEXT1");
    eventmodel::list::List l;
    l.ColumnHeadsFontBold = true;
    l.LineSpacing = eventmodel::decimal::FromInt(1);
    l.Fields = std::vector<eventmodel::list::Field>{};
    for (auto& [expression, key] : columns) {
        l.Fields->push_back({.Expression = std::move(expression), .Label = text(key), .Alignment = 1, .Line = 1});
    }
    return l;
}

errors::Result<SharedContent> Handler::Window(std::int64_t screen, std::int64_t window, std::string_view groupFilter,
                                              std::string_view selector, const TranslationPtr& lang) {
    const std::string key = "window_" + std::to_string(screen) + "_" + std::to_string(window) + "_" +
                            std::string(groupFilter) + "_" + std::string(selector) + "_" +
                            (lang ? lang->Name() : std::string());
    return loaders_.Load(key, [&]() -> errors::Result<SharedContent> {
        auto content = this->window(screen, window, groupFilter, selector, lang);
        if (!content) return std::unexpected(content.error());
        return std::make_shared<const WindowContent>(std::move(*content));
    });
}

errors::Result<WindowContent> Handler::window(std::int64_t screen, std::int64_t window, std::string_view groupFilter,
                                              std::string_view selector, const TranslationPtr& lang) const {
    auto ref = getWindow(screen, window);
    if (!ref) return std::unexpected(ref.error());
    const presenter::Window& w = **ref;
    const std::string& type = w.ItemType;
    if (type == "html" || type == "image" || type == "qrcode") {
        std::string json;
        record::AppendJSONString(json, w.ItemName);
        return tagged(std::move(json));
    }
    if (type == "countdown") return tagged(w.Details ? w.Details->MarshalJSON() : "null");
    if (type == "clock") return clock(w);
    if (type == "list") {
        auto l = lists_->Get(w.ItemName, nullptr);
        if (!l) return std::unexpected(l.error());
        const bool computerTime = lists::HasField(*l, "ComputerTime");
        lists::ListArgs args{.list = std::move(*l),
                             .contests = w.Contests.value_or(std::vector<std::int64_t>{}),
                             .filter = w.Filter,
                             .selectorResult = std::string(selector),
                             .lang = lang};
        if (!groupFilter.empty()) args.groupFilters.FromLegacyFormat(args.list, groupFilter);
        auto ext = lists_->CreateListJSONExtV2(std::move(args), true);
        if (!ext) return std::unexpected(ext.error());
        return WindowContent{.JSON = lists::MarshalJSON(*ext), .useETag = !computerTime};
    }
    if (type == "statistics") {
        if (!statistics_) return std::unexpected(fail("statistics not available", 501));
        auto def = statistics_->Get(w.ItemName);
        if (!def) return std::unexpected(def.error());
        auto ext = statistics_->CreateJSONExt(*def, w.Contests.value_or(std::vector<std::int64_t>{}), w.Filter, lang);
        if (!ext) return std::unexpected(ext.error());
        return tagged(statistics::MarshalJSON(*ext));
    }
    if (type == "chipcheck" || type == "lastreads" || type == "searchlist" || type == "detailslist") {
        return listDefinition(w, screen, window, lang);
    }
    if (type == "eventoverview") return eventOverview(screen, window, lang);
    return std::unexpected(fail("unknown item type " + type, 422));
}

errors::Result<WindowContent> Handler::listDefinition(const presenter::Window& w, std::int64_t screen,
                                                      std::int64_t window, const TranslationPtr& lang) const {
    if (!w.ItemName.empty()) {
        auto l = lists_->Get(w.ItemName, nullptr);
        if (l) {
            auto filter = getFilter(screen, window, lang);
            if (!filter) return std::unexpected(filter.error());
            if (auto err = lists_->ReplaceHeaderFooterFields(*l, 0, {}, "", *filter, "", lang))
                return std::unexpected(err);
            return tagged(record::ToJSON(*l));
        }
        if (!isNotFound(l.error())) return std::unexpected(l.error());
    }
    return tagged(record::ToJSON(getDefaultLastReadsList(lang, w.ItemType == "chipcheck")));
}

errors::Result<WindowContent> Handler::clock(const presenter::Window& w) const {
    Clock c;
    if (w.Details) {
        if (const auto it = w.Details->find("ClockBeforeT0"); it != w.Details->end())
            c.BeforeT0Option = variant::ToString(it->second);
    }
    auto starts = qel_->GroupTimes().Get("starttimes", true);
    if (!starts) return std::unexpected(starts.error());
    const eventmodel::GroupTime* group = nullptr;
    if (starts->Items) {
        for (const auto& g : *starts->Items) {
            if (plainID(g.ID) == w.ItemName) {
                group = &g;
                break;
            }
        }
    }
    if (group) {
        c.Time = group->Time;
        auto settings = qel_->Settings().Get({"EventDate", "TMStartDate"});
        if (!settings) return std::unexpected(settings.error());
        auto now = serverTime();
        if (!now) return std::unexpected(now.error());
        const auto value = [&](const char* name) {
            const auto it = settings->find(name);
            return it == settings->end() ? Variant{} : it->second;
        };
        const Variant start = value("TMStartDate");
        std::optional<eventmodel::date::Date> day;
        if (variant::IsString(start) || variant::IsEmpty(start)) {
            const std::string text = variant::ToString(start);
            if (record::EqualFoldASCII(text, "eventdate"))
                day = variant::ToDate(value("EventDate"));
            else if (!text.empty())
                day = variant::ToDate(start);
        } else {
            day = variant::ToDate(start);
        }
        if (day) {
            // Whole days between the two calendar dates, so a change of clock time in between counts
            // no part of a day.
            const auto today = now->Civil();
            c.FullDays = zone::DaysFromCivil(today.year, today.month, today.day) -
                         zone::DaysFromCivil(day->Year(), day->Month(), day->Day());
        }
    }
    return tagged(record::ToJSON(c));
}

errors::Result<WindowContent> Handler::eventOverview(std::int64_t screen, std::int64_t window,
                                                     const TranslationPtr& lang) const {
    auto filter = getFilter(screen, window, lang);
    if (!filter) return std::unexpected(filter.error());
    auto table = qel_->Statistic().LoadStatistics("iif([Finished];3;iif([Started];2;1))", "Contest,Sex", *filter, "", 1,
                                                  false, false);
    if (!table) return std::unexpected(table.error());
    auto contests = qel_->Contests().Get(0);
    if (!contests) return std::unexpected(contests.error());
    EventOverview o{.Data = std::move(*table)};
    for (const auto& c : **contests)
        o.Contests.push_back({.ID = c.ID, .StartTime = c.StartTime, .Name = c.Name, .Inactive = c.Inactive});
    return tagged(record::ToJSON(o));
}

// ---- command ----

Command::Command(QELClientPtr qel, std::shared_ptr<lists::Command> lists,
                 std::shared_ptr<statistics::Command> statistics, std::string eventID, NowFunc now,
                 std::shared_ptr<certificates::Command> certificates)
    : Named(qel, gen::kPresenter, codec(qel)),
      qel_(qel),
      lists_(std::move(lists)),
      statistics_(std::move(statistics)),
      certificates_(std::move(certificates)),
      eventID_(std::move(eventID)),
      now_(now ? std::move(now) : NowFunc([] { return zone::Time::Now(); })) {}

Command::Command() : Command(nullptr, nullptr, nullptr, "") {}

Command::~Command() = default;

errors::Result<std::shared_ptr<Handler>> Command::GetHandler(std::string_view name, std::string_view key) {
    auto p = Get(name);
    if (!p) return std::unexpected(p.error());
    if (!lib::helpers::EqualConstantTime(p->Key, key)) return std::unexpected(fail("key invalid", 403));
    if (!p->Enabled) return std::unexpected(fail("presenter not enabled", 404));
    const presenter::DateTime now(now_(), true);
    if (!p->EnabledFrom.IsZero() && p->EnabledFrom.After(now))
        return std::unexpected(fail("presenter not yet enabled", 404));
    if (!p->EnabledTo.IsZero() && p->EnabledTo.Before(now))
        return std::unexpected(fail("presenter not available anymore", 404));
    auto config = std::make_shared<const Presenter>(std::move(*p));
    {
        std::shared_lock l(handlersMux_);
        if (const auto it = handlers_.find(name); it != handlers_.end()) {
            it->second->updateConfig(std::move(config));
            return it->second;
        }
    }
    std::unique_lock l(handlersMux_);
    if (const auto it = handlers_.find(name); it != handlers_.end()) {
        it->second->updateConfig(std::move(config));
        return it->second;
    }
    auto h = std::make_shared<Handler>(std::move(config), qel_, lists_, statistics_, eventID_, certificates_);
    handlers_.emplace(std::string(name), h);
    return h;
}

errors::Result<Presenter> NewPresenter(std::string_view name) {
    auto key = newKey();
    if (!key) return std::unexpected(key.error());
    return Presenter{
        .Name = std::string(name),
        .Key = std::move(*key),
        .Title = std::string(name),
        .EnabledFrom = presenter::DateTime(zone::Time::FromCivil({1900, 1, 1, 0, 0, 0, 0}), false),
        .EnabledTo = presenter::DateTime(zone::Time::FromCivil({2100, 12, 31, 23, 59, 59, 0}), false),
    };
}

}  // namespace tavro::event::presenters
