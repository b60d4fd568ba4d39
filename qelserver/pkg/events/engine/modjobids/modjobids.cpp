#include "qelserver/pkg/events/engine/modjobids/modjobids.h"

#include "eventmodel/variant/variant.h"
#include "lib/log/log.h"
#include "lib/log/throttle.h"

namespace qelserver::events::engine::modjobids {

namespace variant = eventmodel::variant;

ModJobIDs::ModJobIDs(const memdb::gen::LogAugmentor& logAugmentor, dependencies::Listeners& listeners,
                     memdb::settings::Settings& settings, const memdb::gen::locked::Clock& clock)
    : logAugmentor_(logAugmentor), listeners_(listeners), settings_(settings), clock_(clock) {
    SetModJobIDs(variant::ToInt(settings_.GetValueNoError("ModJobID")),
                 variant::ToInt(settings_.GetValueNoError("ModJobIDAllSettings")));
}

std::int64_t ModJobIDs::IncModJobID(bool configChanged) {
    const std::int64_t general = midGeneral_.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (configChanged) midSettings_.store(general, std::memory_order_release);
    const auto now = clock_.Wall();
    if (!midLastSave_ || now - *midLastSave_ > kSaveInterval) SaveModJobIDs();
    if (auto r = listeners_.NewModJobID(general, GetMIDSettings()); !r) {
        lib::log::Warn().Err(r.error(), "error in IncModJobID", logAugmentor_);
    }
    return general;
}

void ModJobIDs::SetModJobIDs(std::int64_t general, std::int64_t settings) {
    if (settings <= 0) settings = general;
    if (general > kWrapAbove) general = settings = 1;
    midGeneral_.store(general, std::memory_order_release);
    midSettings_.store(settings, std::memory_order_release);
    midInitial_.store(general, std::memory_order_release);
}

void ModJobIDs::SaveModJobIDs() {
    // Stamped before writing: a failing store is not hammered at every raise.
    midLastSave_ = clock_.Wall();
    saveOne("ModJobID", GetMIDGeneral(), "error saving ModJobID");
    saveOne("ModJobIDAllSettings", GetMIDSettings(), "error saving ModJobIDAllSettings");
}

void ModJobIDs::saveOne(const char* name, std::int64_t value, const char* failure) {
    if (auto r = settings_.SaveValue(name, variant::RInt(value), 0, 0); !r) {
        // The counter is saved again at the next raise: a full disk would log at every one.
        if (lib::log::OncePerMinute(std::string(failure) + "\n" + logAugmentor_.EventID())) {
            lib::log::Error().Err(r.error(), std::string(failure) + " (repeats are logged once a minute)",
                                  logAugmentor_);
        }
    }
}

std::unique_ptr<ModJobIDs> NewModJobIDs(const memdb::gen::LogAugmentor& logAugmentor,
                                        dependencies::Listeners& listeners, memdb::settings::Settings& settings,
                                        const memdb::gen::locked::Clock& clock) {
    return std::make_unique<ModJobIDs>(logAugmentor, listeners, settings, clock);
}

}  // namespace qelserver::events::engine::modjobids
