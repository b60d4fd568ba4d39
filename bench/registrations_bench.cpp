// Registration forms: GetForReg answered from the client's cache beside a bare mutex-guarded map
// lookup of the same shared form, and a miss (a form of 40 elements, 5 of them components of 4
// elements each, read, unnested and zoned) beside a bare nlohmann/json parse of the same six texts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "eventmodel/record/record.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/registrations/registrations.h"

namespace {

using namespace tavro::event;
namespace registration = eventmodel::registration;

constexpr int kComponents = 5;
constexpr int kComponentElements = 4;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

registration::Element fieldElement(std::string name, std::int64_t id) {
    registration::Element e{.Type = "Field",
                            .Enabled = true,
                            .EnabledTo = eventmodel::datetime::New(2030, 1, 1, 0, 0, 0),
                            .ShowIf = "[Age]>10",
                            .ID = id};
    e.Field = registration::Field{.Name = std::move(name), .ControlType = "dropdown", .Mandatory = 1};
    e.Field->Values = std::vector<registration::Value>{
        {.Value = eventmodel::record::RawJSON::Text("a"), .Label = "A", .Enabled = true},
        {.Value = eventmodel::record::RawJSON::Int(2), .Label = "B", .Enabled = true}};
    return e;
}

// Two pages of 20 elements each: boxes of fields, five of the elements components.
registration::Registration makeForm() {
    registration::Registration r{.Name = "Main", .Key = "Abc123Def456", .Type = "single"};
    r.Steps = std::vector<registration::Step>{};
    std::int64_t id = 0;
    int components = 0;
    for (int p = 0; p < 2; ++p) {
        registration::Step step{.ID = p + 1, .Title = "Page", .Enabled = true};
        std::vector<registration::Element> top;
        for (int b = 0; b < 4; ++b) {
            registration::Element box{.Type = "Box", .Label = "Box", .Enabled = true, .ID = ++id};
            std::vector<registration::Element> children;
            for (int f = 0; f < 4; ++f) {
                if (f == 3 && components < kComponents && (b % 2 == 0 || p == 1)) {
                    children.push_back({.Type = "Component", .Label = "C" + std::to_string(components++), .ID = ++id});
                } else {
                    const std::int64_t next = ++id;
                    children.push_back(fieldElement("Field" + std::to_string(next), next));
                }
            }
            box.Children = std::move(children);
            top.push_back(std::move(box));
        }
        step.Elements = std::move(top);
        r.Steps->push_back(std::move(step));
    }
    if (id != 40 || components != kComponents) fail("the form should have 40 elements and 5 components");
    return r;
}

registration::Component makeComponent(int n) {
    registration::Component c{.Name = "C" + std::to_string(n), .Elements = std::vector<registration::Element>{}};
    for (int i = 0; i < kComponentElements; ++i)
        c.Elements->push_back(fieldElement("Extra" + std::to_string(i), i + 1));
    return c;
}

std::size_t countElements(const registrations::Elements& es) {
    std::size_t n = 0;
    if (es)
        for (const auto& e : *es) n += 1 + countElements(e.Children);
    return n;
}

std::size_t countElements(const nlohmann::json& elements) {
    std::size_t n = 0;
    if (elements.is_array())
        for (const auto& e : elements) n += 1 + countElements(e["Children"]);
    return n;
}

struct Fixture {
    Fixture() : forms(ev.Client()) {
        texts.push_back(eventmodel::record::ToJSON(makeForm()));
        ev.SetSetting("Registration_Main", eventmodel::variant::RString(texts.back()));
        for (int i = 0; i < kComponents; ++i) {
            texts.push_back(eventmodel::record::ToJSON(makeComponent(i)));
            ev.SetSetting("RegistrationComponent_C" + std::to_string(i), eventmodel::variant::RString(texts.back()));
        }
        ev.SetSetting("EventTimeZone", eventmodel::variant::RString("Europe/Berlin"));
        ev.Changed();
        auto form = forms.GetForReg("Main");
        if (!form) fail(form.error().Text());
        cached = *form;
        bare.emplace("registration_Main", cached);
    }
    eventtest::Event ev;
    registrations::Command forms;
    std::vector<std::string> texts;  // the form, then its components
    std::shared_ptr<const registration::Registration> cached;
    std::mutex mu;
    std::unordered_map<std::string, std::shared_ptr<const registration::Registration>> bare;
};

Fixture& Shared() {
    static Fixture f;
    static const bool checked = [] {
        // Hit: both sides hand out the one cached form.
        auto hit = f.forms.GetForReg("Main");
        if (!hit || hit->get() != f.bare.at("registration_Main").get()) fail("a hit should give the cached form");
        // Miss: the unnested form holds as many elements as the parsed texts together.
        std::size_t ours = 0;
        for (const auto& s : *f.cached->Steps) ours += countElements(s.Elements);
        std::size_t parsed = 0;
        const auto form = nlohmann::json::parse(f.texts[0]);
        for (const auto& s : form["Steps"]) parsed += countElements(s["Elements"]);
        for (std::size_t i = 1; i < f.texts.size(); ++i)
            parsed += countElements(nlohmann::json::parse(f.texts[i])["Elements"]);
        if (ours != parsed || ours != 40 + kComponents * kComponentElements) fail("the element counts differ");
        return true;
    }();
    (void)checked;
    return f;
}

void BM_BareMutexMapLookup(benchmark::State& state) {
    Fixture& f = Shared();
    const std::string key = "registration_Main";
    for (auto _ : state) {
        std::shared_ptr<const registration::Registration> got;
        {
            std::lock_guard l(f.mu);
            const auto it = f.bare.find(key);
            if (it != f.bare.end()) got = it->second;
        }
        benchmark::DoNotOptimize(got);
    }
}
BENCHMARK(BM_BareMutexMapLookup);

void BM_GetForRegHit(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) {
        auto got = f.forms.GetForReg("Main");
        benchmark::DoNotOptimize(got);
    }
}
BENCHMARK(BM_GetForRegHit);

void BM_BareNlohmannDecode(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) {
        for (const auto& text : f.texts) {
            auto j = nlohmann::json::parse(text);
            benchmark::DoNotOptimize(j);
        }
    }
}
BENCHMARK(BM_BareNlohmannDecode);

void BM_GetForRegMiss(benchmark::State& state) {
    Fixture& f = Shared();
    const auto& cache = f.ev.Client()->Cache();
    for (auto _ : state) {
        cache->Delete(registrations::kCachePrefix, "Main");
        auto got = f.forms.GetForReg("Main");
        if (!got) fail(got.error().Text());
        benchmark::DoNotOptimize(got);
    }
}
BENCHMARK(BM_GetForRegMiss);

}  // namespace
