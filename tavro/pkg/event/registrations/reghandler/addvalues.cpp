// The values a form writes into the participant records beside the visitor's input: fixed texts, the
// page address and its parameters, the language, login values, the group size, expressions and next
// free numbers, each optionally filtered per line.
#include <algorithm>

#include "lib/helpers/httpparams.h"
#include "tavro/pkg/event/registrations/reghandler/internal/steps.h"

namespace tavro::event::registrations::reghandler::internal {

namespace variant = eventmodel::variant;
using eventmodel::registration::AdditionalValue;

namespace {

bool evaluatedByServer(const AdditionalValue& d) {
    return d.Source == "Expression" || d.Source == "MaxP1" || d.Source == "MaxP1Contest";
}

// The expression of a source the event server computes; empty for the others.
std::string ownExpression(const AdditionalValue& d) {
    const std::string& f = d.Value.empty() ? d.FieldName : d.Value;
    if (d.Source == "Expression") return d.Value;
    if (d.Source == "MaxP1") return "val(DMax(\"[" + f + "]\"))+1";
    if (d.Source == "MaxP1Contest") return "val(DMax(\"[" + f + "]\"; \"[Contest]=\" & [Contest]))+1";
    return {};
}

errors::Error unknownSource(const AdditionalValue& d) {
    return errors::New("unknown additional value source " + d.Source, errors::ErrNo{422});
}

// The first value of the parameter in the address; none when the address does not parse.
std::optional<std::string> urlParam(std::string_view url, std::string_view name) {
    if (std::ranges::any_of(url,
                            [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' '; })) {
        return std::nullopt;
    }
    std::string_view query;
    if (auto q = url.find('?'); q != std::string_view::npos) query = url.substr(q + 1);
    if (auto h = query.find('#'); h != std::string_view::npos) query = query.substr(0, h);
    lib::helpers::HTTPParams params;
    params.Parse(query, false);
    return params.GetString(name);
}

// Writes the value of a source the web server computes; false when nothing is to be written.
errors::Result<bool> localValue(const Handler& h, Response& resp, const AdditionalValue& d, std::string_view url,
                                const eventmodel::website::RegistrationLoginResponse* login, std::int64_t lines,
                                VariantMap& out) {
    const std::string& type = h.form->Type;
    if (d.Source == "Value") {
        out.insert_or_assign(d.FieldName, variant::RString(d.Value));
    } else if (d.Source == "URL") {
        out.insert_or_assign(d.FieldName, variant::RString(std::string(url)));
    } else if (d.Source == "URLParam") {
        auto v = urlParam(url, d.Value);
        if (!v) return false;
        out.insert_or_assign(d.FieldName, variant::RString(std::move(*v)));
    } else if (d.Source == "Language") {
        out.insert_or_assign(d.FieldName, variant::RString(resp.language));
    } else if (d.Source == "LoginValue") {
        auto v = getLoginValue(h, d.FieldName, login);
        if (!v) return std::unexpected(v.error());
        out.insert_or_assign(d.FieldName, std::move(*v));
    } else if (d.Source == "RegistrationName") {
        out.insert_or_assign(d.FieldName, variant::RString(h.form->Name));
    } else if (d.Source == "GroupRegCount") {
        const bool group =
            type == eventmodel::registration::kTypeGroup || type == eventmodel::registration::kTypeChangeGroup;
        out.insert_or_assign(d.FieldName, variant::RInt(group ? lines : 0));
    } else {
        return std::unexpected(unknownSource(d));
    }
    return true;
}

Variant resultOf(const eventmodel::RegistrationRequestResponseRecord& r, const std::string& expression) {
    if (!r.Expressions) return {};
    auto it = r.Expressions->find(expression);
    return it == r.Expressions->end() ? Variant{} : it->second;
}

}  // namespace

errors::Error addAdditionalValues(const Handler& h, Response& resp, const std::vector<std::int64_t>&,
                                  std::string_view url, const Translation* translation,
                                  const eventmodel::website::RegistrationLoginResponse* login) {
    const Registration& conf = *h.form;
    static const std::vector<AdditionalValue> kNone;
    const auto& defs = conf.AdditionalValues ? *conf.AdditionalValues : kNone;
    if (defs.empty() && conf.Contest == 0) return {};
    auto records = resp.getRecords(translation);
    const auto n = static_cast<std::int64_t>(records.size());
    auto addContest = [&](VariantMap& m) {
        if (conf.Contest != 0) m.insert_or_assign("Contest", variant::RInt(conf.Contest));
    };
    const bool server = std::ranges::any_of(defs, [](const AdditionalValue& d) {
        return evaluatedByServer(d) || !d.Filter.empty() || !d.FilterInitial.empty();
    });

    std::vector<VariantMap> out;
    if (!server) {
        out.resize(records.size());
        for (auto& m : out) {
            for (const auto& d : defs) {
                auto ok = localValue(h, resp, d, url, login, n, m);
                if (!ok) return ok.error();
            }
            addContest(m);
        }
        resp.addValues = std::move(out);
        return {};
    }

    // Filters on the participants as they are stored, before the change.
    std::vector<eventmodel::RegistrationRequestResponseRecord> initial;
    if (!resp.changeData.empty() && std::ranges::any_of(defs, [](const auto& d) { return !d.FilterInitial.empty(); })) {
        std::vector<std::string> exprs;
        for (const auto& d : defs) {
            if (!d.FilterInitial.empty()) exprs.push_back(d.FilterInitial);
        }
        std::vector<eventmodel::RegistrationRequestRecord> sent;
        for (std::size_t i = 0; i < resp.changeData.size(); ++i) {
            sent.push_back({.PID = linePID(resp, i), .Record = std::nullopt, .Expressions = exprs});
        }
        auto answer = h.client->Registration().Request(resp.RegID, "", "", "", sent, false);
        if (!answer) return answer.error();
        if (answer->Records) initial = std::move(*answer->Records);
    }

    std::vector<eventmodel::RegistrationRequestRecord> sent;
    sent.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        eventmodel::RegistrationRequestRecord r{.PID = linePID(resp, i), .Record = std::move(records[i])};
        addContest(*r.Record);
        std::vector<std::string> exprs;
        for (const auto& d : defs) {
            if (evaluatedByServer(d)) {
                exprs.push_back(ownExpression(d));
            } else if (d.Source != "Value" && d.Source != "URL" && d.Source != "URLParam" && d.Source != "Language" &&
                       d.Source != "LoginValue" && d.Source != "RegistrationName" && d.Source != "GroupRegCount") {
                return unknownSource(d);
            }
            if (!d.Filter.empty()) exprs.push_back(d.Filter);
        }
        if (!exprs.empty()) r.Expressions = std::move(exprs);
        sent.push_back(std::move(r));
    }
    auto answer = h.client->Registration().Request(resp.RegID, "", "", "", sent, false);
    if (!answer) return answer.error();
    const auto& got = answer->Records ? *answer->Records : std::vector<eventmodel::RegistrationRequestResponseRecord>{};
    out.resize(got.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        VariantMap& m = out[k];
        for (const auto& d : defs) {
            if (!d.Filter.empty() && !resultOf(got[k], d.Filter).toBool()) continue;
            if (!d.FilterInitial.empty() && k < initial.size() && !resultOf(initial[k], d.FilterInitial).toBool())
                continue;
            if (evaluatedByServer(d)) {
                m.insert_or_assign(d.FieldName, resultOf(got[k], ownExpression(d)));
                continue;
            }
            auto ok = localValue(h, resp, d, url, login, n, m);
            if (!ok) return ok.error();
        }
        addContest(m);
    }
    resp.addValues = std::move(out);
    return {};
}

}  // namespace tavro::event::registrations::reghandler::internal
