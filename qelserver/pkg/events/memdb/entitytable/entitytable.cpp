#include "qelserver/pkg/events/memdb/entitytable/entitytable.h"

#include "lib/log/log.h"

namespace qelserver::events::memdb::entitytable {

namespace errors = lib::log::errors;

Error NotFound(std::string_view entity, std::int64_t key, std::int64_t errNo) {
    return errors::New(lib::gofmt::Sprintf("%s %d not found", entity, key), errors::ErrNo{errNo});
}

Error NotFoundName(std::string_view entity, std::string_view name, std::int64_t errNo) {
    return errors::New(lib::gofmt::Sprintf("%s \"%s\" not found", entity, name), errors::ErrNo{errNo});
}

Error Refused(std::string msg) { return errors::New(std::move(msg), errors::ErrNo{kErrNoRefused}); }

void LogInfo(const gen::LogAugmentor& aug, std::string_view line) {
    if (line.empty()) return;
    auto e = lib::log::Info();
    aug.AugmentLog(e).Msg(line);
}

void LogLoaded(const gen::LogAugmentor& aug, std::string_view format, std::size_t count) {
    if (format.empty()) return;
    auto e = lib::log::Info();
    aug.AugmentLog(e).Msgf(format, static_cast<std::int64_t>(count));
}

Error LoadFailed(const Words& words, Error err) {
    if (words.loadFailure.empty()) return err;
    return errors::WithMsg(std::move(err), std::string(words.loadFailure));
}

}  // namespace qelserver::events::memdb::entitytable
