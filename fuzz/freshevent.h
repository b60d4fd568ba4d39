// fuzz/freshevent.h: fresh events for the harnesses whose inputs must each start from the same event.
//
// One small event file (three participants, bibs 1, 2 and 30) is made once in a private folder in memory;
// every Open gives a new engine over a fresh copy of it, so that nothing an input leaves in an event
// (values computed or cached, tables loaded, rows written) changes what the next input reaches.
//
//   static const fuzz::EventTemplate t("zv-fuzz-expression");
//   auto e = t.Open();   // close the engine of the last Open first: the copy replaces its file
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz/fuzz.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/engine/engine.h"

namespace fuzz {

class EventTemplate {
public:
    // Makes the template in a folder named after the harness.
    explicit EventTemplate(std::string_view name) : dir_(name, MemoryFolder()) {
        Check(qelserver::database::sqlite::SQLite(path_).Create().has_value(), "cannot create the event file");
        auto opened = qelserver::events::engine::NewQELFile(path_, nullptr);
        Check(opened.has_value(), "cannot open the event file");
        for (int bib : {1, 2, 30}) {
            (*opened)->Participants->Add(bib, [bib](eventmodel::Participant& p) {
                p.Lastname = "Name" + std::to_string(bib);
                p.Sex = bib % 2 ? "m" : "f";
            });
        }
        Check((*opened)->Close(false).has_value(), "cannot close the event file");
    }
    EventTemplate(const EventTemplate&) = delete;
    EventTemplate& operator=(const EventTemplate&) = delete;

    // Returns an open engine over a fresh copy of the template; the engine of the last Open must be
    // closed first.
    std::unique_ptr<qelserver::events::engine::Engine> Open() const {
        std::error_code ec;
        std::filesystem::copy_file(path_, work_, std::filesystem::copy_options::overwrite_existing, ec);
        Check(!ec, "cannot copy the event file", ec.message());
        auto opened = qelserver::events::engine::NewQELFile(work_, nullptr);
        Check(opened.has_value(), "cannot open the event file");
        return std::move(*opened);
    }

private:
    TempDir dir_;
    std::string path_ = dir_.path() + "/template.qel";
    std::string work_ = dir_.path() + "/event.qel";
};

}  // namespace fuzz
