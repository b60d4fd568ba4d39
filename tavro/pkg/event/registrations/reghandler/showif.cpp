// Which elements and options of a running form are shown, which options are sold out, which fields
// must send a new exchange when they change, and what the summary elements display.
#include <algorithm>
#include <map>
#include <memory>
#include <unordered_set>

#include "eventmodel/collate/collate.h"
#include "eventmodel/variant/compare.h"
#include "eventmodel/variant/json.h"
#include "lib/helpers/timetext.h"
#include "lib/information/information.h"
#include "tavro/pkg/event/registrations/reghandler/internal/steps.h"

namespace tavro::event::registrations::reghandler::internal {

namespace variant = eventmodel::variant;

namespace {

using Removals = std::unordered_set<const Element*>;

bool anyChecks(const CheckLists& lists) {
    return std::ranges::any_of(lists, [](const auto& l) { return !l.empty(); });
}

// Removes the marked elements at any depth; children of a removed element go with it.
void removeMarked(std::vector<Element>& elements, const Removals& marked) {
    for (auto& e : elements) removeMarked(e.Children, marked);
    std::erase_if(elements, [&](const Element& e) { return marked.contains(&e); });
}

void removeAll(Response& resp, const Removals& marked) {
    if (marked.empty()) return;
    for (auto& s : resp.Steps) removeMarked(s.Elements, marked);
}

// The checks of an element's condition, combined over its lines by the mode.
void addConditionChecks(CheckLists& checks, Element& e, const std::string& condition, std::int64_t mode,
                        Removals& removals) {
    Element* el = &e;
    if (e.RecordIndexes.empty()) return;
    if (mode == 1) {
        auto left = std::make_shared<std::size_t>(e.RecordIndexes.size());
        for (auto line : e.RecordIndexes) {
            addCheck(checks, line, condition, [el, left, &removals](const Variant& v) {
                if (v.toBool() || *left == 0) return;
                if (--*left == 0) removals.insert(el);
            });
        }
    } else if (mode == 2) {
        for (auto line : e.RecordIndexes) {
            addCheck(checks, line, condition, [el, &removals](const Variant& v) {
                if (!v.toBool()) removals.insert(el);
            });
        }
    } else {
        addCheck(checks, e.RecordIndexes.front(), condition, [el, &removals](const Variant& v) {
            if (!v.toBool()) removals.insert(el);
        });
    }
}

// The option's value as an expression parameter: numbers and booleans bare, anything else quoted.
std::string expressionValue(const Variant& v) {
    switch (v.getType()) {
        case variant::kTypeBool:
        case variant::kTypeInt:
        case variant::kTypeFloat:
        case variant::kTypeDecimal:
            return v.toString();
        default:
            break;
    }
    std::string out = "\"";
    for (char c : v.toString()) {
        out += c;
        if (c == '"') out += '"';
    }
    out += '"';
    return out;
}

SelectValue* findOption(Field& f, const Variant& value) {
    for (auto& o : f.Values) {
        if (variant::Equals(o.Value, value, true)) return &o;
    }
    return nullptr;
}

bool isFieldElement(const Element& e) { return (e.Type == "Field" || e.Type == "FieldNonEditable") && e.Field; }

}  // namespace

void setForceUpdateForShowIf(Response& resp, std::string_view expression) {
    if (resp.StepIndex < 0 || resp.StepIndex >= static_cast<std::int64_t>(resp.Steps.size())) return;
    auto& page = resp.Steps[static_cast<std::size_t>(resp.StepIndex)].Elements;
    for (std::size_t open = expression.find('['); open != std::string_view::npos;) {
        const std::size_t close = expression.find_first_of("[]", open + 1);
        if (close == std::string_view::npos) break;
        if (expression[close] == '[' || close == open + 1) {  // no name here: look again from this bracket
            open = expression[close] == '[' ? close : expression.find('[', close + 1);
            continue;
        }
        const std::string_view name = expression.substr(open + 1, close - open - 1);
        iterateElements(page, [name](Element& e) {
            if (e.Type == "Field" && e.Field && eventmodel::collate::EqualFold(e.Field->Name, name))
                e.Field->ForceUpdate = true;
            return true;
        });
        open = expression.find('[', close + 1);
    }
}

errors::Error checkShowIfs(const Handler& h, Response& resp, const Translation* translation) {
    CheckLists checks;
    Removals removals;
    resp.iterateElements([&](Element& e, std::size_t page) {
        const bool reached = static_cast<std::int64_t>(page) <= resp.StepIndex;
        const std::int64_t first = e.RecordIndexes.empty() ? -1 : e.RecordIndexes.front();
        if (isFieldElement(e) && first >= 0) {
            Element* el = &e;
            const VariantMap* stored = static_cast<std::size_t>(first) < resp.changeData.size()
                                           ? &resp.changeData[static_cast<std::size_t>(first)]
                                           : nullptr;
            for (const auto& o : e.Field->Values) {
                if (!o.source) continue;
                if (stored) {
                    auto it = stored->find(e.Field->Name);
                    if (it != stored->end() && variant::Equals(it->second, o.Value, true)) continue;
                }
                if (!o.source->ShowIf.empty()) {
                    if (reached) setForceUpdateForShowIf(resp, o.source->ShowIf);
                    addCheck(checks, first, o.source->ShowIf, [el, value = o.Value](const Variant& v) {
                        if (v.toBool()) return;
                        auto& vals = el->Field->Values;
                        std::erase_if(vals,
                                      [&](const SelectValue& x) { return variant::Equals(x.Value, value, true); });
                    });
                }
                if (const std::int64_t max = o.source->MaxCapacity; max != 0) {
                    const std::string head = "DCountValue(\"[" + e.Field->Name + "]\"; " + expressionValue(o.Value);
                    auto soldOut = [el, value = o.Value] {
                        if (auto* opt = findOption(*el->Field, value)) opt->SoldOut = true;
                    };
                    addCheck(checks, first, head + "; \"\"; true)", [soldOut, max](const Variant& v) {
                        if (v.toInt() > max) soldOut();
                    });
                    addCheck(checks, first, head + ")", [soldOut, max](const Variant& v) {
                        if (v.toInt() >= max) soldOut();
                    });
                }
            }
        }
        if (e.source && !e.source->ShowIf.empty()) {
            if (reached) setForceUpdateForShowIf(resp, e.source->ShowIf);
            addConditionChecks(checks, e, e.source->ShowIf, e.source->ShowIfMode, removals);
        }
        return true;
    });
    if (!anyChecks(checks)) return {};
    auto answer = doExpressionChecks(h, resp, checks, translation, false);
    if (!answer) return answer.error();
    removeAll(resp, removals);
    return {};
}

errors::Error checkInitialShowIfs(const Handler& h, Response& resp, const Translation* translation) {
    if (resp.changeData.empty()) return {};
    CheckLists checks;
    Removals removals;
    resp.iterateElements([&](Element& e, std::size_t) {
        if (e.source && !e.source->ShowIfCurr.empty()) {
            addConditionChecks(checks, e, e.source->ShowIfCurr, e.source->ShowIfCurrMode, removals);
        }
        return true;
    });
    if (!anyChecks(checks)) return {};
    auto answer = doExpressionChecks(h, resp, checks, translation, true);
    if (!answer) return answer.error();
    removeAll(resp, removals);
    return {};
}

errors::Error setShowValues(const Handler&, Response& resp, const Translation* translation) {
    struct Shown {
        std::string json, controlType;
    };
    std::map<std::int64_t, std::map<std::string, Shown, std::less<>>> table;  // line -> field name -> shown
    const std::string layout = lib::helpers::GetLayoutDateFormat(resp.DateFormat);
    auto display = [&](Field& f) {
        std::string out;
        if (auto* o = findOption(f, f.Value)) {
            variant::AppendJSON(out, variant::RString(o->Label));
        } else if (f.ControlType == "country") {
            const auto* c = lib::information::GetCountry(f.Value.toInt());
            variant::AppendJSON(out, variant::RString(c ? c->GetCountryName(resp.language) : std::string()));
        } else if (f.Value.getType() == variant::kTypeBool) {
            const char* key = f.Value.asBool() ? "GEN_YES" : "GEN_NO";
            variant::AppendJSON(out, variant::RString(translation ? translation->GetItem(key) : std::string()));
        } else if (f.Value.getType() == variant::kTypeDateTime || f.Value.getType() == variant::kTypeDate) {
            variant::AppendJSON(out, variant::RString(f.Value.toStringWithDateFormat(layout)));
        } else {
            variant::AppendJSON(out, f.Value);
        }
        return out;
    };
    resp.iterateElements([&](Element& e, std::size_t) {
        if (isFieldElement(e)) {
            const std::string shown = display(*e.Field);
            for (auto line : e.RecordIndexes) table[line][e.Field->Name] = {shown, e.Field->ControlType};
        } else if (e.Type == "Value" && e.source && e.source->Field && !e.RecordIndexes.empty()) {
            auto line = table.find(e.RecordIndexes.front());
            if (line != table.end()) {
                auto it = line->second.find(e.source->Field->Name);
                e.ShowValue.text = it == line->second.end() ? "null" : it->second.json;
                e.ShowValueControlType = it == line->second.end() ? std::string() : it->second.controlType;
            }
        } else if (e.Type == "EntryFees") {
            e.ShowValue = record::ToRawJSON(buildEntryFeeList(resp.entryFees, translation));
        }
        return true;
    });
    return {};
}

}  // namespace tavro::event::registrations::reghandler::internal
