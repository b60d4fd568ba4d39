// An event file uploaded over an open event, as a check-in from another computer sends it: the input
// is the file's bytes, sent zlib-packed in the overwrite job. Any upload either replaces the file or is
// refused with the old file kept, and the event answers jobs afterwards. The event lives in a private
// temporary folder, made once; the seeds are event files made by our own event store.
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "fuzz/fuzz.h"
#include "lib/log/log.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/events.h"

namespace {

namespace events = qelserver::events;
using lib::qelbase::job::QELJob;

// The file is replaced and reopened on every input, with a few syncs each time: it is kept in memory,
// and the upload's pause between closing the old file and replacing it is left out.
struct Harness {
    fuzz::TempDir dir{"zv-fuzz-eventupload", fuzz::MemoryFolder()};
    events::Registry registry{events::RegistryOptions{.overwritePause = {}}};
    std::string file = dir.path() + "/run.qel";
    std::shared_ptr<events::Event> event;

    Harness() {
        fuzz::Check(qelserver::database::sqlite::SQLite(file).Create().has_value(), "cannot create the event file");
        event = registry.GetOrCreateEvent(file, "", {});
        fuzz::Check(event != nullptr, "no event");
        fuzz::Check(event->ProcessJob(QELJob{.Category = 1, .SubCategory = 1, .Param = {file}}).Result >= 0,
                    "cannot open the event");
    }
    ~Harness() {
        if (event) registry.Release(event, 0, true);
    }
};

Harness& harness() {
    static Harness h;
    return h;
}

std::string pack(std::string_view bytes) {
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                             static_cast<uLong>(bytes.size()), 1);
    fuzz::Check(rc == Z_OK, "zlib refused to pack");
    out.resize(size);
    return out;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lib::log::SetDefaultWriter({lib::log::Level::Fatal});
    // The harness starts threads, so it is made on first use: a fuzzing engine may fork after this.
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (std::size_t(4) << 20)) return 0;
    Harness& h = harness();
    const QELJob countJob{.Category = 21, .SubCategory = 1, .Param = {"data/count", "1"}};
    const auto before = h.event->ProcessJob(countJob);
    QELJob upload{.Category = 16, .SubCategory = 1, .Param = {"2"}, .DataBytes = pack(fuzz::Text(data, size))};
    const auto answer = h.event->ProcessJob(upload);
    std::error_code ec;
    fuzz::Check(!std::filesystem::exists(h.file + ".old", ec), "an upload left the old file beside the event's");
    const auto count = h.event->ProcessJob(countJob);
    fuzz::Check(count.Result >= 0, "the event stopped answering after an upload", count.Data);
    // A refused upload keeps the old file, and so its participants.
    if (answer.Result < 0) fuzz::Check(count.Data == before.Data, "a refused upload changed the event", answer.Data);
    return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
    const fuzz::TempDir dir("zv-fuzz-eventupload-seed");
    std::vector<std::string> seeds;
    const std::string empty = dir.path() + "/empty.qel";
    if (qelserver::database::sqlite::SQLite(empty).Create()) seeds.push_back(readFile(empty));
    seeds.push_back(std::string(200, 'x'));
    seeds.push_back("SQLite format 3" + std::string(1, '\0') + std::string(200, '\0'));
    return seeds;
}
