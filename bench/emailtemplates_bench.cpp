// Previews of a per-participant e-mail template for 10,000 participants: BM_CreatePreviews (the
// template's data request to a fake event server on loopback, then the previews with senders and
// checks) beside BM_BarePreviewTexts (the same request, then a hand-written loop building the same
// messages). Both sides include the request and decoding of the rows, so the pair shows what the
// builder adds to them. Before timing, both give the same previews.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/variant.h"
#include "lib/helpers/text.h"
#include "tavro/pkg/event/emailtemplates/emailtemplates.h"
#include "tavro/pkg/event/eventtest/eventtest.h"

namespace tavro::event::emailtemplates {
namespace {

namespace et = eventmodel::emailtemplate;
namespace variant = eventmodel::variant;

constexpr int kRecords = 10000;

EmailTemplate Template() {
    EmailTemplate t;
    t.Subject = "Your start number [Bib]";
    t.Text = "Dear [Firstname], your start number is [Bib].";
    t.Sender = "[OfficeMail]";
    t.ReplyTo = "office@example.org";
    t.HTML = true;
    return t;
}

std::string Rows() {
    std::string out = "[";
    for (int i = 1; i <= kRecords; ++i) {
        if (i > 1) out += ',';
        const std::string n = std::to_string(i);
        out += "[" + n + "," + std::to_string(1000 + i) + ",\"en\",\"runner" + n +
               "@example.org\",\"Your start number " + n + "\",\"Dear Runner, your start number is " + n +
               ".\",\"entries@example.org\"]";
    }
    return out + "]";
}

struct Fixture {
    eventtest::Event ev;
    Command c{ev.Client(), "17", nullptr, nullptr, nullptr};
    EmailTemplate t = Template();
    Fixture() { ev.AnswerData("data/list", "", {.Code = 1, .Body = Rows()}); }
};

Fixture& Shared() {
    static Fixture f;
    return f;
}

// The same messages by hand: one request for the same fields, then one preview per row.
std::vector<Preview> Bare(Fixture& f) {
    const std::vector<std::string> fields{"Bib", "ID", "Language", "Email", f.t.Subject, f.t.Text, f.t.Sender};
    auto rows = f.ev.Client()->Data().Get(fields, "", {}, {"Bib"}, 0, 0, "", {});
    if (!rows) std::abort();
    std::vector<Preview> out;
    out.reserve(rows->size());
    for (const auto& row : *rows) {
        Preview p;
        p.Type = et::Type::kEmail;
        p.Bibs = std::vector<std::int64_t>{variant::ToInt(row[0])};
        p.PIDs = std::vector<std::int64_t>{variant::ToInt(row[1])};
        p.Email = variant::ToString(row[3]);
        p.Subject = variant::ToString(row[4]);
        p.Text = variant::ToString(row[5]);
        std::string sender = variant::ToString(row[6]);
        p.Sender = sender.size() >= 2 ? std::move(sender) : f.t.Sender;
        p.ReplyTo = f.t.ReplyTo;
        p.HTML = f.t.HTML;
        std::vector<std::string> errs;
        if (p.Email.empty()) {
            errs.emplace_back("no email given");
        } else if (!lib::helpers::IsEmailValidList(p.Email)) {
            errs.emplace_back("email invalid");
        }
        if (p.Subject.empty()) errs.emplace_back("no subject given");
        if (p.Text.empty()) errs.emplace_back("no text given");
        if (!errs.empty()) p.Errors = std::move(errs);
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<Preview> Built(Fixture& f) {
    auto out = f.c.CreatePreviews(f.t, "", 0, false);
    if (!out) std::abort();
    return std::move(*out);
}

// Both sides give the same messages, once before timing.
void CheckSame(Fixture& f) {
    static const bool same = [&] {
        const auto a = Built(f), b = Bare(f);
        if (a.size() != static_cast<std::size_t>(kRecords) || a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (eventmodel::record::ToJSON(a[i]) != eventmodel::record::ToJSON(b[i])) return false;
        }
        return true;
    }();
    if (!same) {
        std::cerr << "CreatePreviews and the hand loop differ\n";
        std::abort();
    }
}

void BM_CreatePreviews(benchmark::State& state) {
    Fixture& f = Shared();
    CheckSame(f);
    for (auto _ : state) benchmark::DoNotOptimize(Built(f));
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_CreatePreviews)->Unit(benchmark::kMillisecond);

void BM_BarePreviewTexts(benchmark::State& state) {
    Fixture& f = Shared();
    CheckSame(f);
    for (auto _ : state) benchmark::DoNotOptimize(Bare(f));
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_BarePreviewTexts)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavro::event::emailtemplates
