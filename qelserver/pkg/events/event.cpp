#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <random>
#include <thread>

#include "eventmodel/datetime/datetime.h"
#include "eventmodel/variant/variant.h"
#include "lib/helpers/hash.h"
#include "lib/helpers/rpanic/rpanic.h"
#include "lib/log/log.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/events.h"
#include "qelserver/pkg/events/internal/upload.h"

namespace qelserver::events {

namespace errors = lib::log::errors;
namespace fs = std::filesystem;
using errors::ErrNo;

namespace {

JobResult fail(const QELJob& job, std::string msg, std::int64_t no) {
    return job.RespondError(errors::New(std::move(msg), ErrNo{no}));
}

// Creates the folders of the part of the path before its last "/" (when that is not the first
// character), so that a new file can be written there.
void makeFolders(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    std::error_code ec;
    fs::create_directories(path.substr(0, slash), ec);
}

}  // namespace

std::string NewEventID() {
    thread_local std::mt19937 rng{std::random_device{}()};
    std::uniform_int_distribution<int> letter(0, 24);
    std::string id(5, 'A');
    for (char& c : id) c = char('A' + letter(rng));
    return id;
}

Event::Event(Registry& registry, std::int64_t id, std::string filename, FatalErrorHandler onFatal)
    : registry_(registry), id_(id), filename_(std::move(filename)), openSince_(Clock::now()) {
    cbFatalError_ = [this, onFatal = std::move(onFatal)](const Error& err) {
        if (onFatal) onFatal(*this, err);
    };
    closedFuture_ = closed_.get_future().share();
    memSaver_ =
        lib::helpers::dofrequently::NewDoFrequently([this] { reduceMem(); }, registry.Options().memSaverInterval);
}

Event::~Event() {
    if (memSaver_) memSaver_->ShutDown(true);
    stopWarm();
}

void Event::startWarm() {
    std::shared_ptr<command::Commands> c;
    {
        std::lock_guard g(fileMu_);
        c = commands_;
    }
    if (!c) return;
    std::lock_guard lock(warmMu_);
    // The first list after an open would otherwise load the tables and calculate the results and
    // rankings itself; started here it finds them filled, or waits for the part being filled.
    warm_ = std::jthread([c = std::move(c)](std::stop_token stop) {
        lib::helpers::rpanic::Handler("Event.warm", [&] { c->Data.Warm(stop); });
    });
}

void Event::stopWarm() {
    std::jthread warm;
    {
        std::lock_guard lock(warmMu_);
        warm = std::move(warm_);
    }
    if (warm.joinable()) {
        warm.request_stop();
        warm.join();
    }
}

std::shared_ptr<engine::Engine> Event::File() const {
    std::lock_guard lock(fileMu_);
    return file_;
}

void Event::setFile(std::shared_ptr<engine::Engine> file, std::shared_ptr<command::Commands> commands,
                    std::shared_ptr<api::HTTPAPI> httpAPI) {
    std::lock_guard lock(fileMu_);
    file_ = std::move(file);
    commands_ = std::move(commands);
    httpAPI_ = std::move(httpAPI);
}

std::string Event::EventID() const {
    auto f = File();
    if (!f) return std::string(kNoEventID);
    auto v = f->Settings->GetValue("FileGUID");
    return v ? eventmodel::variant::ToString(*v) : std::string();
}

std::string Event::EventName() const {
    auto f = File();
    if (!f) return {};
    return eventmodel::variant::ToString(f->Settings->GetValueNoError("EventName"));
}

Result<std::string> Event::MarshalJSON() const {
    auto f = File();
    if (!f) return std::unexpected(errors::New("File not set"));
    return f->MarshalJSON();
}

void Event::reduceMem() {
    // A round that would meet a file being opened, replaced or closed is skipped.
    std::shared_lock lock(localMux_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    std::shared_ptr<engine::Engine> f;
    std::shared_ptr<command::Commands> c;
    {
        std::lock_guard g(fileMu_);
        f = file_;
        c = commands_;
    }
    if (!f) return;
    if (c) c->ReduceMem();
    f->ReduceMem();
}

void Event::closeFile(bool compact) {
    stopWarm();
    std::shared_ptr<engine::Engine> f;
    std::shared_ptr<command::Commands> c;
    {
        std::lock_guard g(fileMu_);
        f = std::move(file_);
        c = std::move(commands_);
        httpAPI_.reset();
    }
    // The commands first: they stop what still runs on the engine.
    if (c) c->Close();
    if (f) {
        if (auto r = f->Close(compact); !r) lib::log::Error().Err(r.error(), "error closing file in Event.Shutdown");
    }
}

void Event::ShutDown(bool compact) {
    memSaver_->ShutDown(true);
    closeFile(compact);
    try {
        closed_.set_value();
    } catch (const std::future_error&) {
        // shut down twice
    }
}

JobResult Event::ProcessJob(const QELJob& job) {
    auto r = lib::helpers::rpanic::Handler("Event.ProcessJob", [&]() -> Result<JobResult> { return dispatch(job); });
    if (r) return std::move(*r);
    lib::log::Info().Msg("Job: " + job.LogText());
    return fail(job, "Panic handled in Event.ProcessJob", 500);
}

JobResult Event::dispatch(const QELJob& job) {
    const bool open = File() != nullptr;
    if (job.Category == 1 && job.SubCategory == 1) {
        if (open) return openFile(job, true);
        std::unique_lock lock(localMux_);
        return openFile(job, File() != nullptr);
    }
    if (job.Category == 1 && job.SubCategory == 8) {
        std::unique_lock lock(localMux_);
        return newFile(job);
    }
    auto notOpen = [&] { return fail(job, "job requires file to be opened", 400); };
    if (!open) return notOpen();
    switch (job.Category) {
        case 1: {
            std::shared_lock lock(localMux_);
            auto f = File();
            if (!f) return notOpen();
            return f->ProcessJob(job);
        }
        case 16: {
            std::unique_lock lock(localMux_);
            if (!File()) return notOpen();
            return processJobSynchronization(job);
        }
        case 21: {
            std::shared_lock lock(localMux_);
            std::shared_ptr<api::HTTPAPI> a;
            {
                std::lock_guard g(fileMu_);
                a = httpAPI_;
            }
            if (!a) return notOpen();
            return a->ProcessJob(job);
        }
        default:
            return fail(job, "command unknown", 404);
    }
}

Result<void> Event::startFile(const std::string& filename) {
    // The same file closing under an earlier event of it must be closed first.
    if (predecessorClosed_.valid()) predecessorClosed_.wait();
    memdb::OpenOptions options;
    options.settingsDir = registry_.Options().settingsDir;
    auto opened = engine::NewQELFile(filename, cbFatalError_, options);
    if (!opened) {
        lib::log::Error().Err(opened.error(), "error opening file " + filename);
        return std::unexpected(opened.error());
    }
    std::shared_ptr<engine::Engine> eng(std::move(*opened));
    auto stored = eng->Settings->GetValue("FileGUID");
    const std::string id = stored ? eventmodel::variant::ToString(*stored) : std::string();
    auto other = id.empty() ? nullptr : registry_.GetEvent("", id);
    if (id.empty() || (other && other.get() != this)) {
        if (auto r = eng->Settings->EventIDUpdate(NewEventID()); !r) {
            lib::log::Error().Err(r.error(), "error saving new FileGUID");
        }
    }
    auto commands = command::NewCommands(eng, registry_.Options().commands);
    auto httpAPI = api::NewHTTPAPI(commands);
    setFile(std::move(eng), std::move(commands), std::move(httpAPI));
    return {};
}

JobResult Event::openFile(const QELJob& job, bool fileOpen) {
    if (job.Param.empty()) return fail(job, "param0 missing", 400);
    const std::string& name = job.Param[0];
    if (!fileOpen) {
        lib::log::Info().Msg("Opening file " + name);
        if (auto r = startFile(name); !r) return job.RespondError(r.error());
    }
    auto f = File();
    if (!f) return fail(job, "job requires file to be opened", 400);
    auto id = f->Settings->GetValue("FileGUID");
    if (!id) return job.RespondError(id.error());
    JobResult answer = job.Respond(0, eventmodel::variant::ToString(*id));
    if (!fileOpen) {
        lib::log::Info().Msg("File " + name + " opened successfully");
        startWarm();
    }
    return answer;
}

JobResult Event::newFile(const QELJob& job) {
    if (job.Param.empty()) return fail(job, "param0 missing", 400);
    const std::string path = job.Param[0];
    // A job without the flag does not overwrite.
    const bool overwrite = job.ParamOr(1) == "1";
    const std::string copySource = job.Param.size() >= 5 ? job.Param[4] : std::string();
    lib::log::Info().Msg("creating new file " + path);
    // Deleting or copying over a file that an engine has open would corrupt it.
    if (registry_.FileIsOpen(path)) return fail(job, "file is open", 400);

    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    // Overwrite replaces an event file only: a path that reaches any other file leaves it as it is.
    if (exists && !overwrite) return fail(job, "file existing", 400);
    if (exists && !database::sqlite::IsEventFile(path)) return fail(job, "existing file is no event file", 400);
    if (!copySource.empty()) {
        if (!fs::exists(copySource, ec)) return fail(job, "copy of file not existing", 400);
        if (!database::sqlite::IsEventFile(copySource)) return fail(job, "copy source is no event file", 400);
    }
    if (exists && (!fs::remove(path, ec) || ec)) return fail(job, "could not delete existing file", 500);
    makeFolders(path);
    if (!copySource.empty()) {
        if (!fs::copy_file(copySource, path, ec) || ec) {
            fs::remove(path, ec);
            return fail(job, "could not copy file", 500);
        }
    } else if (auto r = database::sqlite::SQLite(path).Create(); !r) {
        return job.RespondError(r.error());
    }
    // A file made here that does not open is not left behind.
    if (auto r = startFile(path); !r) {
        fs::remove(path, ec);
        return job.RespondError(r.error());
    }
    auto f = File();
    (void)f->Settings->SaveValue("FileCreated", eventmodel::variant::RDateTimeAsIs(eventmodel::datetime::Now(true)), 0,
                                 0);
    auto id = f->Settings->GetValue("FileGUID");
    if (!id) return job.RespondError(id.error());
    return job.Respond(0, eventmodel::variant::ToString(*id));
}

JobResult Event::processJobSynchronization(const QELJob& job) {
    switch (job.SubCategory) {
        case 1:
            return overwrite(job);
        case 4:
            return job.Respond(0, "");
        default:
            return fail(job, "command unknown", 404);
    }
}

JobResult Event::overwrite(const QELJob& job) {
    if (internal::UploadSize(job) < 100) return fail(job, "no file given", 400);
    auto f = File();
    const std::string path = f->FileName();
    const std::string newPath = path + ".new";
    const std::string oldPath = path + ".old";
    const std::string& encoding = job.ParamOr(0);

    // The upload is unpacked straight into ".new" (readable by the owner only) as it is read, from its
    // file on disk where it is large; a failure leaves none.
    {
        const int fd = ::open(newPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return fail(job, "could not write temporary file", 500);
        using internal::Unpack;
        Unpack result = internal::UnpackUpload(job, encoding == "2", fd, kMaxUploadFile);
        if (::close(fd) != 0 && result == Unpack::ok) result = Unpack::writeFailed;
        if (result != Unpack::ok) {
            ::unlink(newPath.c_str());
            switch (result) {
                case Unpack::badInput:
                    return fail(job, encoding == "2" ? "unzip failed" : "base64 decode failed", 400);
                case Unpack::tooLarge:
                    return fail(job, "uploaded file too large", 400);
                case Unpack::readFailed:
                    return fail(job, "could not read uploaded file", 500);
                default:
                    return fail(job, "could not write temporary file", 500);
            }
        }
    }
    if (encoding == "1") return fail(job, "old zlib encoding no longer supported", 500);

    const std::string eventID = EventID();
    auto portalID = f->Settings->GetValueExt("PortalID", 0, 0);
    if (!portalID) return job.RespondError(portalID.error());
    const std::int64_t general = f->ModJobIDs->GetMIDGeneral();
    auto triggerList = f->Triggers->Get();
    const bool checkedOut = f->CheckedOutGet();

    lib::log::Info().Msg("Starting overwriting file", *f);
    // Nothing may go on using the old engine: its commands stop and the event has no file meanwhile.
    f.reset();
    closeFile(false);
    std::this_thread::sleep_for(registry_.Options().overwritePause);

    std::error_code ec;
    fs::rename(path, oldPath, ec);
    if (ec) lib::log::Error().Err(errors::FromErrorCode(ec), "error renaming old file in Sync.Overwrite");
    fs::rename(newPath, path, ec);
    if (ec) lib::log::Error().Err(errors::FromErrorCode(ec), "error renaming new file in Sync.Overwrite");

    if (auto r = startFile(path); !r) {
        lib::log::Error().Err(r.error(), "error opening new file in Sync.Overwrite");
        fs::remove(path, ec);
        if (ec) lib::log::Error().Err(errors::FromErrorCode(ec), "error remove old file in Sync.Overwrite");
        fs::rename(oldPath, path, ec);
        if (ec) lib::log::Error().Err(errors::FromErrorCode(ec), "error rename back old file in Sync.Overwrite");
        if (auto again = startFile(path); !again) {
            lib::log::Error().Err(again.error(), "critical, could not open old file in Sync.Overwrite");
            cbFatalError_(again.error());
            return job.RespondError(again.error());
        }
    }
    f = File();
    if (auto r = f->Settings->EventIDUpdate(eventID); !r) {
        lib::log::Error().Err(r.error(), "could not set fileGUID in Sync.Overwrite");
    }
    if (auto r = f->Settings->SaveValue("PortalID", *portalID, 0, 0); !r) {
        lib::log::Error().Err(r.error(), "could not set PortalID in Sync.Overwrite");
    }
    f->Triggers->Set(std::move(triggerList));
    f->ModJobIDs->SetModJobIDs(general + 1, general + 1);
    f->ModJobIDs->IncModJobID(true);
    f->Triggers->SendQueuedTriggers(general + 1);
    f->CheckedOutSet(checkedOut);
    lib::log::Info().Msg("File overwritten", *f);
    fs::remove(oldPath, ec);
    return job.Respond(0, "");
}

}  // namespace qelserver::events
