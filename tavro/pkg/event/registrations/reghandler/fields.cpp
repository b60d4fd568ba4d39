// The running fields: participant values known by name, the event's custom fields, stored options,
// special functions, the confirmation field, test values and the proposed country.
#include <algorithm>
#include <charconv>
#include <random>

#include <nlohmann/json.hpp>

#include "eventmodel/collate/collate.h"
#include "eventmodel/variant/compare.h"
#include "eventmodel/variant/json.h"
#include "lib/helpers/random.h"
#include "lib/helpers/text.h"
#include "lib/information/information.h"
#include "tavro/pkg/event/registrations/reghandler/internal/checks.h"
#include "tavro/pkg/event/registrations/reghandler/internal/fields.h"

namespace tavro::event::registrations::reghandler::internal {

namespace variant = eventmodel::variant;
using eventmodel::CustomFieldType;
using eventmodel::decimal::Decimal;

namespace {

constexpr std::string_view kLowerLetters = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kTransponderChars = "ABCDEFGHIJKMNLOPQRSTUVWXYZ";
constexpr Decimal kTestAmount = Decimal::FromRaw(123400);  // 12.34
constexpr std::string_view kStatusKeys[] = {"PART_1_STATUS0", "PART_1_STATUS1", "PART_1_STATUS2",
                                            "PART_1_STATUS3", "PART_1_STATUS4", "PART_1_STATUS5"};

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The whole text read as a decimal integer; none when it is not one.
std::optional<std::int64_t> wholeInt(std::string_view s) {
    std::int64_t v = 0;
    const char* begin = s.data();
    if (!s.empty() && s.front() == '+') ++begin;
    const auto [end, ec] = std::from_chars(begin, s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size() || begin == end) return std::nullopt;
    return v;
}

std::vector<std::string_view> splitText(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    while (true) {
        const auto at = s.find(sep);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

bool optionSwitchedOn(const eventmodel::registration::Value& v, const DateTime& now) {
    if (!v.Enabled) return false;
    if (!v.EnabledFrom.IsZero() && v.EnabledFrom.After(now)) return false;
    if (!v.EnabledTo.IsZero() && v.EnabledTo.Before(now)) return false;
    return true;
}

// ---- test values ----

std::string randomText(std::size_t n, std::string_view charset) {
    auto r = lib::helpers::RandomStringWithCharset(n, charset);
    return r ? std::move(*r) : std::string();
}

std::int64_t randomUpTo1000() {
    thread_local std::mt19937_64 gen{std::random_device{}()};
    return static_cast<std::int64_t>(gen() % 1000) + 1;
}

Variant firstUsableOption(const Field& f) {
    for (const auto& o : f.Values) {
        if (!o.SoldOut && !variantIsEmpty(o.Value)) return o.Value;
    }
    return {};
}

Variant generalTestValue(Response&, const Field& f) {
    if (!f.Values.empty()) return firstUsableOption(f);
    const std::string& c = f.ControlType;
    if (c == "date") return variant::RString("2000-01-01");
    if (c == "decimal" || c == "currency") return variant::RDecimal(kTestAmount);
    if (c == "integer") return variant::RInt(50);
    if (c == "checkbox") return variant::RBool(true);
    if (c == "file" || c == "picture" || c == "signature") return {};
    return variant::RString("Test-" + randomText(7, kLowerLetters) + "01");
}

Variant sexTestValue(Response&, const Field& f) {
    for (const auto& o : f.Values) {
        if (!o.SoldOut && o.Value.toString() == "m") return o.Value;
    }
    return firstUsableOption(f);
}

Variant emailTestValue(Response&, const Field&) {
    return variant::RString(randomText(7, kLowerLetters) + "@" + randomText(7, kLowerLetters) + ".com");
}

Variant randomNumberTestValue(Response&, const Field&) { return variant::RInt(randomUpTo1000()); }

Variant transponderTestValue(Response&, const Field&) {
    return variant::RString(randomText(5, kTransponderChars) + "01");
}

Variant streetTestValue(Response&, const Field&) {
    return variant::RString("Test-" + randomText(7, kLowerLetters) + " 123");
}

// The sample time of a time format: h, m and s become 1, 2 and 3, k becomes 0.
std::string sampleTime(std::string_view format) {
    std::string out = asciiLower(format);
    for (auto& c : out) {
        if (c == 'h')
            c = '1';
        else if (c == 'm')
            c = '2';
        else if (c == 's')
            c = '3';
        else if (c == 'k')
            c = '0';
    }
    return out;
}

// ---- participant values known by name ----

enum class Known {
    kPlain,
    kSex,
    kBib,
    kBic,
    kIban,
    kYear,
    kRegno,
    kTitle,
    kEmail,
    kCountry,
    kStatus,
    kVoucher,
    kContest,
    kAgeGroup,
    kDateOfBirth,
    kTransponder,
    kZip,
    kFirstName,
};

struct KnownField {
    std::string_view name;  // lower case
    Known kind;
    std::string_view control;
    std::int64_t maxLen;
    std::string_view labelKey;
};

// Sorted by name.
constexpr KnownField kKnownFields[] = {
    {"accountowner", Known::kPlain, "textfield", 70, "GEN_LABELS_ACCOUNTOWNER"},
    {"age", Known::kPlain, "integer", 3, "GEN_LABELS_AGE"},
    {"agegroup1", Known::kAgeGroup, "dropdown", 0, "GEN_LABELS_AGEGROUP1"},
    {"agegroup2", Known::kAgeGroup, "dropdown", 0, "GEN_LABELS_AGEGROUP2"},
    {"agegroup3", Known::kAgeGroup, "dropdown", 0, "GEN_LABELS_AGEGROUP3"},
    {"bib", Known::kBib, "integer", 0, "GEN_LABELS_BIB"},
    {"bic", Known::kBic, "textfield", 11, "GEN_LABELS_BIC"},
    {"cellphone", Known::kPlain, "phonenumber", 255, "GEN_LABELS_CELLPHONE"},
    {"city", Known::kPlain, "textfield", 50, "GEN_LABELS_CITY"},
    {"club", Known::kPlain, "textfield", 100, "GEN_LABELS_CLUB"},
    {"comment", Known::kPlain, "textarea", 0, "GEN_LABELS_COMMENT"},
    {"contest", Known::kContest, "dropdown", 0, "GEN_LABELS_CONTEST"},
    {"country", Known::kCountry, "country", 0, "GEN_LABELS_COUNTRY"},
    {"dateofbirth", Known::kDateOfBirth, "date", 0, "GEN_LABELS_DATEOFBIRTH"},
    {"email", Known::kEmail, "textfield", 100, "GEN_LABELS_EMAIL"},
    {"firstname", Known::kFirstName, "textfield", 50, "GEN_LABELS_FIRSTNAME"},
    {"iban", Known::kIban, "textfield", 36, "GEN_LABELS_IBAN"},
    {"lastname", Known::kPlain, "textfield", 50, "GEN_LABELS_LASTNAME"},
    {"license", Known::kPlain, "textfield", 25, "GEN_LABELS_LICENSE"},
    {"nation", Known::kCountry, "country", 0, "GEN_LABELS_NATION"},
    {"password", Known::kPlain, "password", 0, "GEN_LABELS_PASSWORD"},
    {"phone", Known::kPlain, "phonenumber", 50, "GEN_LABELS_PHONE"},
    {"regno", Known::kRegno, "integer", 0, "GEN_LABELS_REGNO"},
    {"sex", Known::kSex, "dropdown", 0, "GEN_LABELS_SEX"},
    {"state2", Known::kPlain, "textfield", 50, "GEN_LABELS_STATE2"},
    {"status", Known::kStatus, "dropdown", 0, "GEN_LABELS_STATUS"},
    {"street", Known::kPlain, "textfield", 100, "GEN_LABELS_STREET"},
    {"title", Known::kTitle, "dropdown", 0, "GEN_LABELS_TITLE"},
    {"transponder1", Known::kTransponder, "textfield", 20, "GEN_LABELS_TRANSPONDER1"},
    {"transponder2", Known::kTransponder, "textfield", 20, "GEN_LABELS_TRANSPONDER2"},
    {"voucher", Known::kVoucher, "textfield", 20, "GEN_LABELS_VOUCHER"},
    {"year", Known::kYear, "integer", 4, "GEN_LABELS_YEAR"},
    {"zip", Known::kZip, "textfield", 10, "GEN_LABELS_ZIP"},
};
static_assert(std::ranges::is_sorted(kKnownFields, {}, &KnownField::name));

const KnownField* findKnown(std::string_view lowerName) {
    const auto* it = std::ranges::lower_bound(kKnownFields, lowerName, {}, &KnownField::name);
    return it != std::end(kKnownFields) && it->name == lowerName ? it : nullptr;
}

// The texts of fixed options, made once: copies share them.
const Variant& fixedText(std::size_t i) {
    static const Variant kTexts[] = {variant::RString(""),      variant::RString("f"),   variant::RString("m"),
                                     variant::RString("a"),     variant::RString("Dr."), variant::RString("Prof. Dr."),
                                     variant::RString("Prof. ")};
    return kTexts[i];
}

void addOption(Field& f, Variant value, std::string label) {
    f.Values.push_back(SelectValue{.Value = std::move(value), .Label = std::move(label)});
}

// What a known participant value adds to the field; its label is set by the caller.
errors::Error buildKnown(FormBuild& b, const KnownField& k, const eventmodel::registration::Field& s, Field& f) {
    const Handler& h = b.h;
    const std::int64_t contest = b.contest;
    switch (k.kind) {
        case Known::kPlain:
            break;
        case Known::kZip:
            f.testDataCreator = [](Response&, const Field&) { return variant::RString("12345"); };
            break;
        case Known::kFirstName:
            f.testDataCreator = [](Response&, const Field&) { return variant::RString("John"); };
            break;
        case Known::kYear:
            f.testDataCreator = [](Response&, const Field&) { return variant::RInt(2000); };
            f.errorChecks.push_back(yearContestCheck(h, contest));
            break;
        case Known::kSex: {
            auto agenderDisabled = b.agenderDisabled();
            if (!agenderDisabled) return agenderDisabled.error();
            f.Values.reserve(4);
            addOption(f, fixedText(0), "");
            addOption(f, fixedText(1), std::string(b.text("GEN_SEX_FEMALE2")));
            addOption(f, fixedText(2), std::string(b.text("GEN_SEX_MALE2")));
            if (!*agenderDisabled) addOption(f, fixedText(3), std::string(b.text("GEN_SEX_AGENDER2")));
            f.testDataCreator = sexTestValue;
            f.errorChecks.push_back(sexContestCheck(h, contest));
            break;
        }
        case Known::kBib:
            f.testDataCreator = randomNumberTestValue;
            f.errorChecks.push_back(bibCheck(h));
            break;
        case Known::kRegno:
            f.testDataCreator = randomNumberTestValue;
            f.errorChecks.push_back(regnoCheck());
            break;
        case Known::kBic:
            f.errorChecks.push_back(bicCheck(h));
            break;
        case Known::kIban:
            f.errorChecks.push_back(ibanCheck(h));
            break;
        case Known::kTitle:
            f.Values.reserve(4);
            addOption(f, fixedText(0), "");
            addOption(f, fixedText(4), "Dr.");
            addOption(f, fixedText(5), "Prof. Dr.");
            addOption(f, fixedText(6), "Prof.");
            break;
        case Known::kEmail:
            f.testDataCreator = emailTestValue;
            f.errorChecks.push_back(emailCheck());
            break;
        case Known::kCountry: {
            if (s.DefaultValue.empty()) {
                auto c = b.defaultCountry();
                if (!c) return c.error();
                f.Value = variant::RInt(*c);
            } else if (!wholeInt(s.DefaultValue)) {
                if (const auto* c = lib::information::FindCountry(s.DefaultValue)) f.Value = variant::RInt(c->IsoNo);
            }
            const Handler* hp = &h;
            f.testDataCreator = [hp](Response&, const Field&) {
                auto v = hp->client->Settings().GetValue("EventCountry");
                return variant::RInt(v ? v->toInt() : 840);
            };
            break;
        }
        case Known::kStatus:
            for (std::size_t i = 0; i < std::size(kStatusKeys); ++i) {
                addOption(f, variant::RInt(static_cast<std::int64_t>(i)), std::string(b.text(kStatusKeys[i])));
            }
            break;
        case Known::kVoucher:
            f.errorChecks.push_back(voucherCheck(h, contest));
            break;
        case Known::kContest: {
            auto contests = b.contests();
            if (!contests) return contests.error();
            f.Values.reserve((*contests)->size() + 1);
            if (contest == 0) addOption(f, variant::RInt(0), "");
            for (const auto& c : **contests) {
                if (!c.Inactive) addOption(f, variant::RInt(c.ID), lib::helpers::Text(c.Name, b.lang));
            }
            const ContestList list = *contests;
            f.errorChecks.push_back(contestCheck(list));
            const auto flagged = [&](std::string_view flag) {
                return std::ranges::find(f.Flags, flag) != f.Flags.end();
            };
            if (flagged("FilterContests")) f.afterSetValueActions.push_back(filterContests(list));
            if (flagged("ProposeContest")) f.afterSetValueActions.push_back(proposeContest(list));
            if (flagged("ProposeContestByBib")) f.afterSetValueActions.push_back(proposeContestByBib(h));
            break;
        }
        case Known::kAgeGroup: {
            auto groups = b.ageGroups();
            if (!groups) return groups.error();
            const std::int64_t set = k.name.back() - '0';
            addOption(f, variant::RInt(0), "");
            for (const auto& g : **groups) {
                if (g.AGSet == set) addOption(f, variant::RInt(g.ID), g.Name);
            }
            break;
        }
        case Known::kDateOfBirth:
            f.YearTo = b.now.Year();
            f.errorChecks.push_back(dateOfBirthContestCheck(h, contest));
            break;
        case Known::kTransponder:
            f.testDataCreator = transponderTestValue;
            break;
    }
    return {};
}

// What a custom field adds to the field: control, options, default, test value and checks by its kind.
errors::Error buildCustom(FormBuild& b, const eventmodel::CustomField& cf, Field& f) {
    const std::string_view lang = b.lang;
    const bool hasDefault = !cf.Default.empty();
    switch (cf.FieldType) {
        case CustomFieldType::kDropDown:
            f.ControlType = "dropdown";
            for (auto piece : splitText(cf.Config, ';'))
                addOption(f, variant::RString(piece), lib::helpers::Text(piece, lang));
            if (hasDefault) f.Value = variant::RString(cf.Default);
            break;
        case CustomFieldType::kCheckBox:
            f.ControlType = "checkbox";
            if (hasDefault) f.Value = variant::RBool(variant::RString(cf.Default).toBool());
            f.testDataCreator = [](Response&, const Field&) { return variant::RBool(true); };
            break;
        case CustomFieldType::kInteger:
            f.ControlType = "integer";
            if (hasDefault) f.Value = variant::RInt(wholeInt(cf.Default).value_or(0));
            f.testDataCreator = [](Response&, const Field&) { return variant::RInt(50); };
            break;
        case CustomFieldType::kDecimal: {
            f.ControlType = "decimal";
            if (hasDefault) {
                std::string text = cf.Default;
                std::ranges::replace(text, ',', '.');
                f.Value = variant::RDecimal(eventmodel::decimal::FromString(text).value_or(Decimal{}));
            }
            f.testDataCreator = [](Response&, const Field&) { return variant::RDecimal(kTestAmount); };
            break;
        }
        case CustomFieldType::kDate:
            f.ControlType = "date";
            if (hasDefault) f.Value = variant::RDateTime(variant::RString(cf.Default).toDateTime());
            if (!cf.Config.empty()) {
                const auto pieces = splitText(cf.Config, '-');
                f.YearFrom = wholeInt(pieces[0]).value_or(0);
                if (pieces.size() > 1) f.YearTo = wholeInt(pieces[1]).value_or(0);
            }
            f.testDataCreator = [](Response&, const Field&) { return variant::RString("2000-01-01"); };
            break;
        case CustomFieldType::kCurrency:
            f.ControlType = "currency";
            if (hasDefault) f.Value = variant::RString(cf.Default);
            f.testDataCreator = [](Response&, const Field&) { return variant::RDecimal(kTestAmount); };
            break;
        case CustomFieldType::kCountry: {
            f.ControlType = "country";
            auto c = b.defaultCountry();
            if (!c) return c.error();
            f.Value = variant::RInt(*c);
            break;
        }
        case CustomFieldType::kEmail:
            f.ControlType = "textfield";
            f.testDataCreator = emailTestValue;
            f.errorChecks.push_back(emailCheck());
            break;
        case CustomFieldType::kMobile:
            f.ControlType = "phonenumber";
            break;
        case CustomFieldType::kTime: {
            const std::string format = cf.Config.empty() ? std::string("hh:mm:ss") : cf.Config;
            f.ControlType = "time:" + format;
            f.testDataCreator = [sample = variant::RString(sampleTime(format))](Response&, const Field&) {
                return sample;
            };
            break;
        }
        default:
            f.ControlType = "textfield";
            if (hasDefault) f.Value = variant::RString(cf.Default);
            break;
    }
    return {};
}

errors::Error refuse(std::string message) { return errors::New(std::move(message), errors::ErrNo{422}); }

// The special function of the stored field: its control, check or action; 422 when it does not fit.
errors::Error applySpecial(FormBuild& b, const eventmodel::registration::Field& s, Field& f,
                           std::string& defaultLabel) {
    const Handler& h = b.h;
    const std::string& sp = s.Special;
    if (sp.empty()) return {};
    const bool textField = f.ControlType == "textfield";
    const bool bibWishable = textField || f.ControlType == "dropdown" || f.ControlType == "integer";
    const std::string notText = "the field " + s.Name + " is not a text field and therefore cannot ";
    if (sp == "FILE") {
        if (!textField) return refuse(notText + "be used for file upload");
        f.ControlType = "file";
        f.SpecialDetails = s.SpecialDetails;
        f.errorChecks.push_back(fileTypeCheck(h));
    } else if (sp == "PICTURE" || sp == "SIGNATURE") {
        if (!textField) return refuse(notText + "be used for picture upload");
        f.ControlType = sp == "PICTURE" ? "picture" : "signature";
    } else if (sp == "BIBWISH" || sp == "BIBWISH2") {
        if (!bibWishable) {
            return refuse("the field " + s.Name + " is not a text, choice or number field and therefore cannot " +
                          "be used for bib wishes");
        }
        if (sp == "BIBWISH") {
            f.ControlType = "dropdown";
            f.afterSetValueActions.push_back(freeBibOptions(h));
        } else {
            f.ControlType = "integer";
            f.errorChecks.push_back(bibWishCheck(h));
        }
    } else if (sp == "SELECT" || sp == "PROPOSE") {
        f.ControlType = sp == "SELECT" ? "dropdown" : "propose";
        f.afterSetValueActions.push_back(existingValuesOptions(h));
    } else if (sp == "TIME_HHMM" || sp == "TIME_HHMMSS") {
        f.ControlType = asciiLower(sp);
        f.errorChecks.push_back(timeCheck());
    } else if (sp == "STREETANDNUMBER") {
        f.ControlType = "streetAndNumber";
        defaultLabel.assign(b.text("GEN_LABELS_STREET")).append("/").append(b.text("GEN_LABELS_HOUSENUMBER"));
        f.errorChecks.push_back(streetAndNumberCheck());
        f.testDataCreator = streetTestValue;
    } else {
        return refuse("unknown special function \"" + sp + "\"");
    }
    return {};
}

// Stored options give the generated ones their labels and switch some off; they never add options.
void applyStoredOptions(const FormBuild& b, const eventmodel::registration::Field& s, Field& f) {
    f.optionsBeforeStored = f.Values;
    if (!s.Values || s.Values->empty() || f.Values.empty()) return;
    const auto& stored = *s.Values;
    std::vector<Variant> storedValues;
    storedValues.reserve(stored.size());
    for (const auto& v : stored) {
        const auto j = nlohmann::json::parse(v.Value.text, nullptr, false);
        storedValues.push_back(j.is_discarded() ? Variant{} : variant::ToVariant2(j, false));
    }
    for (std::size_t i = f.Values.size(); i-- > 0;) {
        for (std::size_t m = 0; m < stored.size(); ++m) {
            if (!variant::Equals(f.Values[i].Value, storedValues[m], true)) continue;
            const auto& match = stored[m];
            f.Values[i].source = &match;
            f.optionsBeforeStored[i].source = &match;
            if (!match.Label.empty()) {
                f.Values[i].Label = lib::helpers::Text(match.Label, b.lang);
                f.optionsBeforeStored[i].Label = f.Values[i].Label;
            }
            if (!optionSwitchedOn(match, b.now)) f.Values.erase(f.Values.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
}

std::optional<int> hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// The %-escapes decoded, "+" as a blank when plusBlank; none on a malformed escape.
std::optional<std::string> unescape(std::string_view s, bool plusBlank) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            if (i + 2 >= s.size()) return std::nullopt;
            const auto hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
            if (!hi || !lo) return std::nullopt;
            out += static_cast<char>(*hi * 16 + *lo);
            i += 2;
        } else if (s[i] == '+' && plusBlank) {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> queryParameter(std::string_view url, std::string_view name) {
    if (std::ranges::any_of(url, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
        return std::nullopt;
    }
    if (url.starts_with(':')) return std::nullopt;  // a scheme cannot be empty
    if (const auto hash = url.find('#'); hash != std::string_view::npos) url = url.substr(0, hash);
    const auto mark = url.find('?');
    if (!unescape(url.substr(0, mark), false)) return std::nullopt;
    if (mark == std::string_view::npos) return std::string();
    for (auto pair : splitText(url.substr(mark + 1), '&')) {
        if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
        const auto eq = pair.find('=');
        auto key = unescape(pair.substr(0, eq), true);
        if (!key || *key != name) continue;
        if (eq == std::string_view::npos) return std::string();
        if (auto value = unescape(pair.substr(eq + 1), true)) return std::move(*value);
    }
    return std::string();
}

errors::Result<std::int64_t> defaultCountry(const Handler& h) {
    auto s = h.client->Settings().Get({"PartProposeCountryNation", "EventCountry"});
    if (!s) return std::unexpected(s.error());
    const auto propose = s->find("PartProposeCountryNation");
    if (propose != s->end()) {
        const std::string text = propose->second.toString();
        if (!text.empty() && propose->second.toInt() == 0) return 0;
    }
    const auto country = s->find("EventCountry");
    return country == s->end() ? 0 : country->second.toInt();
}

namespace {

// The field of the stored one, whatever encloses it.
errors::Error buildField(FormBuild& b, const eventmodel::registration::Field& s, Field& f, std::string& defaultLabel) {
    f.Name = s.Name;
    f.Mandatory = s.Mandatory == 2 && !b.changeMode ? 0 : s.Mandatory;
    f.ForceUpdate = s.ForceUpdate;
    if (s.Flags) f.Flags = *s.Flags;
    if (!s.Placeholder.empty()) f.Placeholder = lib::helpers::Text(s.Placeholder, b.lang);
    f.source = &s;
    if (!s.DefaultValue.empty()) {
        if (s.DefaultValueType == 0) {
            f.Value = variant::RString(s.DefaultValue);
        } else if (s.DefaultValueType == 1) {
            if (auto v = queryParameter(b.url, s.DefaultValue)) f.Value = variant::RString(*v);
        }
    }
    f.testDataCreator = generalTestValue;
    f.errorChecks.reserve(4);

    const std::string lower = asciiLower(s.Name);
    if (lower.empty()) return errors::New("no field selected");
    if (const KnownField* k = findKnown(lower)) {
        f.ControlType = k->control;
        f.MaxLen = k->maxLen;
        defaultLabel = b.text(k->labelKey);
        if (auto err = buildKnown(b, *k, s, f)) return err;
    } else {
        auto all = b.customFields();
        if (!all) return all.error();
        const auto& list = **all;
        const auto it = std::ranges::find_if(list, [&](const eventmodel::CustomField& c) {
            return eventmodel::collate::EqualFold(c.Name, s.Name) || eventmodel::collate::EqualFold(c.AltName, s.Name);
        });
        if (it == list.end()) return refuse("field " + s.Name + " not found");
        if (auto err = buildCustom(b, *it, f)) return err;
        defaultLabel = it->Label.empty() ? it->Name : lib::helpers::Text(it->Label, b.lang);
        if (s.Placeholder.empty()) f.Placeholder = lib::helpers::Text(it->Placeholder, b.lang);
        f.MaxLen = it->MaxLen;
        f.MinLen = it->MinLen;
    }

    if (f.MinLen > 0) f.errorChecks.push_back(minLenCheck());
    if (f.MaxLen > 0) f.errorChecks.push_back(maxLenCheck());
    if (f.Mandatory != 0) f.errorChecks.push_back(mandatoryCheck());
    applyStoredOptions(b, s, f);
    if (auto err = applySpecial(b, s, f, defaultLabel)) return err;
    if (f.ControlType == "dropdown") {
        f.errorChecks.push_back(optionCheck());
        f.afterSetValueActions.push_back(keepStoredOption());
        if (!s.ControlType.empty()) f.ControlType = s.ControlType;
    }
    return {};
}

}  // namespace

errors::Error createField(FormBuild& b, const eventmodel::registration::Field& s, const Element* parent, Field& f,
                          std::string& defaultLabel) {
    if (const BuiltField* before = b.builtBefore(&s)) {
        f = before->field;
        defaultLabel = before->defaultLabel;
    } else {
        if (auto err = buildField(b, s, f, defaultLabel)) return err;
        b.keep(&s, {f, defaultLabel});
    }
    if (parent && parent->Type == kTypeField && parent->Field && parent->Field->Name == f.Name) {
        f.errorChecks.push_back(confirmationCheck(parent->ID));
        f.testDataCreator = [id = parent->ID](Response& resp, const Field&) {
            const Element* e = findElementByID(resp, id);
            return e && e->Field ? e->Field->Value : Variant{};
        };
    }
    return {};
}

errors::Result<BuiltField> createField(const Handler& h, const eventmodel::registration::Field& s, std::int64_t contest,
                                       const Element* parent, const Translation* tr, const DateTime& now,
                                       std::string_view url, bool changeMode) {
    FormBuild b(h, contest, tr, now, url, changeMode);
    BuiltField out;
    if (auto err = createField(b, s, parent, out.field, out.defaultLabel)) return std::unexpected(err);
    return out;
}

}  // namespace tavro::event::registrations::reghandler::internal

namespace tavro::event::registrations::reghandler {

void Field::createTestData(Response& resp) {
    if (Mandatory == 0 || !variantIsEmpty(Value) || !testDataCreator) return;
    Value = testDataCreator(resp, *this);
}

}  // namespace tavro::event::registrations::reghandler
