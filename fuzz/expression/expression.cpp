// Field names and the expression language on an open event: every text gives a field (the unknown
// field at worst) or none, the field's text form reads back to a field, and the field evaluates over
// the event's participants. The event is a fresh file in a private temporary folder, made once; its
// parse cache is cleared before each input.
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

Event& event() {
  static Event ev;
  return ev;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lib::log::SetDefaultWriter({lib::log::Level::Error});  // the event's own log lines hide the findings
  (void)event();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  Event& ev = event();
  const std::string text(fuzz::Text(data, size));
  // Every input parses afresh, so what it reaches does not depend on the inputs before it.
  ev.e->Fields->ClearCache();
  auto field = ev.e->Fields->GetField(text, nullptr);
  if (!field) return 0;
  const std::string shown = field->ToString(false, 0);
  (void)field->ToString(true, 2);
  fuzz::Check(ev.e->Fields->GetField(shown, nullptr) != nullptr, "a field's text form gives no field", shown);
  (void)field->GetValueMulti(ev.pids, nullptr);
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
