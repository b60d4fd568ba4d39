// Building the running elements of a group page, 40 stored elements (known fields, custom fields,
// choices, texts with placeholders, an HTML block) over 10 lines, beside a hand loop that copies the
// same definitions into running records without any of the engine's rules.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/registrations/reghandler/internal/steps.h"
#include "tavro/pkg/event/registrations/reghandler/reghandler.h"

namespace {

namespace reg = eventmodel::registration;
namespace rh = tavro::event::registrations::reghandler;
namespace variant = eventmodel::variant;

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
        p.ev->AnswerData("fields/get", "", {.Code = 1, .Body = eventmodel::record::ToJSON(std::vector<eventmodel::CustomField>{
                                                {.ID = 1, .Name = "Shirt", .FieldType = eventmodel::CustomFieldType::kDropDown,
                                                 .Config = "S;M;L;XL"},
                                                {.ID = 2, .Name = "Member", .FieldType = eventmodel::CustomFieldType::kCheckBox},
                                                {.ID = 3, .Name = "Team", .MaxLen = 40},
                                                {.ID = 4, .Name = "Best", .FieldType = eventmodel::CustomFieldType::kTime}})});
        p.tr = tavro::event::eventtest::NewTranslation("en", {{"GEN_LABELS_CLUB", "Club"}, {"GEN_SEX_MALE2", "male"}});
        const char* names[] = {"Lastname", "Firstname", "Sex", "Year", "DateOfBirth", "Email", "Street", "Zip",
                               "City", "Nation", "Club", "Phone", "Contest", "Shirt", "Member", "Team",
                               "Best", "Comment", "License", "Cellphone"};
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
    auto r = rh::internal::createElements(*p.handler, p.lines, p.stored, 0, nullptr, {}, p.tr.get(), p.now, "", "", false);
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
        if (a[i].ID != b[i].ID || a[i].RecordIndexes != b[i].RecordIndexes || a[i].Field.has_value() != b[i].Field.has_value()) {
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
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(p.stored->size()) * kLines);
}
BENCHMARK(BM_CreateElements);

void BM_BareDeepCopyElements(benchmark::State& state) {
    checkPair();
    const Page& p = page();
    for (auto _ : state) {
        auto elements = bareCopy(p);
        benchmark::DoNotOptimize(elements.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(p.stored->size()) * kLines);
}
BENCHMARK(BM_BareDeepCopyElements);

}  // namespace
