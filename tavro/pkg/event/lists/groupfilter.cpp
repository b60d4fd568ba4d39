#include <algorithm>
#include <memory>

#include <unicode/coll.h>
#include <unicode/locid.h>

#include "eventmodel/collate/collate.h"
#include "eventmodel/variant/variant.h"
#include "lib/helpers/text.h"
#include "tavro/pkg/event/lists/lists.h"

namespace tavro::event::lists {

namespace {

bool contains(const std::vector<std::string>& v, std::string_view s) { return std::ranges::find(v, s) != v.end(); }

// German order without regard to case, accents counting.
std::unique_ptr<icu::Collator> germanCollator() {
    UErrorCode st = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale("de"), st));
    if (U_FAILURE(st) || !c) return nullptr;
    c->setStrength(icu::Collator::SECONDARY);
    return c;
}

int collate(const icu::Collator* c, const std::string& a, const std::string& b) {
    if (!c) return a.compare(b);
    UErrorCode st = U_ZERO_ERROR;
    return c->compareUTF8(a, b, st);
}

}  // namespace

void GroupFilterValues::FromLegacyFormat(const List& l, std::string_view text) {
    if (text.find('\f') == std::string_view::npos || !l.Orders) return;
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto ff = text.find('\f', start);
        parts.push_back(text.substr(start, ff == std::string_view::npos ? std::string_view::npos : ff - start));
        if (ff == std::string_view::npos) break;
        start = ff + 1;
    }
    std::size_t next = 0;
    for (const auto& o : *l.Orders) {
        if (o.Grouping2 <= 0) continue;
        if (next >= parts.size()) break;
        const std::string_view part = parts[next++];
        if (eventmodel::collate::EqualFold(part, kIgnore)) {
            Ignores.push_back(o.Expression);
        } else if (!part.empty()) {
            if (!Filters) Filters.emplace();
            (*Filters)[o.Expression] = std::string(part);
        } else {
            ShowAll.push_back(o.Expression);
        }
    }
}

errors::Result<std::pair<std::string, std::vector<std::int64_t>>> GroupFilterValues::Apply(
    List& l, lib::qelbase::qelclient::QELClient& qel, std::string_view filter,
    std::vector<std::int64_t> contests) const {
    std::vector<std::string> conds;
    if (!filter.empty()) conds.emplace_back(filter);
    if (l.Orders) {
        auto& orders = *l.Orders;
        for (std::size_t i = 0; i < orders.size(); ++i) {
            const auto& o = orders[i];
            if (o.Grouping2 == 3 && contains(Ignores, o.Expression)) {
                orders[i].Ignore = true;
                for (std::size_t j = i; j-- > 0 && orders[j].Grouping2 <= 0;) orders[j].Ignore = true;
            }
            if (o.Grouping2 != 2 && o.Grouping2 != 3) continue;
            if (!Filters) continue;
            const auto it = Filters->find(o.Expression);
            if (it == Filters->end()) continue;
            if (eventmodel::collate::EqualFold(o.Expression, "CONTEST.NAME")) {
                auto found = getContestIDsByName(it->second, qel);
                if (!found) return std::unexpected(found.error());
                if (contests.empty()) {
                    contests = std::move(*found);
                } else {
                    std::erase_if(contests,
                                  [&](std::int64_t id) { return std::ranges::find(*found, id) == found->end(); });
                    if (contests.empty()) contests = {-99999};  // no contest has it: nothing listed
                }
                continue;
            }
            // The value is the reader's: quoted, so it can never end the constant and add conditions.
            const std::string value = lib::helpers::ExpressionString(it->second);
            if (o.Expression.starts_with('#'))
                conds.push_back("[" + o.Expression + "]=" + value);
            else if (o.Expression.find_first_of("[(") != std::string::npos)
                conds.push_back(o.Expression + "=" + value);
            else
                conds.push_back("[" + o.Expression + "]=" + value);
        }
    }
    std::string cond;
    for (const auto& c : conds) cond += (cond.empty() ? "" : " AND ") + c;
    return std::pair{std::move(cond), std::move(contests)};
}

errors::Result<std::vector<GroupFilter>> Command::createGroupFilters(const List& l, GroupFilterValues& values,
                                                                     std::string_view filter,
                                                                     const std::vector<std::int64_t>& contests,
                                                                     std::string_view selector,
                                                                     const TranslationPtr& lang) const {
    const auto text = [&](std::string_view key) { return lang ? std::string(lang->Lookup(key)) : std::string(); };
    GroupFilterValues v = values;
    std::vector<GroupFilter> gfs;
    std::vector<std::string> rowExps;
    const std::vector<eventmodel::list::Order> noOrders;
    const auto& orders = l.Orders ? *l.Orders : noOrders;
    std::int64_t level = -1;
    for (std::size_t i = 0; i < orders.size(); ++i) {
        const auto& o = orders[i];
        rowExps.push_back(o.Descending ? o.Expression + " DESC" : o.Expression);
        if (o.Grouping2 > 0) ++level;
        if (o.Grouping2 < 2) continue;
        GroupFilter gf{.Level = level,
                       .Label = o.GroupFilterLabel,
                       .grouping = o.Grouping2,
                       .groupFilterDefault = o.GroupFilterDefault,
                       .expression = o.Expression,
                       .orderIndex = i};
        auto& def = gf.groupFilterDefault;
        if ((def == 0 && gf.grouping != 2 && gf.grouping != 3) || (def == 2 && gf.grouping != 3)) def = 1;
        if (gf.grouping == 2 || gf.grouping == 3)
            gf.Values.push_back({"", "<" + text("MYZV_ZVPUBLISH_FILTERALL") + ">"});
        if (gf.grouping == 3) gf.Values.push_back({std::string(kIgnore), text("MAIN_GEN_IGNORE")});
        if (contains(v.Ignores, o.Expression))
            gf.Value = kIgnore;
        else if (v.Filters && v.Filters->contains(o.Expression))
            gf.Value = v.Filters->at(o.Expression);
        gfs.push_back(std::move(gf));
    }
    if (gfs.empty()) return gfs;
    rowExps.resize(gfs.back().orderIndex + 1);

    std::string cond = CompileFilter(l, filter);
    if (!contests.empty()) {
        std::string ids;
        for (const auto id : contests) ids += (ids.empty() ? "" : ";") + std::to_string(id);
        cond = (cond.empty() ? "" : "(" + cond + ") AND ") + "[Contest] IN \"" + ids + "\"";
    }
    const auto answer = qel_->Data().Transformation("", rowExps, cond, "", 0, false, selector);
    if (!answer) return std::unexpected(answer.error());
    const auto& cols = *answer;
    const auto firstValue = [&](std::size_t col) -> std::optional<std::string> {
        if (col < cols.size() && cols[col].size() > 1) return eventmodel::variant::ToString(cols[col][1]);
        return std::nullopt;
    };

    if ((!v.Filters || v.Filters->empty()) && v.Ignores.empty() && v.ShowAll.empty()) {
        v.Filters.emplace();
        for (auto& gf : gfs) {
            if (gf.groupFilterDefault == 1) {
                if (auto first = firstValue(gf.orderIndex)) {
                    gf.Value = *first;
                    (*v.Filters)[gf.expression] = *first;
                }
            } else if (gf.groupFilterDefault == 2) {
                gf.Value = kIgnore;
                v.Ignores.push_back(gf.expression);
            }
        }
    }

    struct Row {
        std::vector<std::string> vals;
        bool filtered = false;
    };
    std::vector<Row> rows(cols.empty() ? 0 : cols[0].size() - std::min<std::size_t>(cols[0].size(), 1));
    for (std::size_t r = 0; r < rows.size(); ++r) {
        rows[r].vals.resize(cols.size());
        for (std::size_t c = 0; c < cols.size(); ++c)
            if (r + 1 < cols[c].size()) rows[r].vals[c] = eventmodel::variant::ToString(cols[c][r + 1]);
    }
    const auto coll = germanCollator();
    const std::size_t ncols = std::min(rowExps.size(), cols.size());

    std::size_t start = 0;
    for (std::size_t f = 0; f < gfs.size(); ++f) {
        auto& gf = gfs[f];
        const std::size_t col = gf.orderIndex;
        std::vector<std::string> collected;
        while (true) {
            bool repeated = false;
            const std::string* prev = nullptr;
            for (const auto& row : rows) {
                if (row.filtered || col >= row.vals.size()) continue;
                const std::string& val = row.vals[col];
                const bool same = prev && eventmodel::collate::EqualFold(val, *prev);
                prev = &val;
                if (same || val.empty()) continue;
                if (contains(collected, val)) {  // not grouped by this column
                    repeated = true;
                    break;
                }
                collected.push_back(val);
            }
            if (!repeated) break;
            collected.clear();
            ++start;
            for (std::size_t p = start; p < col; ++p)
                if (orders[p].Grouping2 >= 2) {
                    start = p + 1;
                    break;
                }
            // Values equal to the collator count as equal in that column, so the order stays a strict one.
            std::ranges::stable_sort(rows, [&](const Row& a, const Row& b) {
                for (std::size_t c = start; c < ncols; ++c) {
                    if (a.vals[c] == b.vals[c]) continue;
                    int r = collate(coll.get(), a.vals[c], b.vals[c]);
                    if (r == 0) continue;
                    if (orders[c].Descending) r = -r;
                    return r < 0;
                }
                return false;
            });
            if (col < start) break;
        }
        for (auto& val : collected) gf.Values.push_back({val, val});

        if (std::ranges::none_of(gf.Values, [&](const ValueWithLabel& x) { return x.Value == gf.Value; })) {
            const auto first = gf.groupFilterDefault == 1 ? firstValue(col) : std::nullopt;
            if (first) {
                gf.Value = *first;
                if (!v.Filters) v.Filters.emplace();
                (*v.Filters)[gf.expression] = *first;
            } else {
                if (v.Filters) v.Filters->erase(gf.expression);
                if (gf.groupFilterDefault != 1) gf.Value.clear();
            }
        }
        if (v.Filters)
            if (const auto it = v.Filters->find(gf.expression); it != v.Filters->end())
                for (auto& row : rows)
                    if (col < row.vals.size() && row.vals[col] != it->second) row.filtered = true;
    }
    values = std::move(v);
    return gfs;
}

}  // namespace tavro::event::lists
