// The walks over a running form: values in, line tests, lookups by field name, the line buttons and
// the participant records, one per line.
#include <algorithm>
#include <charconv>

#include "eventmodel/collate/collate.h"
#include "tavro/pkg/event/registrations/reghandler/reghandler.h"

namespace tavro::event::registrations::reghandler {

using eventmodel::collate::EqualFold;
namespace variant = eventmodel::variant;

namespace {

// Only pages with a decimal ID are form pages; the payment pages hold no walked elements.
bool isFormPage(std::string_view id) {
    if (id.empty()) return false;
    return std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool walk(std::vector<Element>& elements, const std::function<bool(Element&)>& cb) {
    for (auto& e : elements) {
        if (!cb(e)) return false;
        if (!walk(e.Children, cb)) return false;
    }
    return true;
}

bool hasLine(const Element& e, std::int64_t line) {
    return std::find(e.RecordIndexes.begin(), e.RecordIndexes.end(), line) != e.RecordIndexes.end();
}

}  // namespace

bool variantIsEmpty(const Variant& v) {
    switch (v.getType()) {
        case variant::kTypeEmpty:
            return true;
        case variant::kTypeBool:
            return !v.asBool();
        case variant::kTypeString:
            return v.asText().empty();
        case variant::kTypeInt:
            return v.asInt() == 0;
        case variant::kTypeFloat:
            return v.asFloat() == 0;
        case variant::kTypeDecimal:
            return v.asDecimal() == eventmodel::decimal::Decimal{};
        case variant::kTypeDateTime:
            return v.asDateTime().IsZero();
        case variant::kTypeDate:
            return v.asDate().IsZero();
        default:
            return false;
    }
}

bool iterateElements(std::vector<Element>& elements, const std::function<bool(Element&)>& cb) {
    return walk(elements, cb);
}

void Response::iterateElements(const std::function<bool(Element&, std::size_t)>& cb) {
    for (std::size_t i = 0; i < Steps.size(); ++i) {
        if (!isFormPage(Steps[i].ID)) continue;
        if (!walk(Steps[i].Elements, [&](Element& e) { return cb(e, i); })) return;
    }
}

std::vector<Element> removeElementRec(std::vector<Element>& elements, const Element* element) {
    std::vector<Element> out;
    out.reserve(elements.size());
    for (auto& e : elements) {
        if (&e == element) continue;
        e.Children = removeElementRec(e.Children, element);
        out.push_back(std::move(e));
    }
    return out;
}

void Response::setRequestValues(const reghandler::Request* req) {
    if (!req) return;
    const VariantMap* values = &req->Values;
    if (req->State && req->State->Values) values = &*req->State->Values;
    if (!values->empty()) {
        iterateElements([&](Element& e, std::size_t) {
            if (e.Type != "Field" || !e.Field) return true;
            if (auto it = values->find(e.ID); it != values->end()) {
                e.Field->Value = it->second;
                e.valueSetByUser = true;
            }
            return true;
        });
        return;
    }
    if (req->ChangeID != 0 || !req->MyZVUser) return;
    const auto& u = *req->MyZVUser;
    iterateElements([&](Element& e, std::size_t) {
        if (e.Type != "Field" || !e.Field || e.RecordIndexes.empty() || e.RecordIndexes[0] != 0) return true;
        const std::string& n = e.Field->Name;
        Variant v;
        if (n == "Sex")
            v = variant::RString(u.Sex);
        else if (n == "City")
            v = variant::RString(u.City);
        else if (n == "Email")
            v = variant::RString(u.Email);
        else if (n == "State")
            v = variant::RString(u.State);
        else if (n == "LastName")
            v = variant::RString(u.LastName);
        else if (n == "FirstName")
            v = variant::RString(u.FirstName);
        // An unknown date of birth gives no year rather than the year of the day-number origin.
        else if (n == "Year")
            v = u.DateOfBirth.IsZero() ? variant::RInt(0) : variant::RInt(u.DateOfBirth.Year());
        else if (n == "Nation" || n == "Country")
            v = variant::RInt(u.Country);
        else if (n == "DateOfBirth")
            v = u.DateOfBirth.IsZero() ? variant::RDateAsIs(Date{}) : variant::RDateAsIs(u.DateOfBirth);
        else
            return true;
        e.Field->Value = v;
        e.valueSetByUser = true;
        return true;
    });
}

void Response::setChangeDataValues(const std::vector<VariantMap>& changeRecords) {
    if (changeRecords.empty()) return;
    const auto n = static_cast<std::int64_t>(changeRecords.size());
    iterateElements([&](Element& e, std::size_t) {
        if ((e.Type != "Field" && e.Type != "FieldNonEditable") || !e.Field) return true;
        for (auto line : e.RecordIndexes) {
            if (line < 0 || line >= n) continue;
            const auto& rec = changeRecords[static_cast<std::size_t>(line)];
            if (auto it = rec.find(e.Field->Name); it != rec.end()) e.Field->Value = it->second;
        }
        if (e.Field->Mandatory == 2 && variantIsEmpty(e.Field->Value)) e.Field->Mandatory = 0;
        return true;
    });
}

bool Response::lineFilled(std::int64_t line) {
    bool any = false, filled = false;
    iterateElements([&](Element& e, std::size_t page) {
        if (static_cast<std::int64_t>(page) >= StepIndex) return true;
        if (e.Type != "Field" || !e.Field || e.Field->ControlType != "textfield" || e.Field->Mandatory == 0)
            return true;
        if (e.Field->source && !e.Field->source->DefaultValue.empty()) return true;
        if (e.RecordIndexes.size() != 1 || e.RecordIndexes[0] != line) return true;
        any = true;
        if (!variantIsEmpty(e.Field->Value)) {
            filled = true;
            return false;
        }
        return true;
    });
    return filled || !any;
}

std::vector<VariantMap> Response::getRecords(const Translation*) {
    std::vector<VariantMap> records;
    std::vector<std::unordered_set<std::string>> fromUser;  // per line: names whose value the user set
    const std::size_t changes = changeData.size();
    const Variant created = variant::RDateTimeAsIs(now);
    auto record = [&](std::int64_t k) -> VariantMap& {
        const auto idx = static_cast<std::size_t>(k);
        while (records.size() <= idx) {
            const std::size_t i = records.size();
            VariantMap& r = records.emplace_back();
            fromUser.emplace_back();
            if (i < changes) continue;
            if (Lines > 0) r.emplace("GroupRegPos", variant::RInt(static_cast<std::int64_t>(i) + 1));
            r.emplace("Language", variant::RString(language));
            r.emplace("Created", created);
            if (!userID.empty()) r.emplace("ForeignKey", variant::RString(userID));
        }
        return records[idx];
    };
    record(0);
    iterateElements([&](Element& e, std::size_t) {
        for (auto line : e.RecordIndexes) {
            if (line < 0) continue;
            VariantMap& r = record(line);
            if (e.Type != "Field" || !e.Field) continue;
            const auto& f = *e.Field;
            if (EqualFold(f.Name, "bib") && f.Value.toString().empty()) continue;
            auto& user = fromUser[static_cast<std::size_t>(line)];
            auto it = r.find(f.Name);
            if (it == r.end()) {
                r.emplace(f.Name, f.Value);
                if (e.valueSetByUser) user.insert(f.Name);
            } else if (e.valueSetByUser && !user.contains(f.Name)) {
                it->second = f.Value;
                user.insert(f.Name);
            }
        }
        return true;
    });
    records[0].insert_or_assign("RegID", variant::RString(RegID));
    for (std::size_t i = changes; i < records.size(); ++i) {
        records[i].insert_or_assign("CreatedBy", variant::RString(Name));
    }
    return records;
}

std::vector<VariantMap> Response::getRecordsWithAddValues(const Translation* translation) {
    auto records = getRecords(translation);
    const std::size_t n = std::min(records.size(), addValues.size());
    for (std::size_t i = 0; i < n; ++i) {
        for (const auto& [k, v] : addValues[i]) records[i].emplace(k, v);
    }
    return records;
}

std::pair<Variant, bool> Response::getAnyValue(std::string_view name) {
    std::pair<Variant, bool> out{};
    iterateElements([&](Element& e, std::size_t) {
        if ((e.Type == "Field" || e.Type == "FieldNonEditable" || e.Type == "Value") && e.Field &&
            EqualFold(e.Field->Name, name)) {
            out = {e.Field->Value, true};
            return false;
        }
        return true;
    });
    return out;
}

Element* Response::getElement(std::string_view name, std::int64_t line) {
    Element* out = nullptr;
    iterateElements([&](Element& e, std::size_t) {
        if (e.Type == "Field" && e.Field && hasLine(e, line) && EqualFold(e.Field->Name, name)) {
            out = &e;
            return false;
        }
        return true;
    });
    return out;
}

std::pair<Variant, bool> Response::getValue(std::string_view name, std::int64_t line) {
    if (auto* e = getElement(name, line)) return {e->Field->Value, true};
    return {};
}

void Response::setShowAddLines(bool addAllowed, bool removeAllowed) {
    std::optional<std::size_t> linePage;
    iterateElements([&](Element& e, std::size_t page) {
        if (e.Common <= 0) {
            linePage = page;
            return false;
        }
        return true;
    });
    bool found = false;
    iterateElements([&](Element& e, std::size_t page) {
        if (linePage && page > *linePage) return false;
        if (e.Type != "Tab" || e.Common <= 0) return true;
        bool hasLineElement = !walk(e.Children, [](Element& c) { return c.Common > 0; });
        if (!hasLineElement) return true;
        if (addAllowed) e.ShowAddLines = true;
        if (removeAllowed) e.RemoveAddLines = true;
        found = true;
        return false;
    });
    if (addAllowed && !found && linePage) Steps[*linePage].ShowAddLines = true;
}

errors::Error Handler::afterSetValueActions(Response& resp) const {
    errors::Error err;
    resp.iterateElements([&](Element& e, std::size_t page) {
        if (static_cast<std::int64_t>(page) > resp.StepIndex || !e.Field) return true;
        for (auto& action : e.Field->afterSetValueActions) {
            if ((err = action(resp, e))) return false;
        }
        return true;
    });
    return err;
}

errors::Error Handler::checkErrors(Response& resp) const {
    errors::Error err;
    resp.iterateElements([&](Element& e, std::size_t page) {
        if (static_cast<std::int64_t>(page) >= resp.StepIndex || !e.Field) return true;
        for (auto& check : e.Field->errorChecks) {
            if ((err = check(resp, e))) return false;
        }
        return true;
    });
    return err;
}

}  // namespace tavro::event::registrations::reghandler
