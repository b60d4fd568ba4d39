// The stored records of the participants that a change form changes.
#include "tavro/pkg/event/registrations/reghandler/internal/steps.h"

namespace tavro::event::registrations::reghandler::internal {

namespace {

namespace reg = eventmodel::registration;

void collectFields(const record::List<reg::Element>& elements, std::vector<std::string>& out) {
    if (!elements) return;
    for (const auto& e : *elements) {
        if ((e.Type == "Field" || e.Type == "FieldNonEditable" || e.Type == "Value") && e.Field &&
            !e.Field->Name.empty()) {
            out.push_back(e.Field->Name);
        }
        collectFields(e.Children, out);
    }
}

// The text as a string of the expression language: in double quotes, each one inside doubled.
std::string expressionString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        out += c;
        if (c == '"') out += '"';
    }
    out += '"';
    return out;
}

}  // namespace

errors::Result<std::vector<VariantMap>> loadChangeData(const Handler& h, std::int64_t changeID, std::string_view lang) {
    if (changeID == 0) return std::vector<VariantMap>{};
    const Registration& conf = *h.form;
    std::vector<std::string> fields = {"ID", "Contest"};
    if (conf.Steps) {
        for (const auto& s : *conf.Steps) collectFields(s.Elements, fields);
    }
    auto data = h.client->Data();
    const std::string id = std::to_string(changeID);
    std::string filter;
    if (conf.Type == reg::kTypeChangeGroup && !conf.ChangeIdentityField.empty()) {
        auto identity = data.Get({conf.ChangeIdentityField}, "[ID]=" + id, {}, {}, 0, 0, "", {});
        if (!identity) return std::unexpected(identity.error());
        if (identity->empty() || identity->front().empty()) {
            return std::unexpected(errors::New("changeID unknown", errors::ErrNo{400}));
        }
        filter = "[" + conf.ChangeIdentityField + "]=" + expressionString(identity->front().front().toString());
    } else if (conf.Type == reg::kTypeChangeGroup) {
        filter = "[GroupID]=" + id;
    } else {
        filter = "[ID]=" + id;
    }
    if (!conf.ChangeIdentityFilter.empty()) filter += " AND (" + conf.ChangeIdentityFilter + ")";
    auto rows = data.GetMaps(fields, filter, {}, {}, 0, 0, "", {});
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) {
        if (!conf.ErrorMessages.ChangeNotAllowed.empty())
            return std::unexpected(customError(conf.ErrorMessages.ChangeNotAllowed, lang));
        return std::unexpected(errors::New("changeID unknown", errors::ErrNo{400}));
    }
    std::vector<VariantMap> out;
    out.reserve(rows->size());
    for (auto& row : *rows) out.emplace_back(std::make_move_iterator(row.begin()), std::make_move_iterator(row.end()));
    return out;
}

}  // namespace tavro::event::registrations::reghandler::internal
