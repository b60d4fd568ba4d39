#include <charconv>

#include "eventmodel/datelayout/datelayout.h"
#include "lib/helpers/html.h"
#include "lib/helpers/text.h"
#include "lib/helpers/timetext.h"
#include "tavro/pkg/event/lists/internal/replaceexp.h"
#include "tavro/pkg/event/lists/lists.h"

namespace tavro::event::lists {

namespace {

constexpr std::string_view kEventName = "EventName";
constexpr std::string_view kEventDate = "EventDate";
constexpr std::string_view kEventDate2 = "EventDate2";
constexpr std::string_view kEventLocation = "EventLocation";
constexpr std::string_view kDateFormat = "SpecialDateformat";

char lowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether text holds needle (lower case) in any letter case.
bool containsFold(std::string_view text, std::string_view needle) {
    if (needle.size() > text.size()) return false;
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && lowerChar(text[i + k]) == needle[k]) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

void appendInt(std::string& out, std::int64_t n) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

void appendTwoDigits(std::string& out, std::int64_t n) {
    if (n < 10) out += '0';
    out += std::to_string(n);
}

}  // namespace

errors::Result<HeaderFooterText> NewHeaderFooterText(QELClientPtr qel, std::string eventID, const List* list,
                                                     std::vector<std::int64_t> contests, std::string preSort,
                                                     std::string addFilter, std::string selectorResult,
                                                     std::shared_ptr<const tavro::translator::Translation> lang) {
    HeaderFooterText h;
    auto values = qel->Settings().Get({std::string(kEventName), std::string(kEventDate), std::string(kEventDate2),
                                       std::string(kEventLocation), std::string(kDateFormat)});
    if (!values) return std::unexpected(values.error());
    h.qel_ = std::move(qel);
    h.eventID_ = std::move(eventID);
    if (list) h.list_ = *list;
    h.contests_ = std::move(contests);
    h.preSort_ = std::move(preSort);
    h.addFilter_ = std::move(addFilter);
    h.selectorResult_ = std::move(selectorResult);
    h.lang_ = std::move(lang);
    if (h.lang_) h.langCode_ = h.lang_->Name();
    for (auto& [name, value] : *values) h.settings_.emplace(name, std::move(value));
    // Printed on every page: made once.
    h.eventName_ = lib::helpers::Text(h.setting(kEventName), h.langCode_);
    h.eventLocation_ = lib::helpers::Text(h.setting(kEventLocation), h.langCode_);
    std::string format = h.setting(kDateFormat);
    if (format.empty() && h.lang_) format = h.lang_->GetItem("GEN_DATEFORMAT");
    if (format.empty()) format = "yyyy-mm-dd";
    h.dateFormat_ = lib::helpers::GetLayoutDateFormat(format);
    h.userDateFormat_ = std::move(format);
    return h;
}

std::string HeaderFooterText::setting(std::string_view name) const {
    const auto it = settings_.find(name);
    return it == settings_.end() ? std::string() : it->second.toString();
}

const eventmodel::Contest* HeaderFooterText::getContest() {
    if (contests_.size() != 1) return nullptr;
    if (!contest_) {
        contest_.emplace();
        // A failed read is not repeated for every page; the contest placeholders stay empty.
        if (auto got = qel_->Contests().Get(contests_.front()); got && (*got)->size() == 1) {
            contest_->emplace((*got)->front());
        }
    }
    return *contest_ ? &**contest_ : nullptr;
}

// Appends the value of the placeholder (lower case); false for a name that is none.
bool HeaderFooterText::placeholder(std::string_view n, std::string& out) {
    const auto date = [&](std::string_view name) {
        const auto it = settings_.find(name);
        return it == settings_.end() ? eventmodel::date::Date{} : it->second.toDate();
    };
    const auto serverTime = [&](bool withDate, bool withTime) {
        auto now = qel_->File().ServerTimeCached();
        if (!now) return;
        if (withDate) eventmodel::datelayout::AppendDate(out, dateFormat_, now->Year(), now->Month(), now->Day());
        if (withDate && withTime) out += ' ';
        if (withTime) {
            appendTwoDigits(out, now->Hour());
            out += ':';
            appendTwoDigits(out, now->Minute());
            out += ':';
            appendTwoDigits(out, now->Second());
        }
    };
    if (n == "page") return appendInt(out, page_), true;
    if (n == "pages") return appendInt(out, pages_), true;
    if (n == "records") return appendInt(out, records_), true;
    if (n == "eventname" || n == "event.name") return out += eventName_, true;
    if (n == "eventlocation" || n == "event.location") return out += eventLocation_, true;
    if (n == "eventid" || n == "event.id") return out += eventID_, true;
    if (n == "date") return serverTime(true, false), true;
    if (n == "time") return serverTime(false, true), true;
    if (n == "datetime") return serverTime(true, true), true;
    if (n == "listname") {
        if (!list_) return true;
        const std::string& name = list_->Name;
        const auto bar = name.find('|');
        out += bar == std::string::npos ? name : name.substr(0, bar) + " > " + name.substr(bar + 1);
        return true;
    }
    if (n == "eventdate1" || n == "event.date1") return out += date(kEventDate).Format(dateFormat_), true;
    if (n == "eventdate2" || n == "event.date2") return out += date(kEventDate2).Format(dateFormat_), true;
    if (n == "eventdate" || n == "event.date") {
        return out += lib::helpers::FormatDateRange(date(kEventDate), date(kEventDate2), dateFormat_), true;
    }
    if (n == "contestname" || n == "contest.name" || n == "contest.nameshort") {
        if (const auto* c = getContest())
            out += lib::helpers::Text(n == "contest.nameshort" ? c->NameShort : c->Name, langCode_);
        return true;
    }
    if (n == "conteststart" || n == "contest.start") {
        if (const auto* c = getContest()) {
            const std::int64_t seconds = c->StartTime.Raw() / eventmodel::decimal::Decimal::kUnit;
            appendTwoDigits(out, seconds / 3600 % 24);
            out += ':';
            appendTwoDigits(out, seconds / 60 % 60);
        }
        return true;
    }
    return false;
}

std::string HeaderFooterText::Create(std::string_view text, int page, int pages, int records) {
    return fill(text, page, pages, records, false);
}

std::string HeaderFooterText::CreateHTML(std::string_view text, int page, int pages, int records) {
    return fill(text, page, pages, records, true);
}

std::string HeaderFooterText::fill(std::string_view text, int page, int pages, int records, bool html) {
    if (text.empty()) return std::string();
    if (page == 0 && (containsFold(text, "[page]") || containsFold(text, "[pages]"))) return std::string();
    page_ = page;
    pages_ = pages;
    records_ = records;
    std::string out;
    out.reserve(text.size() + 16);
    std::string value;
    internal::replaceExp(text, out, [&](std::string_view name, std::string& to) {
        // No placeholder is longer than "contest.nameshort".
        char lowered[24];
        bool known = false;
        if (name.size() <= sizeof lowered) {
            for (std::size_t i = 0; i < name.size(); ++i) lowered[i] = lowerChar(name[i]);
            value.clear();
            known = placeholder(std::string_view(lowered, name.size()), html ? value : to);
        }
        if (!html) return known;
        // Values are data, not markup: a field of the event is evaluated alone so that only its
        // value is escaped and the author's tags around it stay.
        if (!known) value = evaluate("[" + std::string(name) + "]");
        lib::helpers::AppendHTMLEscaped(to, value);
        return true;
    });
    if (html || out.find('[') == std::string::npos || out.find(']') == std::string::npos) return out;
    return evaluate(out);
}

// The text still holds fields of the event's data: its value for the output's first record, else
// without a participant; kept for the object's life so every page asks once.
std::string HeaderFooterText::evaluate(const std::string& text) {
    if (const auto it = settings_.find(text); it != settings_.end())
        return it->second.toStringWithDateFormat(dateFormat_);
    const std::vector<std::string> field{"#" + text};
    lib::qelbase::qelclient::Data::ListOptions options;
    options.selectorResult = selectorResult_;
    std::string filter;
    std::vector<std::string> sort;
    std::string multiplier;
    if (list_) {
        filter = CompileFilter(*list_, addFilter_);
        sort = fieldListSort(*list_, preSort_);
        multiplier = list_->MultiplierField;
        for (const auto& o : *list_->Orders) {
            if (!o.Expression.empty() && o.Grouping2 > 0 && !o.Ignore) options.groups.push_back(o.Expression);
        }
    }
    auto rows = qel_->Data().Get(field, filter, contests_, sort, 1, 1, multiplier, options);
    if (rows && rows->size() == 1 && !rows->front().empty()) {
        const Variant v = rows->front().front();
        settings_.insert_or_assign(text, v);
        return v.toStringWithDateFormat(dateFormat_);
    }
    auto values = qel_->Data().Eval(field);
    if (!values || values->size() != 1) return text;
    settings_.insert_or_assign(text, values->front());
    return values->front().toStringWithDateFormat(dateFormat_);
}

}  // namespace tavro::event::lists
