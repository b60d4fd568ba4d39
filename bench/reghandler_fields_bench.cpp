// Building the running elements of a group page, 40 stored elements (known fields, custom fields,
// choices, texts with placeholders, an HTML block) over 10 lines, beside a hand loop that copies the
// same definitions into running records without any of the engine's rules; and the options of the
// values already used in the event (10,000 of them, sorted in German order ignoring case), beside a
// hand loop sorting them by ICU sort keys.
#include <benchmark/benchmark.h>

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/registrations/reghandler/internal/checks.h"
#include "tavro/pkg/event/registrations/reghandler/internal/steps.h"
#include "tavro/pkg/event/registrations/reghandler/reghandler.h"

namespace {

namespace reg = eventmodel::registration;
namespace rh = tavro::event::registrations::reghandler;
namespace variant = eventmodel::variant;
using eventmodel::variant::Variant;

constexpr int kLines = 10;

struct Page {
    std::unique_ptr<tavro::event::eventtest::Event> ev;
    std::shared_ptr<const tavro::translator::Translation> tr;
    std::shared_ptr<rh::Handler> handler;
    tavro::event::registrations::Elements stored;
    std::vector<std::int64_t> lines;
    eventmodel::datetime::DateTime now{eventmodel::zone::Time::FromUnix(1'750'000'000), true};
};

reg::Element field(std::int64_t id, std::string name, std::string label, std::int64_t mandatory) {
    reg::Element e{.Type = "Field", .Label = std::move(label), .Enabled = true};
    e.ID = id;
    e.Field = reg::Field{.Name = std::move(name), .ControlType = "", .Mandatory = mandatory};
    return e;
}

const Page& page() {
    static const Page p = [] {
        Page p;
        p.ev = std::make_unique<tavro::event::eventtest::Event>();
        p.ev->SetContests({{.ID = 1, .Name = "10 km"}, {.ID = 2, .Name = "5 km"}, {.ID = 3, .Name = "Walk"}});
        p.ev->SetSetting("EventCountry", variant::RInt(276));
        p.ev->AnswerData(
            "fields/get", "",
            {.Code = 1,
             .Body = eventmodel::record::ToJSON(std::vector<eventmodel::CustomField>{
                 {.ID = 1, .Name = "Shirt", .FieldType = eventmodel::CustomFieldType::kDropDown, .Config = "S;M;L;XL"},
                 {.ID = 2, .Name = "Member", .FieldType = eventmodel::CustomFieldType::kCheckBox},
                 {.ID = 3, .Name = "Team", .MaxLen = 40},
                 {.ID = 4, .Name = "Best", .FieldType = eventmodel::CustomFieldType::kTime}})});
        p.tr = tavro::event::eventtest::NewTranslation("en", {{"GEN_LABELS_CLUB", "Club"}, {"GEN_SEX_MALE2", "male"}});
        const char* names[] = {"Lastname", "Firstname", "Sex",    "Year",    "DateOfBirth", "Email",    "Street",
                               "Zip",      "City",      "Nation", "Club",    "Phone",       "Contest",  "Shirt",
                               "Member",   "Team",      "Best",   "Comment", "License",     "Cellphone"};
        std::vector<reg::Element> all;
        std::int64_t id = 0;
        for (const char* n : names) {
            ++id;
            all.push_back(field(id, n, id % 3 == 0 ? "" : std::string(n), id % 2));
        }
        for (int i = 0; i < 10; ++i) {
            reg::Element t{.Type = "Text", .Label = "{de:Läufer {n}|en:Runner {n}}", .Enabled = true};
            t.ID = ++id;
            all.push_back(std::move(t));
        }
        for (int i = 0; i < 9; ++i) all.push_back(field(++id, names[i], "Again " + std::string(names[i]), 1));
        reg::Element html{.Type = "HTML", .Label = "<p>Please <b>check</b> your entries.</p>", .Enabled = true};
        html.ID = ++id;
        all.push_back(std::move(html));
        p.stored = std::move(all);
        for (int l = 0; l < kLines; ++l) p.lines.push_back(l);
        p.handler = rh::NewHandler(std::make_shared<const reg::Registration>(), p.ev->Client(), nullptr, nullptr,
                                   nullptr, nullptr, "17", nullptr, "");
        return p;
    }();
    return p;
}

std::vector<rh::Element> build(const Page& p) {
    auto r =
        rh::internal::createElements(*p.handler, p.lines, p.stored, 0, nullptr, {}, p.tr.get(), p.now, "", "", false);
    if (!r) {
        std::fprintf(stderr, "createElements: %s\n", r.error().Text().c_str());
        std::abort();
    }
    return std::move(*r);
}

// The same definitions copied into running records, line by line, without the engine's rules.
std::vector<rh::Element> bareCopy(const Page& p) {
    std::vector<rh::Element> out;
    const auto& list = *p.stored;
    out.reserve(list.size() * p.lines.size());
    char buf[24];
    for (std::int64_t line : p.lines) {
        for (const auto& s : list) {
            rh::Element& e = out.emplace_back();
            e.ID.append(buf, std::to_chars(buf, buf + sizeof buf, s.ID).ptr);
            e.ID += '_';
            e.ID.append(buf, std::to_chars(buf, buf + sizeof buf, line).ptr);
            e.Type = s.Type;
            e.Label = s.Label;
            e.Common = s.Common;
            e.ClassName = "ZVReg_" + e.ID;
            e.RecordIndexes.assign(1, line);
            e.source = &s;
            if (s.Field) {
                rh::Field f;
                f.Name = s.Field->Name;
                f.ControlType = s.Field->ControlType;
                f.Mandatory = s.Field->Mandatory;
                f.Placeholder = s.Field->Placeholder;
                f.source = &*s.Field;
                e.Field = std::move(f);
            }
        }
    }
    return out;
}

bool sameShape(const std::vector<rh::Element>& a, const std::vector<rh::Element>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].ID != b[i].ID || a[i].RecordIndexes != b[i].RecordIndexes ||
            a[i].Field.has_value() != b[i].Field.has_value()) {
            return false;
        }
        if (a[i].Field && a[i].Field->Name != b[i].Field->Name) return false;
    }
    return true;
}

void checkPair() {
    static const bool ok = sameShape(build(page()), bareCopy(page()));
    if (!ok) {
        std::fprintf(stderr, "createElements and the bare copy differ\n");
        std::abort();
    }
}

void BM_CreateElements(benchmark::State& state) {
    checkPair();
    const Page& p = page();
    for (auto _ : state) {
        auto elements = build(p);
        benchmark::DoNotOptimize(elements.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(p.stored->size()) * kLines);
}
BENCHMARK(BM_CreateElements);

void BM_BareDeepCopyElements(benchmark::State& state) {
    checkPair();
    const Page& p = page();
    for (auto _ : state) {
        auto elements = bareCopy(p);
        benchmark::DoNotOptimize(elements.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(p.stored->size()) * kLines);
}
BENCHMARK(BM_BareDeepCopyElements);

// ---- options of the values already used ----

constexpr std::size_t kValues = 10'000;

// The event's answer: a head row, then club names in mixed case, some twice, a few empty.
const std::vector<std::vector<Variant>>& usedValues() {
    static const std::vector<std::vector<Variant>> rows = [] {
        const char* stems[] = {"Läufer", "laufclub", "Österreich", "TV", "sv", "Ärzte", "Zug", "bern", "Turnverein"};
        std::vector<std::vector<Variant>> out;
        out.push_back({variant::RString("Club")});
        for (std::size_t i = 0; i < kValues; ++i) {
            const std::size_t n = (i * 7919) % (kValues / 2);  // every name about twice, in scattered order
            std::string name =
                i % 500 == 0 ? std::string() : std::string(stems[n % std::size(stems)]) + " " + std::to_string(n);
            out.push_back({variant::RString(name)});
        }
        return out;
    }();
    return rows;
}

const std::vector<std::string> kAdditional = {"Vereinslos"};

std::vector<rh::SelectValue> existingOptions() {
    rh::Field f;
    rh::internal::addExistingValues(f, usedValues(), kAdditional);
    return std::move(f.Values);
}

// The same options by hand: ICU sort keys made once per label, sorted, adjacent equal texts dropped.
std::vector<rh::SelectValue> bareSortKeys(const icu::Collator& coll) {
    const auto& rows = usedValues();
    std::vector<std::pair<std::string, std::string>> keyed;  // sort key + 0 + label, label
    keyed.reserve(rows.size() + 1);
    auto add = [&](std::string label) {
        const icu::UnicodeString u = icu::UnicodeString::fromUTF8(label);
        std::string key(label.size() * 2 + 16, '\0');
        std::int32_t n =
            coll.getSortKey(u, reinterpret_cast<std::uint8_t*>(key.data()), static_cast<std::int32_t>(key.size()));
        if (n > static_cast<std::int32_t>(key.size())) {
            key.resize(static_cast<std::size_t>(n));
            n = coll.getSortKey(u, reinterpret_cast<std::uint8_t*>(key.data()), n);
        }
        key.resize(static_cast<std::size_t>(n));  // its closing zero byte separates it from the label
        key += label;
        keyed.emplace_back(std::move(key), std::move(label));
    };
    add("");
    for (std::size_t i = 1; i < rows.size(); ++i) {
        std::string label = rows[i][0].toString();
        if (!label.empty()) add(std::move(label));
    }
    for (const auto& a : kAdditional) add(a);
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<rh::SelectValue> out;
    out.reserve(keyed.size());
    for (auto& [key, label] : keyed) {
        if (!out.empty() && out.back().Label == label) continue;
        out.push_back(rh::SelectValue{.Value = variant::RString(label), .Label = std::move(label)});
    }
    return out;
}

std::unique_ptr<icu::Collator> germanCollator() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale("de"), status));
    if (U_FAILURE(status) || !c) {
        std::fprintf(stderr, "no German collator\n");
        std::abort();
    }
    c->setStrength(icu::Collator::SECONDARY);
    return c;
}

void checkOptionsPair() {
    static const bool ok = [] {
        const auto a = existingOptions();
        const auto b = bareSortKeys(*germanCollator());
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i].Label != b[i].Label || a[i].Value.toString() != b[i].Value.toString()) return false;
        }
        return true;
    }();
    if (!ok) {
        std::fprintf(stderr, "the existing-values options and the bare sort differ\n");
        std::abort();
    }
}

void BM_ExistingValuesOptions(benchmark::State& state) {
    checkOptionsPair();
    for (auto _ : state) {
        auto options = existingOptions();
        benchmark::DoNotOptimize(options.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kValues));
}
BENCHMARK(BM_ExistingValuesOptions);

void BM_BareICUSortKeys(benchmark::State& state) {
    checkOptionsPair();
    const auto coll = germanCollator();
    for (auto _ : state) {
        auto options = bareSortKeys(*coll);
        benchmark::DoNotOptimize(options.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kValues));
}
BENCHMARK(BM_BareICUSortKeys);

}  // namespace
