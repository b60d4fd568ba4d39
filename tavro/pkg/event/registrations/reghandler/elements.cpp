// The running elements of a page: instancing by Common over the lines, labels with their line and
// counter placeholders, IDs, classes, sanitised HTML and the fields of field elements.
#include <algorithm>
#include <charconv>

#include "lib/helpers/text.h"
#include "tavro/pkg/event/registrations/reghandler/internal/fields.h"
#include "tavro/pkg/event/registrations/reghandler/internal/steps.h"
#include "zvshared/htmlsanitize/htmlsanitize.h"

namespace tavro::event::registrations::reghandler::internal {

namespace {

void appendInt(std::string& out, std::int64_t v) {
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

bool switchedOn(const eventmodel::registration::Element& s, const DateTime& now) {
    if (!s.Enabled) return false;
    if (!s.EnabledFrom.IsZero() && s.EnabledFrom.After(now)) return false;
    if (!s.EnabledTo.IsZero() && s.EnabledTo.Before(now)) return false;
    return true;
}

// "{n}" becomes the first line plus 1; then "{m<i>}" the i-th counter counted from the innermost one.
// Placeholders beyond the counters stay as they are.
std::string fillPlaceholders(std::string_view label, std::int64_t firstLine,
                             const std::vector<std::int64_t>& counters) {
    std::string lineText;
    appendInt(lineText, firstLine + 1);
    std::string withLine;
    withLine.reserve(label.size() + 4);
    for (std::size_t i = 0; i < label.size();) {
        if (label[i] == '{' && label.compare(i, 3, "{n}") == 0) {
            withLine += lineText;
            i += 3;
        } else {
            withLine += label[i++];
        }
    }
    if (withLine.find("{m") == std::string::npos) return withLine;
    std::string out;
    out.reserve(withLine.size());
    const std::string_view in = withLine;
    for (std::size_t i = 0; i < in.size();) {
        if (in[i] == '{' && i + 1 < in.size() && in[i + 1] == 'm') {
            std::size_t j = i + 2;
            while (j < in.size() && in[j] >= '0' && in[j] <= '9') ++j;
            if (j > i + 2 && j < in.size() && in[j] == '}') {
                std::uint64_t n = 0;
                const auto [p, ec] = std::from_chars(in.data() + i + 2, in.data() + j, n);
                if (ec == std::errc{} && n >= 1 && n <= counters.size()) {
                    appendInt(out, counters[counters.size() - n]);
                    i = j + 1;
                    continue;
                }
            }
        }
        out += in[i++];
    }
    return out;
}

// The elements of the list for the lines into out, in display order.
errors::Error buildElements(FormBuild& b, const std::vector<std::int64_t>& lines, const Elements& stored,
                            const Element* parent, const std::vector<std::int64_t>& counters, std::string_view idPrefix,
                            std::vector<Element>& out) {
    if (!stored || stored->empty() || lines.empty()) return {};
    const auto& list = *stored;
    out.reserve(out.size() + list.size() * lines.size());
    std::vector<std::int64_t> made(list.size(), 0);  // instances so far, per stored element
    std::vector<std::int64_t> inner;                 // the enclosing counters and this instance's own
    inner.reserve(counters.size() + 1);
    inner = counters;
    inner.push_back(0);
    for (std::size_t from = 0; from < list.size();) {
        // A run of neighbours that are all shared (Common > 0) or all per line.
        const bool shared = list[from].Common > 0;
        std::size_t to = from + 1;
        while (to < list.size() && (list[to].Common > 0) == shared) ++to;
        for (std::size_t j = 0; j < lines.size(); ++j) {
            const std::int64_t line = lines[j];
            for (std::size_t k = from; k < to; ++k) {
                const auto& s = list[k];
                std::vector<std::int64_t> instance;
                if (s.Common == 0) {
                    instance.assign(1, line);
                } else if (s.Common > 0) {
                    if (line != 0) continue;
                    instance = lines;
                } else {
                    const std::uint64_t n = std::uint64_t{0} - static_cast<std::uint64_t>(s.Common);
                    if (static_cast<std::uint64_t>(line) % n != 0) continue;
                    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(n, lines.size() - j));
                    instance.assign(lines.begin() + static_cast<std::ptrdiff_t>(j),
                                    lines.begin() + static_cast<std::ptrdiff_t>(j + count));
                }
                inner.back() = ++made[k];
                if (!switchedOn(s, b.now)) continue;
                Element& e = out.emplace_back();
                if (auto err = createElement(b, s, std::move(instance), parent, inner, idPrefix, e)) return err;
            }
        }
        from = to;
    }
    return {};
}

}  // namespace

FormBuild::FormBuild(const Handler& handler, std::int64_t fixedContest, const Translation* tr, const DateTime& at,
                     std::string_view address, bool change)
    : h(handler),
      contest(fixedContest),
      translation(tr),
      lang(tr ? std::string_view(tr->Name()) : std::string_view()),
      now(at),
      url(address),
      changeMode(change) {}

std::string_view FormBuild::text(std::string_view upperKey) const {
    return translation ? translation->Lookup(upperKey) : std::string_view();
}

errors::Result<std::shared_ptr<const std::vector<eventmodel::CustomField>>> FormBuild::customFields() {
    if (!customFields_) {
        auto all = h.client->CustomFields().GetAll();
        if (!all) return std::unexpected(all.error());
        customFields_ = std::move(*all);
    }
    return *customFields_;
}

errors::Result<ContestList> FormBuild::contests() {
    if (!contests_) {
        auto all = h.client->Contests().Get(contest);
        if (!all) return std::unexpected(all.error());
        contests_ = std::move(*all);
    }
    return *contests_;
}

errors::Result<std::shared_ptr<const std::vector<eventmodel::AgeGroup>>> FormBuild::ageGroups() {
    if (!ageGroups_) {
        auto all = h.client->AgeGroups().GetAll();
        if (!all) return std::unexpected(all.error());
        ageGroups_ = std::make_shared<const std::vector<eventmodel::AgeGroup>>(std::move(*all));
    }
    return *ageGroups_;
}

errors::Result<bool> FormBuild::agenderDisabled() {
    if (!agenderDisabled_) {
        auto v = h.client->Settings().GetValue("PartAgenderDisabled");
        if (!v) return std::unexpected(v.error());
        agenderDisabled_ = v->toBool();
    }
    return *agenderDisabled_;
}

errors::Result<std::int64_t> FormBuild::defaultCountry() {
    if (!defaultCountry_) {
        auto c = internal::defaultCountry(h);
        if (!c) return std::unexpected(c.error());
        defaultCountry_ = *c;
    }
    return *defaultCountry_;
}

const BuiltField* FormBuild::builtBefore(const eventmodel::registration::Field* stored) const {
    const auto it = built_.find(stored);
    return it == built_.end() ? nullptr : &it->second;
}

void FormBuild::keep(const eventmodel::registration::Field* stored, const BuiltField& built) {
    built_.try_emplace(stored, built);
}

errors::Error createElement(FormBuild& b, const eventmodel::registration::Element& s, std::vector<std::int64_t> lines,
                            const Element* parent, const std::vector<std::int64_t>& counters, std::string_view idPrefix,
                            Element& e) {
    const std::int64_t firstLine = lines.empty() ? 0 : lines.front();
    std::string scratch;
    if (s.Label.find('{') != std::string::npos) {
        const std::string filled = fillPlaceholders(s.Label, firstLine, counters);
        e.Label = lib::helpers::TextView(filled, b.lang, scratch);
    } else {
        e.Label = lib::helpers::TextView(s.Label, b.lang, scratch);
    }
    e.ID.reserve(idPrefix.size() + 12);
    e.ID.append(idPrefix);
    appendInt(e.ID, s.ID);
    e.ID += '_';
    appendInt(e.ID, firstLine);
    e.Type = s.Type;
    e.Common = s.Common;
    if (s.Styles && !s.Styles->empty()) {
        e.Styles.reserve(s.Styles->size());
        for (const auto& st : *s.Styles) e.Styles.push_back({st.Attribute, st.Value});
    }
    if (s.ClassName.empty()) {
        e.ClassName.reserve(6 + e.ID.size());
        e.ClassName.append("ZVReg_").append(e.ID);
    } else {
        e.ClassName = s.ClassName;
    }
    e.RecordIndexes = std::move(lines);
    e.source = &s;

    if (s.Field) {
        const bool field = s.Type == kTypeField || s.Type == kTypeFieldNonEditable;
        if (field || (s.Type == kTypeValue && e.Label.empty())) {
            std::string defaultLabel;
            std::optional<Field> labelOnly;  // a value element takes only the label
            Field& f = field ? e.Field.emplace() : labelOnly.emplace();
            // The organiser finds the element that fails by its ID.
            if (auto err = createField(b, *s.Field, parent, f, defaultLabel)) {
                return errors::WithFields(err, {{"elementID", e.ID}});
            }
            if (e.Label.empty()) e.Label = std::move(defaultLabel);
            if (field && e.Label == "-") e.Label.clear();
        }
    }
    if (s.Type == kTypeHTML) {
        auto html = zvshared::htmlsanitize::SanitizeUGCCached(e.Label, kCSSScope);
        if (!html) return html.error();
        e.Label = std::move(*html);
    }
    if (s.Children && !s.Children->empty()) {
        std::string prefix;
        if (s.Type == eventmodel::registration::kElementComponent) {
            appendInt(prefix, s.ID);
            prefix += '_';
        }
        prefix += idPrefix;
        if (auto err = buildElements(b, e.RecordIndexes, s.Children, &e, counters, prefix, e.Children)) return err;
    }
    return {};
}

errors::Result<std::vector<Element>> createElements(const Handler& h, const std::vector<std::int64_t>& lines,
                                                    const Elements& stored, std::int64_t contest, const Element* parent,
                                                    const std::vector<std::int64_t>& counters,
                                                    const Translation* translation, const DateTime& now,
                                                    std::string_view url, std::string_view idPrefix, bool changeMode) {
    FormBuild b(h, contest, translation, now, url, changeMode);
    std::vector<Element> out;
    if (auto err = buildElements(b, lines, stored, parent, counters, idPrefix, out)) return std::unexpected(err);
    return out;
}

}  // namespace tavro::event::registrations::reghandler::internal
