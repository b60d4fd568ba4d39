// Field names and the expression language on an open event: every text gives a field (the unknown
// field at worst) or none, the field's text form reads back to a field, and the field evaluates over
// the event's participants. All inputs share one event, opened from a copy of one small file; before
// each input the registry's parse cache is dropped (texts inside an expression, such as those an
// aggregate function takes, are parsed through it). Every input is parsed past the cache (which would
// answer a text seen before without parsing it) and then simplified as the parser simplifies a whole
// expression. Opening a fresh event per input costs ten times the input itself.
//
// scripts/fuzz instruments only the field code for this target (instrument.txt): the event's own
// threads run beside the inputs, and coverage they add at random would hide what an input reaches.
#include <memory>
#include <string>

#include "fuzz/freshevent.h"
#include "fuzz/fuzz.h"
#include "lib/log/log.h"
#include "qelserver/pkg/events/engine/engine.h"
#include "qelserver/pkg/events/engine/fields/expressions/expression.h"
#include "qelserver/pkg/events/memdb/gen/env.h"

namespace {

namespace engine = qelserver::events::engine;

// An event over a copy of the template, closed when the object goes.
struct Event {
    std::unique_ptr<engine::Engine> e;
    qelserver::events::memdb::gen::PartIDList pids;

    explicit Event(const fuzz::EventTemplate& t) : e(t.Open()), pids(e->PartIDs().AllPIDs()) {}
    ~Event() {
        if (e) e->Close(false);
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
};

// Parses the text past the parse cache, simplifies, reads the text form back and evaluates. The
// evaluation runs on this thread (the task-tree depth at the limit, as for a task nested deep): an
// expression hands its parameters to the pool or not by how long its last evaluation took, which
// would vary what an input reaches from run to run.
void parseAndEvaluate(Event& ev, const std::string& text) {
    engine::fields::GetFieldEnv fresh;
    fresh.NoSimplification = true;
    auto field = ev.e->Fields->GetField(text, &fresh);
    if (!field) return;
    engine::fields::GetFieldEnv simplifying;
    if (auto simple = field->Simplify(nullptr, &simplifying)) field = simple;
    const std::string shown = field->ToString(false, 0);
    (void)field->ToString(true, 2);
    engine::fields::GetFieldEnv again;
    again.NoSimplification = true;
    fuzz::Check(ev.e->Fields->GetField(shown, &again) != nullptr, "a field's text form gives no field", shown);
    auto env = qelserver::events::memdb::gen::NewGetValueEnv();
    for (int i = 0; i < engine::fields::expressions::Expression::kMaxTaskTreeDepth; ++i) {
        qelserver::events::memdb::gen::TaskTreeDepthInc(env.get());
    }
    (void)field->GetValueMulti(ev.pids, env.get());
}

// The event, opened on first use (opening an event starts threads, and a fuzzing engine may fork
// after its set-up; it closes before the template's folder goes); the seeds and a few texts then run
// once, so that what the language and the event load or fill on first use is there before the search
// measures what an input reaches.
Event& sharedEvent() {
    static const fuzz::EventTemplate t("zv-fuzz-expression");
    static Event ev(t);
    static const bool warm = [] {
        for (const std::string& seed : fuzz::FuzzSeeds()) parseAndEvaluate(ev, seed);
        // Parts of the event loaded on first use, which the seeds do not reach: the result calculators.
        for (const char* text : {"TTLast(\"x\")"}) parseAndEvaluate(ev, text);
        return true;
    }();
    (void)warm;
    return ev;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lib::log::SetDefaultWriter({lib::log::Level::Error});  // the event's own log lines hide the findings
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    Event& ev = sharedEvent();
    ev.e->Fields->DropCache();
    parseAndEvaluate(ev, std::string(fuzz::Text(data, size)));
    return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
    return {"[Bib]+1",
            "Lastname",
            "if([Sex]=\"f\";[Bib]*2;[Bib]/0)",
            "#Hello [Firstname] [Lastname]",
            "left([Lastname];3) & \" \" & ucase([Sex])",
            "(([Bib]>1 AND [Bib]<30) OR [Bib]=30)",
            "[Contest.Name]",
            "T1.Decimal",
            "format([Bib];\"0000\")",
            "-[Bib]^2 mod 7",
            "[[[Bib]]]"};
}
