// A participant archive imported into an event, as the archive import's request body brings it: any
// body replaces the archive or is refused with a message and the old archive kept; an accepted archive
// downloads as JSON that imports again to the same download, its people can be searched, and the event
// answers jobs afterwards. The event is opened once (each import replaces the whole archive); the
// seeds are archives our own writer makes, one of them written from the event's participants.
#include <memory>
#include <string>

#include "eventmodel/archives/archives.h"
#include "eventmodel/record/record.h"
#include "fuzz/freshevent.h"
#include "fuzz/fuzz.h"
#include "lib/log/log.h"
#include "qelserver/pkg/events/api/api.h"
#include "qelserver/pkg/events/command/command.h"
#include "qelserver/pkg/events/engine/engine.h"

namespace {

namespace engine = qelserver::events::engine;
namespace api = qelserver::events::api;
using lib::qelbase::job::QELJob;

struct Event {
  std::shared_ptr<engine::Engine> e;
  std::shared_ptr<qelserver::events::command::Commands> commands;
  std::shared_ptr<api::HTTPAPI> http;

  explicit Event(const fuzz::EventTemplate& t)
      : e(t.Open()), commands(qelserver::events::command::NewCommands(e)), http(api::NewHTTPAPI(commands)) {}
  ~Event() {
    http.reset();
    if (commands) commands->Close();
    if (e) e->Close(false);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  lib::qelbase::job::JobResult run(std::string request, std::string body = {}) {
    QELJob j{.Category = 21, .SubCategory = 1, .Param = {std::move(request), "1"}, .DataBytes = std::move(body)};
    j.UserNameForHistory = "fuzz";
    return http->ProcessJob(j);
  }
  std::string download() {
    const auto d = run("archives/download");
    fuzz::Check(d.Result >= 0, "the archive does not download", d.Data);
    return d.Data;
  }
};

Event& event() {
  static const fuzz::EventTemplate t("zv-fuzz-archiveimport");
  static Event ev(t);
  return ev;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lib::log::SetDefaultWriter({lib::log::Level::Fatal});
  // The harness starts threads, so it is made on first use: a fuzzing engine may fork after this.
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  Event& ev = event();
  const std::string before = ev.download();
  const auto imported = ev.run("archives/import", std::string(fuzz::Text(data, size)));
  const std::string after = ev.download();
  if (imported.Result < 0) {
    fuzz::Check(!imported.Data.empty(), "an archive refused without a message");
    fuzz::Check(after == before, "a refused archive changed the stored one", imported.Data);
  } else {
    const auto again = ev.run("archives/import", after);
    fuzz::Check(again.Result >= 0, "a downloaded archive does not import", again.Data);
    fuzz::Check(ev.download() == after, "a downloaded archive imports changed", after);
    const auto matches = ev.run("archives/getmatches?prefix=m&maxnumber=3");
    fuzz::Check(matches.Result >= 0, "an archive that cannot be searched", matches.Data);
  }
  const auto count = ev.run("data/count");
  fuzz::Check(count.Result >= 0, "the event stopped answering", count.Data);
  return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
  namespace archives = eventmodel::archives;
  archives::Archive a;
  a.Events = std::vector<archives::Event>{{.ID = "EV1", .Name = "City Run"}};
  a.Participants = std::vector<archives::Participant>{
      {.ID = 1, .RegNo = "7", .Lastname = "Müller", .Firstname = "Anna", .Sex = "f", .City = "Köln", .Country = 276,
       .Club = "LG Nord", .AddFields = std::map<std::string, eventmodel::record::RawJSON>{{"Shirt", {"\"M\""}}}},
      {.ID = 2, .RegNo = "8", .Lastname = "Meyer", .Firstname = "Ben", .Sex = "m", .Nation = 40}};
  std::vector<std::string> seeds{eventmodel::record::ToJSON(a), "{}", "null"};
  // The archive the event writes of its own participants.
  Event& ev = event();
  fuzz::Check(ev.run("archives/write").Result >= 0, "the event's participants are not archived");
  seeds.push_back(ev.download());
  fuzz::Check(ev.run("archives/remove").Result >= 0, "the archive is not removed");
  return seeds;
}
