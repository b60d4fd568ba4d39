// The text output of lists: values joined by a separator, one text line per list line.

#include "lib/helpers/text.h"
#include "tavro/pkg/event/lists/internal/dataformats.h"
#include "tavro/pkg/event/lists/internal/pageoutputs.h"
#include "tavro/pkg/event/lists/lists.h"

namespace tavro::event::lists {

namespace {

using eventmodel::list::Field;
using eventmodel::list::ShowAt;

// Appends the text in the user's language with every separator taken out.
void appendClean(std::string& out, std::string_view text, std::string_view lang, std::string_view sep,
                 std::string& scratch) {
    const std::string_view t = lib::helpers::TextView(text, lang, scratch);
    std::size_t from = 0;
    for (std::size_t at = t.find(sep); at != std::string_view::npos; at = t.find(sep, from)) {
        out.append(t.substr(from, at - from));
        from = at + sep.size();
    }
    out.append(t.substr(from));
}

}  // namespace

namespace internal {

std::string formatText(const List& l, const PageRows& rows, const FieldIndexes& x, std::string_view separator,
                       std::string_view layout, std::string_view lang) {
    static const std::vector<Field> noFields;
    const auto& fields = l.Fields ? *l.Fields : noFields;
    const std::vector<int> groupCols = internal::groupCols(l, x).cols;
    const int L = buildInfos(l).lines;
    std::string out, scratch, value;
    out.reserve(1024 + rows.size() * fields.size() * 16);

    // Appends the text line of the fields on the line; returns whether some text was not empty.
    const auto textLine = [&](int line, auto&& textOf) {
        bool first = true, any = false;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const Field& f = fields[i];
            if (f.Line != line || f.PreviewOnly) continue;
            if (!first) out.append(separator);
            first = false;
            for (std::int64_t k = 0; k < f.ColOffset; ++k) out.append(separator);
            const std::size_t before = out.size();
            appendClean(out, textOf(i), lang, separator, scratch);
            any = any || out.size() > before;
        }
        return any;
    };

    if (l.ColumnHeadsShow != ShowAt::kNever) {
        bool anyLabel2 = false;
        for (const auto& f : fields) anyLabel2 = anyLabel2 || (!f.Label2.empty() && !f.PreviewOnly);
        for (int pass = 0; pass < (anyLabel2 ? 2 : 1); ++pass) {
            for (int line = 1; line <= L; ++line) {
                const std::size_t start = out.size();
                const bool named = textLine(line, [&](std::size_t i) -> std::string_view {
                    return pass == 0 ? fields[i].Label : fields[i].Label2;
                });
                if (named)
                    out.append("\r\n");
                else
                    out.resize(start);
            }
        }
    }

    std::vector<Variant> kept;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto& row = rows[r];
        internal::groupChanges(kept, groupCols, row, [&](std::size_t, const Variant& v) {
            const std::string_view t = internal::valueText(v, layout, value);
            std::size_t from = 0;
            for (std::size_t sep = t.find("///"); sep != std::string_view::npos; sep = t.find("///", from)) {
                appendClean(out, t.substr(from, sep - from), lang, separator, scratch);
                from = sep + 3;
            }
            appendClean(out, t.substr(from), lang, separator, scratch);
            out.append("\r\n");
        });
        for (int line = 1; line <= L; ++line) {
            textLine(line, [&](std::size_t i) -> std::string_view {
                return x.fields[i] >= 0 ? internal::valueText(row[std::size_t(x.fields[i])], layout, value)
                                        : std::string_view();
            });
            if (r + 1 < rows.size() || line < L) out.append("\r\n");
        }
    }
    return out;
}

}  // namespace internal

errors::Result<std::string> Command::CreateListText(ListArgs args, std::string_view separator) const {
    // An empty separator would take nothing out of values and cannot join them.
    if (separator.empty()) return std::unexpected(errors::New("no separator given", errors::ErrNo{400}));
    auto d = GetListData(args, [&](const std::vector<std::string>& groups) {
        std::vector<std::string> exps = groups;
        if (args.list.Fields) {
            for (const auto& f : *args.list.Fields) exps.push_back(f.Expression);
        }
        return exps;
    });
    if (!d) return std::unexpected(d.error());
    auto texts = NewHeaderFooterText(qel_, eventID_, &args.list, d->contests, args.preSort, d->condition, d->selector,
                                     args.lang);
    if (!texts) return std::unexpected(texts.error());
    return internal::formatText(args.list, d->rows, fieldListIndex(args.list, d->requested), separator,
                                texts->DateLayout(), args.lang ? args.lang->Name() : std::string());
}

}  // namespace tavro::event::lists
