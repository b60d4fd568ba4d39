// The error checks and after-set-value actions of the running fields: problems of the entered values
// become messages on their element, failures of the event server or a service end the exchange.
#include <algorithm>
#include <ranges>

#include "data/base/infoapi/infoapi.h"
#include "eventmodel/collate/collate.h"
#include "eventmodel/variant/compare.h"
#include "lib/helpers/text.h"
#include "tavro/pkg/event/pictures/pictures.h"
#include "tavro/pkg/event/registrations/reghandler/internal/checks.h"
#include "tavro/pkg/event/registrations/reghandler/internal/steps.h"

namespace tavro::event::registrations::reghandler::internal {

namespace variant = eventmodel::variant;
using eventmodel::collate::EqualFold;
using eventmodel::date::Date;

void addError(Element& e, std::string text) {
    if (std::ranges::find(e.Errors, text) == e.Errors.end()) e.Errors.push_back(std::move(text));
}

namespace {

constexpr std::int64_t kHighestNumber = 11'000'000;  // of bibs and registration numbers

std::string message(const Response& resp, std::string_view key) {
    return resp.translation ? resp.translation->GetItem(key) : std::string();
}

void addKeyError(Response& resp, Element& e, std::string_view key) { addError(e, message(resp, key)); }

std::int64_t lineOf(const Element& e) { return e.RecordIndexes.empty() ? 0 : e.RecordIndexes.front(); }

// The stored record of the line in a change form; null for a new line.
const VariantMap* storedRecord(const Response& resp, std::int64_t line) {
    if (line < 0 || line >= static_cast<std::int64_t>(resp.changeData.size())) return nullptr;
    return &resp.changeData[static_cast<std::size_t>(line)];
}

// The stored value of the name, exact first, else in any letter case.
const Variant* storedValue(const VariantMap& record, std::string_view name) {
    if (auto it = record.find(std::string(name)); it != record.end()) return &it->second;
    for (const auto& [k, v] : record) {
        if (EqualFold(k, name)) return &v;
    }
    return nullptr;
}

std::int64_t storedID(const VariantMap* record) {
    if (!record) return 0;
    const auto it = record->find("ID");
    return it == record->end() ? 0 : it->second.toInt();
}

std::size_t codePoints(std::string_view s) {
    return static_cast<std::size_t>(
        std::ranges::count_if(s, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string withNumber(std::string text, std::int64_t n) {
    const std::string digits = std::to_string(n);
    for (std::size_t at = text.find("[x]"); at != std::string::npos; at = text.find("[x]", at + digits.size())) {
        text.replace(at, 3, digits);
    }
    return text;
}

bool outside(const Date& birth, const eventmodel::Contest& c) {
    return birth.Before(c.AgeStart) || birth.After(c.AgeEnd);
}

// The line's birth date: its date-of-birth field, else 1 January of its year field when that is above 0.
std::optional<Date> birthDate(Response& resp, std::int64_t line, std::string_view dobName, std::string_view yearName) {
    if (auto [dob, found] = resp.getValue(dobName, line); found) return dob.toDate();
    auto [year, found] = resp.getValue(yearName, line);
    if (!found || year.toInt() <= 0) return std::nullopt;
    return eventmodel::date::New(year.toInt(), 1, 1);
}

bool eligible(const eventmodel::Contest& c, const std::string& sex, const std::optional<Date>& birth) {
    if (c.Inactive) return false;
    if (!sex.empty() && c.Sex.find(sex) == std::string::npos) return false;
    return !birth || birth->IsZero() || !outside(*birth, c);
}

std::vector<const eventmodel::Contest*> eligibleContests(Response& resp, const Element& e,
                                                         const ContestList& contests) {
    const std::int64_t line = lineOf(e);
    const auto birth = birthDate(resp, line, "DateOfBirth", "Year");
    const std::string sex = resp.getValue("Sex", line).first.toString();
    std::vector<const eventmodel::Contest*> out;
    if (!contests) return out;
    for (const auto& c : *contests) {
        if (eligible(c, sex, birth)) out.push_back(&c);
    }
    return out;
}

void forceUpdate(Response& resp, std::int64_t line, std::initializer_list<std::string_view> names) {
    for (auto name : names) {
        if (Element* other = resp.getElement(name, line)) other->Field->ForceUpdate = true;
    }
}

bool sexRefused(const Field& f, const eventmodel::Contest& c) {
    const std::string text = f.Value.toString();
    return !text.empty() && c.Sex.find(text) == std::string::npos;
}

bool yearRefused(const Field& f, const eventmodel::Contest& c) {
    const std::int64_t year = f.Value.toInt();
    return year != 0 && outside(eventmodel::date::New(year, 1, 1), c);
}

bool birthRefused(const Field& f, const eventmodel::Contest& c) {
    const Date birth = f.Value.toDate();
    return !birth.IsZero() && outside(birth, c);
}

// A check of the value against the form's fixed contest (none without one, or when the event does not
// hold it): a value that the contest does not take gets "REGISTRATION_FORM_ERROR5".
template <bool (*Refused)(const Field&, const eventmodel::Contest&)>
FieldAction againstFixedContest(const Handler& h, std::int64_t contest) {
    return [&h, contest](Response& resp, Element& e) -> errors::Error {
        if (contest == 0) return {};
        auto list = h.client->Contests().Get(contest);
        if (!list) return list.error();
        if (!(*list)->empty() && Refused(*e.Field, (*list)->front())) addKeyError(resp, e, "REGISTRATION_FORM_ERROR5");
        return {};
    };
}

// The records of the exchange with their additional values, and the line's one; 422 when it has none.
errors::Result<std::vector<VariantMap>> recordsOfLine(Response& resp, std::int64_t line) {
    auto records = resp.getRecordsWithAddValues(resp.translation);
    if (records.empty() || line < 0 || line >= static_cast<std::int64_t>(records.size())) {
        return std::unexpected(errors::New("invalid record index", errors::ErrNo{422}));
    }
    return records;
}

bool holds(const eventmodel::BibRange& r, std::int64_t bib) {
    return !r.Disabled && bib >= r.BibStart && bib <= r.BibEnd;
}

using BankCheck =
    errors::Result<data::base::infoapi::BankCheckResult> (data::base::infoapi::PublicAPI::*)(std::string_view);

FieldAction bankCheck(const Handler& h, BankCheck check) {
    return [&h, check](Response&, Element& e) -> errors::Error {
        const std::string text = e.Field->Value.toString();
        if (text.empty()) return {};
        auto api = h.infoService ? h.infoService() : data::base::infoapi::NewPublicAPI();
        auto answer = (api.*check)(text);
        if (!answer) return answer.error();
        if (!answer->Result) addError(e, answer->Error);
        return {};
    };
}

}  // namespace

Element* findElementByID(Response& resp, std::string_view id) {
    Element* out = nullptr;
    resp.iterateElements([&](Element& e, std::size_t) {
        if (e.ID != id) return true;
        out = &e;
        return false;
    });
    return out;
}

// ---- error checks ----

FieldAction mandatoryCheck() {
    return [](Response& resp, Element& e) -> errors::Error {
        if (e.Field->Mandatory != 0 && variantIsEmpty(e.Field->Value)) addKeyError(resp, e, "REGISTRATION_FORM_ERROR1");
        return {};
    };
}

FieldAction minLenCheck() {
    return [](Response& resp, Element& e) -> errors::Error {
        const auto n = static_cast<std::int64_t>(codePoints(e.Field->Value.toString()));
        if (n > 0 && n < e.Field->MinLen)
            addError(e, withNumber(message(resp, "REGISTRATION_FORM_ERROR2"), e.Field->MinLen));
        return {};
    };
}

FieldAction maxLenCheck() {
    return [](Response& resp, Element& e) -> errors::Error {
        const auto n = static_cast<std::int64_t>(codePoints(e.Field->Value.toString()));
        if (n > 0 && n > e.Field->MaxLen)
            addError(e, withNumber(message(resp, "REGISTRATION_FORM_ERROR3"), e.Field->MaxLen));
        return {};
    };
}

FieldAction emailCheck() {
    return [](Response& resp, Element& e) -> errors::Error {
        const std::string text = e.Field->Value.toString();
        if (!text.empty() && !lib::helpers::IsEmailValid(text)) addKeyError(resp, e, "REGISTRATION_FORM_ERROR4");
        return {};
    };
}

FieldAction sexContestCheck(const Handler& h, std::int64_t contest) {
    return againstFixedContest<sexRefused>(h, contest);
}
FieldAction yearContestCheck(const Handler& h, std::int64_t contest) {
    return againstFixedContest<yearRefused>(h, contest);
}
FieldAction dateOfBirthContestCheck(const Handler& h, std::int64_t contest) {
    return againstFixedContest<birthRefused>(h, contest);
}

FieldAction contestCheck(ContestList contests) {
    return [contests](Response& resp, Element& e) -> errors::Error {
        const std::int64_t id = e.Field->Value.toInt();
        if (id == 0 || !contests) return {};
        const auto c = std::ranges::find(*contests, id, &eventmodel::Contest::ID);
        if (c == contests->end()) return {};
        for (const std::int64_t line : e.RecordIndexes) {
            const std::string sex = resp.getValue("sex", line).first.toString();
            if (!sex.empty() && c->Sex.find(sex) == std::string::npos) {
                addKeyError(resp, e, "REGISTRATION_FORM_ERROR5");
                continue;
            }
            const auto birth = birthDate(resp, line, "dateofbirth", "year");
            if (birth && !birth->IsZero() && outside(*birth, *c)) addKeyError(resp, e, "REGISTRATION_FORM_ERROR5");
        }
        return {};
    };
}

FieldAction bibCheck(const Handler& h) {
    return [&h](Response& resp, Element& e) -> errors::Error {
        if (e.Field->Value.toString().empty()) return {};
        const std::int64_t bib = e.Field->Value.toInt();
        if (bib < 1 || bib > kHighestNumber) {
            addError(e, "Bib out of range");
            return {};
        }
        auto holder = h.client->Participants().GetField("bib", bib, "ID");
        if (!holder) {
            const auto code = errors::No(holder.error());
            return code == 400 || code == -400 ? errors::Error{} : holder.error();
        }
        const std::int64_t id = holder->toInt();
        if (id == 0) return {};
        if (storedID(storedRecord(resp, lineOf(e))) != id) addKeyError(resp, e, "REGISTRATION_FORM_ERROR7");
        return {};
    };
}

FieldAction regnoCheck() {
    return [](Response&, Element& e) -> errors::Error {
        if (e.Field->Value.toString().empty()) return {};
        const std::int64_t n = e.Field->Value.toInt();
        if (n < 1 || n > kHighestNumber) addError(e, "RegNo of range");
        return {};
    };
}

FieldAction ibanCheck(const Handler& h) { return bankCheck(h, &data::base::infoapi::PublicAPI::BankingCheckIBAN); }
FieldAction bicCheck(const Handler& h) { return bankCheck(h, &data::base::infoapi::PublicAPI::BankingCheckBIC); }

FieldAction voucherCheck(const Handler& h, std::int64_t contest) {
    return [&h, contest](Response& resp, Element& e) -> errors::Error {
        const std::string code = e.Field->Value.toString();
        if (code.empty()) return {};
        const std::int64_t line = lineOf(e);
        if (const VariantMap* stored = storedRecord(resp, line)) {
            const Variant* had = storedValue(*stored, "voucher");
            if (had && EqualFold(had->toString(), code)) return {};
        }
        auto vouchers = h.client->Vouchers().Get(code);
        if (!vouchers) return vouchers.error();
        const auto lines = static_cast<std::int64_t>(e.RecordIndexes.size());
        for (const auto& v : *vouchers) {
            if (v.Contests && !v.Contests->empty()) {
                auto [chosen, found] = resp.getValue("contest", line);
                const std::int64_t lineContest = found ? chosen.toInt() : contest;
                if (std::ranges::find(*v.Contests, lineContest) == v.Contests->end()) continue;
            }
            const auto reserved = resp.voucherBlockings.find(v.ID);
            const std::int64_t blocked = reserved == resp.voucherBlockings.end() ? 0 : reserved->second;
            auto valid = voucherValid(h, resp.now, blocked, lines, v);
            if (!valid) return valid.error();
            if (*valid) {
                resp.voucherBlockings[v.ID] += lines;
                return {};
            }
        }
        addKeyError(resp, e, "REGISTRATION_FORM_ERROR9");
        return {};
    };
}

FieldAction optionCheck() {
    return [](Response& resp, Element& e) -> errors::Error {
        const Field& f = *e.Field;
        if (f.Values.empty() || variantIsEmpty(f.Value)) return {};
        const bool offered = std::ranges::any_of(
            f.Values, [&](const SelectValue& o) { return !o.SoldOut && variant::Equals(f.Value, o.Value, true); });
        if (!offered) addKeyError(resp, e, "REGISTRATION_FORM_ERROR8");
        return {};
    };
}

FieldAction fileTypeCheck(const Handler& h) {
    return [&h](Response&, Element& e) -> errors::Error {
        const Field& f = *e.Field;
        const std::string text = f.Value.toString();
        // Nothing uploaded is the mandatory check's matter.
        if (f.SpecialDetails.empty() || text.empty()) return {};
        std::vector<std::string> allowed;
        std::string details = f.SpecialDetails;
        std::ranges::transform(details, details.begin(),
                               [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        for (std::string_view piece : std::views::split(details, ',') | std::views::transform([](auto r) {
                                          return std::string_view(r.begin(), r.end());
                                      })) {
            if (piece.starts_with('.')) piece.remove_prefix(1);
            while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
            while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
            allowed.emplace_back(piece);
        }
        const std::string_view key =
            std::string_view(text).substr(text.rfind('/') == std::string::npos ? 0 : text.rfind('/') + 1);
        if (!h.pictures) return errors::New("loading file metadata: uploads not available", errors::ErrNo{400});
        auto meta = h.pictures->UploadFileMetadata(key);
        if (!meta) return errors::New("loading file metadata: " + meta.error().Text(), errors::ErrNo{400});
        if (!fileTypeAllowed(meta->extension, meta->contentType, allowed)) {
            return errors::New("file type not allowed", errors::ErrNo{400});
        }
        return {};
    };
}

FieldAction bibWishCheck(const Handler& h) {
    return [&h](Response& resp, Element& e) -> errors::Error {
        const std::int64_t bib = e.Field->Value.toInt();
        if (bib == 0) return {};
        const std::int64_t line = lineOf(e);
        auto records = recordsOfLine(resp, line);
        if (!records) return records.error();
        const std::int64_t id = storedID(storedRecord(resp, line));
        auto ranges = h.client->Participants().BibRanges(id, (*records)[static_cast<std::size_t>(line)]);
        if (!ranges) return ranges.error();
        for (const auto& r : *ranges) {
            if (!holds(r, bib)) continue;
            auto forbidden = h.client->Participants().ForbiddenBibs();
            if (!forbidden) return forbidden.error();
            if (std::ranges::find(*forbidden, bib) != forbidden->end()) {
                addKeyError(resp, e, "REGISTRATION_FORM_ERROR13");
                return {};
            }
            std::string filter = "[" + e.Field->Name + "]=" + std::to_string(bib);
            if (id != 0) filter += " AND [ID]<>" + std::to_string(id);
            auto count = h.client->Data().Counter(filter, Variant{});
            if (!count) return count.error();
            if (*count > 0) addKeyError(resp, e, "REGISTRATION_FORM_ERROR7");
            return {};
        }
        addKeyError(resp, e, "REGISTRATION_FORM_ERROR13");
        return {};
    };
}

FieldAction timeCheck() {
    return [](Response& resp, Element& e) -> errors::Error {
        const std::string text = e.Field->Value.toString();
        if (text.empty()) return {};
        bool gap = false;
        for (auto piece : std::views::split(text, ':')) gap = gap || piece.empty();
        if (gap) addKeyError(resp, e, "REGISTRATION_FORM_ERROR1");
        return {};
    };
}

FieldAction streetAndNumberCheck() {
    return [](Response& resp, Element& e) -> errors::Error {
        const std::string text = e.Field->Value.toString();
        if (text.empty()) return {};
        std::string_view t = text;
        constexpr std::string_view kBlanks = " \t\r\n\v\f";
        t.remove_prefix(std::min(t.find_first_not_of(kBlanks), t.size()));
        t = t.substr(0, t.find_last_not_of(kBlanks) + 1);
        if (t.find(' ') == std::string_view::npos) addKeyError(resp, e, "REGISTRATION_FORM_ERROR1");
        return {};
    };
}

FieldAction confirmationCheck(std::string enclosingID) {
    return [id = std::move(enclosingID)](Response& resp, Element& e) -> errors::Error {
        const Element* enclosing = findElementByID(resp, id);
        if (!enclosing || !enclosing->Field) return {};
        if (!variant::Equals(e.Field->Value, enclosing->Field->Value, true)) addKeyError(resp, e, "REG_MSG21");
        return {};
    };
}

// ---- after-set-value actions ----

FieldAction filterContests(ContestList contests) {
    return [contests](Response& resp, Element& e) -> errors::Error {
        forceUpdate(resp, lineOf(e), {"DateOfBirth", "Year", "Sex"});
        if (!contests) return {};
        const auto ok = eligibleContests(resp, e, contests);
        auto& options = e.Field->Values;
        for (const auto& c : *contests) {
            if (std::ranges::find(ok, &c) != ok.end()) continue;
            const auto it = std::ranges::find_if(options, [&](const SelectValue& o) {
                return o.Value.getType() == variant::kTypeInt && o.Value.asInt() == c.ID;
            });
            if (it != options.end()) options.erase(it);
        }
        return {};
    };
}

FieldAction proposeContest(ContestList contests) {
    return [contests](Response& resp, Element& e) -> errors::Error {
        if (e.Type != kTypeField) return {};
        forceUpdate(resp, lineOf(e), {"DateOfBirth", "Year", "Sex"});
        if (!variantIsEmpty(e.Field->Value)) return {};
        const auto ok = eligibleContests(resp, e, contests);
        if (ok.size() == 1) e.Field->Value = variant::RInt(ok.front()->ID);
        return {};
    };
}

FieldAction proposeContestByBib(const Handler& h) {
    return [&h](Response& resp, Element& e) -> errors::Error {
        if (e.Type != kTypeField) return {};
        const std::int64_t line = lineOf(e);
        forceUpdate(resp, line, {"Bib"});
        if (!variantIsEmpty(e.Field->Value)) return {};
        const std::int64_t bib = resp.getValue("Bib", line).first.toInt();
        if (bib <= 0) return {};
        auto ranges = h.client->BibRanges().Get(0, 0);
        if (!ranges) return ranges.error();
        std::int64_t taken = 0;
        for (const auto& r : *ranges) {
            if (!holds(r, bib)) continue;
            if (taken != 0) return {};  // two contests claim the bib
            taken = r.Contest;
        }
        if (taken != 0) e.Field->Value = variant::RInt(taken);
        return {};
    };
}

void addExistingValues(Field& f, const std::vector<std::vector<Variant>>& rows,
                       const std::vector<std::string>& additional) {
    const std::size_t before = f.Values.size();
    f.Values.reserve(before + rows.size() + additional.size() + 1);
    f.Values.push_back(SelectValue{.Value = variant::RString(""), .Label = ""});
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (rows[i].empty()) continue;
        std::string label = rows[i][0].toString();
        if (label.empty()) continue;
        f.Values.push_back(SelectValue{.Value = rows[i][0], .Label = std::move(label)});
    }
    if (additional.empty() && before == 0) return;
    for (const auto& text : additional) f.Values.push_back(SelectValue{.Value = variant::RString(text), .Label = text});
    thread_local const auto german = eventmodel::collate::Collator::ForLanguage("de");
    if (!german) return;
    // Sort keys made once per option: ordering by key, then by bytes, is the collator's own order.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(f.Values.size());
    for (std::size_t i = 0; i < f.Values.size(); ++i) {
        std::string key;
        german->AppendSortKey(f.Values[i].Label, key);
        key += '\0';
        key += f.Values[i].Label;
        keys.emplace_back(std::move(key), i);
    }
    std::ranges::sort(keys, {}, &std::pair<std::string, std::size_t>::first);
    std::vector<SelectValue> sorted;
    sorted.reserve(keys.size());
    for (const auto& [key, i] : keys) {
        if (!sorted.empty() && variant::Equals(f.Values[i].Value, sorted.back().Value, true)) continue;
        sorted.push_back(std::move(f.Values[i]));
    }
    f.Values = std::move(sorted);
}

FieldAction existingValuesOptions(const Handler& h) {
    return [&h](Response&, Element& e) -> errors::Error {
        Field& f = *e.Field;
        const std::string filter = f.source ? f.source->SpecialDetails : std::string();
        auto rows = h.client->Data().Transformation(f.Name, {}, filter, "", 0, false, "");
        if (!rows) return rows.error();
        static const std::vector<std::string> kNone;
        addExistingValues(f, *rows, f.source && f.source->AdditionalOptions ? *f.source->AdditionalOptions : kNone);
        return {};
    };
}

FieldAction freeBibOptions(const Handler& h) {
    return [&h](Response& resp, Element& e) -> errors::Error {
        const std::int64_t line = lineOf(e);
        forceUpdate(resp, line, {"Contest"});
        auto records = recordsOfLine(resp, line);
        if (!records) return records.error();
        const std::int64_t id = storedID(storedRecord(resp, line));
        auto ranges = h.client->Participants().BibRanges(id, (*records)[static_cast<std::size_t>(line)]);
        if (!ranges) return ranges.error();
        // Bibs above the highest valid one are never offered, whatever a range says.
        std::int64_t end = 999;
        for (const auto& r : *ranges) {
            if (!r.Disabled) end = std::max(end, std::min(r.BibEnd, kHighestNumber));
        }
        std::vector<bool> free(static_cast<std::size_t>(end) + 1, false);
        for (const auto& r : *ranges) {
            if (r.Disabled) continue;
            for (std::int64_t b = std::max<std::int64_t>(r.BibStart, 1); b <= std::min(r.BibEnd, end); ++b) {
                free[static_cast<std::size_t>(b)] = true;
            }
        }
        auto forbidden = h.client->Participants().ForbiddenBibs();
        if (!forbidden) return forbidden.error();
        for (const std::int64_t b : *forbidden) {
            if (b >= 1 && b <= end) free[static_cast<std::size_t>(b)] = false;
        }
        const std::string filter = id != 0 ? "[ID]<>" + std::to_string(id) : std::string();
        auto used = h.client->Data().Get({e.Field->Name}, filter, {}, {}, 0, 0, "", {});
        if (!used) return used.error();
        for (const auto& row : *used) {
            if (row.empty()) continue;
            const std::int64_t b = row[0].toInt();
            if (b >= 1 && b <= end) free[static_cast<std::size_t>(b)] = false;
        }
        auto& options = e.Field->Values;
        options.push_back(SelectValue{.Value = variant::RString(""), .Label = ""});
        for (std::int64_t b = 1; b <= end; ++b) {
            if (free[static_cast<std::size_t>(b)])
                options.push_back(SelectValue{.Value = variant::RInt(b), .Label = std::to_string(b)});
        }
        return {};
    };
}

FieldAction keepStoredOption() {
    return [](Response& resp, Element& e) -> errors::Error {
        Field& f = *e.Field;
        if (f.Values.empty() || variantIsEmpty(f.Value)) return {};
        const VariantMap* stored = storedRecord(resp, lineOf(e));
        if (!stored) return {};
        const Variant* had = storedValue(*stored, f.Name);
        if (!had) return {};
        const auto same = [&](const SelectValue& o) { return variant::Equals(o.Value, *had, true); };
        if (std::ranges::any_of(f.Values, same)) return {};
        const auto it = std::ranges::find_if(f.optionsBeforeStored, same);
        if (it != f.optionsBeforeStored.end())
            f.Values.push_back(SelectValue{.Value = it->Value, .Label = it->Label, .source = it->source});
        return {};
    };
}

}  // namespace tavro::event::registrations::reghandler::internal
