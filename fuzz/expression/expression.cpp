// Field names and the expression language on an open event: every text gives a field (the unknown
// field at worst) or none, the field's text form reads back to a field, and the field evaluates over
// the event's participants. The event is a fresh file in a private temporary folder, made once.
// Every input is parsed past the registry's parse cache (which would answer a text seen before without
// parsing it, so that what an input reaches would depend on the inputs before it) and then simplified
// as the parser simplifies a whole expression.
#include <string>

#include "fuzz/fuzz.h"
#include "lib/log/log.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/engine/engine.h"

namespace {

namespace engine = qelserver::events::engine;

struct Event {
  fuzz::TempDir dir{"zv-fuzz-expression"};
  std::unique_ptr<engine::Engine> e;
  qelserver::events::memdb::gen::PartIDList pids;

  Event() {
    const std::string path = dir.path() + "/event.qel";
    fuzz::Check(qelserver::database::sqlite::SQLite(path).Create().has_value(), "cannot create the event file");
    auto opened = engine::NewQELFile(path, nullptr);
    fuzz::Check(opened.has_value(), "cannot open the event file");
    e = std::move(*opened);
    for (int bib : {1, 2, 30}) {
      e->Participants->Add(bib, [bib](eventmodel::Participant& p) {
        p.Lastname = "Name" + std::to_string(bib);
        p.Sex = bib % 2 ? "m" : "f";
      });
    }
    pids = e->PartIDs().AllPIDs();
  }
  ~Event() {
    if (e) e->Close(false);
  }
};

// Parses the text past the parse cache, simplifies, reads the text form back and evaluates.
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
  (void)field->GetValueMulti(ev.pids, nullptr);
}

// The event, made on first use (it starts threads, and a fuzzing engine may fork after its set-up)
// and then given the seeds once, so that the tables and caches the language fills on first use are
// full before the search measures what an input reaches.
Event& event() {
  static Event ev;
  static const bool warm = [] {
    for (const std::string& seed : fuzz::FuzzSeeds()) parseAndEvaluate(ev, seed);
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
  parseAndEvaluate(event(), std::string(fuzz::Text(data, size)));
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
