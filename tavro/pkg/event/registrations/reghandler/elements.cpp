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
std::string fillPlaceholders(std::string_view label, std::int64_t firstLine, const std::vector<std::int64_t>& counters) {
    std::string lineText;
    appendInt(lineText, firstLine + 1);
    std::string withLine;
    withLine.reserve(label.size() + 4);
    for (std::size_t i = 0; i < label.size();) {
        if (label.compare(i, 3, "{n}") == 0) {
            withLine += lineText;
            i += 3;
        } else {
            withLine += label[i++];
        }
    }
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

}  // namespace

errors::Result<std::optional<Element>> createElement(const Handler& h, const eventmodel::registration::Element& s,
                                                     std::vector<std::int64_t> lines, std::int64_t contest,
                                                     const Element* parent,
                                                     const std::vector<std::int64_t>& counters,
                                                     const Translation* translation, const DateTime& now,
                                                     std::string_view url, std::string_view idPrefix, bool changeMode) {
    using R = errors::Result<std::optional<Element>>;
    if (!switchedOn(s, now)) return R(std::nullopt);
    const std::int64_t firstLine = lines.empty() ? 0 : lines.front();
    const std::string_view lang = translation ? std::string_view(translation->Name()) : std::string_view();

    std::optional<Element> out(std::in_place);
    Element& e = *out;
    std::string scratch;
    if (s.Label.find('{') != std::string::npos) {
        const std::string filled = fillPlaceholders(s.Label, firstLine, counters);
        e.Label = lib::helpers::TextView(filled, lang, scratch);
    } else {
        e.Label = lib::helpers::TextView(s.Label, lang, scratch);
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
    e.ClassName = s.ClassName.empty() ? "ZVReg_" + e.ID : s.ClassName;
    e.RecordIndexes = std::move(lines);
    e.source = &s;

    if (s.Field) {
        const bool field = s.Type == kTypeField || s.Type == kTypeFieldNonEditable;
        if (field || (s.Type == kTypeValue && e.Label.empty())) {
            auto built = createField(h, *s.Field, contest, parent, translation, now, url, changeMode);
            // The organiser finds the element that fails by its ID.
            if (!built) return std::unexpected(errors::WithFields(built.error(), {{"elementID", e.ID}}));
            if (e.Label.empty()) e.Label = std::move(built->defaultLabel);
            if (field) {
                if (e.Label == "-") e.Label.clear();
                e.Field = std::move(built->field);
            }
        }
    }
    if (s.Type == kTypeHTML) {
        auto html = zvshared::htmlsanitize::SanitizeUGCCached(e.Label, kCSSScope);
        if (!html) return std::unexpected(html.error());
        e.Label = std::move(*html);
    }
    if (s.Children && !s.Children->empty()) {
        std::string prefix;
        if (s.Type == eventmodel::registration::kElementComponent) {
            appendInt(prefix, s.ID);
            prefix += '_';
        }
        prefix += idPrefix;
        auto kids = createElements(h, e.RecordIndexes, s.Children, contest, &e, counters, translation, now, url, prefix,
                                   changeMode);
        if (!kids) return std::unexpected(kids.error());
        e.Children = std::move(*kids);
    }
    return out;
}

errors::Result<std::vector<Element>> createElements(const Handler& h, const std::vector<std::int64_t>& lines,
                                                    const Elements& stored, std::int64_t contest,
                                                    const Element* parent, const std::vector<std::int64_t>& counters,
                                                    const Translation* translation, const DateTime& now,
                                                    std::string_view url, std::string_view idPrefix, bool changeMode) {
    std::vector<Element> out;
    if (!stored || stored->empty() || lines.empty()) return out;
    const auto& list = *stored;
    out.reserve(list.size() * lines.size());
    std::vector<std::int64_t> made(list.size(), 0);  // instances so far, per stored element
    std::vector<std::int64_t> inner = counters;      // the enclosing counters and this instance's own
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
                auto e = createElement(h, s, std::move(instance), contest, parent, inner, translation, now, url,
                                       idPrefix, changeMode);
                if (!e) return std::unexpected(e.error());
                if (*e) out.push_back(std::move(**e));
            }
        }
        from = to;
    }
    return out;
}

}  // namespace tavro::event::registrations::reghandler::internal
