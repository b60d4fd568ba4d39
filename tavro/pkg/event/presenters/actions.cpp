// What the audience does at a presenter screen: chip checks, searches, the details of one
// participant, and the check that a picture belongs to the presenter.
#include <mutex>

#include "eventmodel/certificate/certificate.h"
#include "lib/helpers/jsontext.h"
#include "lib/helpers/text.h"
#include "tavro/pkg/event/certificates/certificates.h"
#include "tavro/pkg/event/lists/lists.h"
#include "tavro/pkg/event/presenters/presenters.h"

namespace tavro::event::presenters {

namespace {

namespace presenter = eventmodel::presenter;
using eventmodel::certificate::ElementType;

errors::Error wrongType(std::string_view what) {
    return errors::New("window is not of type " + std::string(what), errors::ErrNo{400});
}

// A whole decimal number with an optional sign.
bool isWholeNumber(std::string_view s) {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    if (s.empty()) return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// "(" filter ") AND " for a filter that is not empty.
std::string filterAnd(const std::string& filter) { return filter.empty() ? std::string() : "(" + filter + ") AND "; }

std::string lowerASCII(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return s;
}

bool equalFold(std::string_view a, std::string_view b) {
    return lowerASCII(std::string(a)) == lowerASCII(std::string(b));
}

bool isListWindow(const std::string& type) {
    return type == "list" || type == "chipcheck" || type == "lastreads" || type == "searchlist" ||
           type == "detailslist";
}

}  // namespace

errors::Result<std::vector<std::vector<eventmodel::variant::Variant>>> Handler::ChipCheck(
    std::int64_t screen, std::int64_t window, std::string_view value, bool fromScanner,
    const TranslationPtr& lang) const {
    auto w = getWindow(screen, window);
    if (!w) return std::unexpected(w.error());
    // Any window would hand out the built-in list's names and clubs for every bib or chip.
    if ((*w)->ItemType != "chipcheck") return std::unexpected(wrongType("chip check"));
    auto fields = getListFields(screen, window, lang);
    if (!fields) return std::unexpected(fields.error());
    auto filter = getFilter(screen, window, lang);
    if (!filter) return std::unexpected(filter.error());
    bool chipCode = false;
    if (fromScanner) {
        auto bibToBib = qel_->Settings().GetValue("ChipFileBibToBib");
        if (!bibToBib) return std::unexpected(bibToBib.error());
        const auto mode = eventmodel::variant::ToInt(*bibToBib);
        chipCode = mode == 1 || mode == 2;
    }
    std::string condition = filterAnd(*filter);
    if (chipCode || !isWholeNumber(value))
        condition += "hasChip(" + lib::helpers::ExpressionString(value) + ")";
    else
        condition += "[Bib]=" + std::string(value);
    return qel_->Data().Get(*fields, condition, {}, {}, 0, 0, "", {});
}

errors::Result<lists::ListJSONExtV2> Handler::Search(std::int64_t screen, std::int64_t window, std::string_view text,
                                                     const TranslationPtr& lang) const {
    auto w = getWindow(screen, window);
    if (!w) return std::unexpected(w.error());
    if ((*w)->ItemType != "searchlist") return std::unexpected(wrongType("search list"));
    auto l = lists_->Get((*w)->ItemName, nullptr);
    if (!l) return std::unexpected(l.error());
    std::string filter = "0=1";
    if (!text.empty() && l->Fields && !l->Fields->empty()) {
        std::vector<std::string> terms;
        auto windowFilter = getFilter(screen, window, lang);
        if (!windowFilter) return std::unexpected(windowFilter.error());
        if (!windowFilter->empty()) terms.push_back("(" + *windowFilter + ")");
        std::size_t from = 0;
        while (from <= text.size()) {
            const std::size_t to = std::min(text.find(' ', from), text.size());
            const std::string_view word = text.substr(from, to - from);
            from = to + 1;
            if (word.empty()) continue;
            const std::string quoted = lib::helpers::ExpressionString(word);
            std::string term;
            for (const auto& f : *l->Fields) {
                if (f.Expression.empty()) continue;
                term += (term.empty() ? "" : " OR ") + ("match([" + f.Expression + "];" + quoted + ")");
            }
            if (!term.empty()) terms.push_back("(" + term + ")");
        }
        filter.clear();
        for (const auto& t : terms) filter += (filter.empty() ? "" : " AND ") + t;
    }
    lists::ListArgs args{.list = std::move(*l),
                         .contests = (*w)->Contests.value_or(std::vector<std::int64_t>{}),
                         .filter = std::move(filter),
                         .lang = lang};
    return lists_->CreateListJSONExtV2(std::move(args), true);
}

errors::Result<lists::ListJSONExtV2> Handler::DetailsList(std::int64_t screen, std::int64_t window, std::int64_t pid,
                                                          const TranslationPtr& lang) const {
    auto w = getWindow(screen, window);
    if (!w) return std::unexpected(w.error());
    if ((*w)->ItemType != "detailslist") return std::unexpected(wrongType("details list"));
    auto l = lists_->Get((*w)->ItemName, nullptr);
    if (!l) return std::unexpected(l.error());
    auto filter = getFilter(screen, window, lang);
    if (!filter) return std::unexpected(filter.error());
    lists::ListArgs args{.list = std::move(*l),
                         .contests = (*w)->Contests.value_or(std::vector<std::int64_t>{}),
                         .filter = filterAnd(*filter) + "[ID]=" + std::to_string(pid),
                         .lang = lang};
    return lists_->CreateListJSONExtV2(std::move(args), false);
}

errors::Result<std::string> Handler::DetailsCertificate(std::int64_t screen, std::int64_t window, std::int64_t pid,
                                                        const TranslationPtr& lang) const {
    auto w = getWindow(screen, window);
    if (!w) return std::unexpected(w.error());
    if ((*w)->ItemType != "detailscertificate") return std::unexpected(wrongType("details certificate"));
    if (!certificates_) return std::unexpected(errors::New("certificates not available", errors::ErrNo{501}));
    // Only participants the window shows: else any pid would open every participant's certificate.
    auto filter = getFilter(screen, window, lang);
    if (!filter) return std::unexpected(filter.error());
    auto count = qel_->Data().Counter(filterAnd(*filter) + "[ID]=" + std::to_string(pid), {});
    if (!count) return std::unexpected(count.error());
    if (*count < 1) return std::unexpected(errors::New("record not found", errors::ErrNo{404}));
    const auto& p = *w->presenter;
    const std::string prefix = "/api/presenter/picture?eventid=" + eventID_ +
                               "&name=" + lib::helpers::QueryEscape(p.Name) +
                               "&key=" + lib::helpers::QueryEscape(p.Key) + "&picname=";
    return certificates_->CreateHTML((*w)->ItemName, "pid", pid, 0, lang, [prefix](const std::string& name) {
        return prefix + lib::helpers::QueryEscape(name);
    });
}

errors::Result<bool> Handler::HasPicture(std::string_view name, const TranslationPtr& lang) {
    if (name.empty()) return false;
    {
        std::shared_lock l(allowedPicturesMux_);
        if (allowedPictures_.contains(name)) return true;
    }
    auto found = searchPicture(name, lang);
    if (!found) return std::unexpected(found.error());
    if (*found) {
        std::unique_lock l(allowedPicturesMux_);
        allowedPictures_.emplace(name);
    }
    return *found;
}

errors::Result<bool> Handler::searchPicture(std::string_view name, const TranslationPtr& lang) const {
    const auto p = Config();
    if (!p->Screens) return false;
    // The cheap pass over the definition comes before any list or certificate.
    for (const auto& s : *p->Screens) {
        if (s.Disabled) continue;
        if (s.BackgroundImage == name) return true;
        if (s.Windows)
            for (const auto& w : *s.Windows)
                if (w.ItemType == "image" && w.ItemName == name) return true;
    }
    // As the list JSON writes it, in lower case.
    std::string escaped;
    lib::helpers::AddJSONStringToBuilder(escaped, name);
    escaped = lowerASCII(escaped.substr(1, escaped.size() - 2));
    const std::string closed = "[img:" + escaped + "]", piped = "[img:" + escaped + "|";
    for (const auto& s : *p->Screens) {
        if (s.Disabled || !s.Windows) continue;
        for (const auto& w : *s.Windows) {
            if (w.ItemType == "detailscertificate") {
                if (!certificates_) continue;
                auto cert = certificates_->Get(w.ItemName);
                if (!cert) {
                    if (errors::No(cert.error()) == 404) continue;
                    return std::unexpected(cert.error());
                }
                if (!cert->Elements) continue;
                for (const auto& e : *cert->Elements) {
                    if (e.Type == ElementType::kPictureFile && equalFold(e.Data, name)) return true;
                    if (e.Type != ElementType::kPictureField) continue;
                    auto rows = qel_->Data().Get({e.Data}, "", {}, {}, 0, 0, "", {});
                    if (!rows) return std::unexpected(rows.error());
                    for (const auto& row : *rows)
                        if (!row.empty() && equalFold(eventmodel::variant::ToString(row[0]), name)) return true;
                }
            } else if (isListWindow(w.ItemType) && !w.ItemName.empty()) {
                auto l = lists_->Get(w.ItemName, nullptr);
                if (!l) {
                    if (errors::No(l.error()) == 404) continue;
                    return std::unexpected(l.error());
                }
                const auto contests = w.Contests.value_or(std::vector<std::int64_t>{});
                auto selector = lists_->CreateSelectorValues(*l, "", contests, lang);
                if (!selector) return std::unexpected(selector.error());
                std::vector<std::string> values;
                for (const auto& c : selector->categories)
                    for (const auto& v : c.Values) values.push_back(v.Value);
                if (selector->categories.empty()) values.emplace_back();
                for (const auto& value : values) {
                    auto ext = lists_->CreateListJSONExtV2(
                        {.list = *l, .contests = contests, .selectorResult = value, .lang = lang}, false);
                    if (!ext) return std::unexpected(ext.error());
                    const std::string json = lowerASCII(lists::MarshalJSON(*ext));
                    if (json.find(closed) != std::string::npos || json.find(piped) != std::string::npos) return true;
                }
            }
        }
    }
    return false;
}

}  // namespace tavro::event::presenters
