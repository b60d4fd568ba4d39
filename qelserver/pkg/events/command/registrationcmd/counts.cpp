#include "eventmodel/record/record.h"
#include "lib/helpers/text.h"
#include "qelserver/pkg/events/command/registrationcmd/registrationcmd.h"

namespace qelserver::events::command::registrationcmd {

namespace variant = eventmodel::variant;

const Variant* mapField(const VariantMap& record, std::string_view name) {
    if (auto it = record.find(name); it != record.end()) return &it->second;
    for (const auto& [key, value] : record) {
        if (eventmodel::record::EqualFoldASCII(key, name)) return &value;
    }
    return nullptr;
}

void mapFieldDelete(VariantMap& record, std::string_view name) {
    if (auto it = record.find(name); it != record.end()) {
        record.erase(it);
        return;
    }
    std::erase_if(record, [&](const auto& entry) { return eventmodel::record::EqualFoldASCII(entry.first, name); });
}

std::int64_t Registration::CountParticipants(std::int64_t contest, bool countDummies, std::string_view stopAtRegID) {
    std::int64_t n = 0;
    if (contest == 0) {
        n = engine_.Participants->Count();
    } else if (auto index = engine_.Indexes->GetIndex(engine_.Fields->GetField("Contest", nullptr))) {
        n = index->GetEqualCount(variant::RInt(contest));
    }
    if (countDummies) {
        engine_.Participants->RemoveDummies("");
        n += engine_.Participants->CountDummies(contest, stopAtRegID);
    }
    return n;
}

ParticipantAndDummyCount Registration::CountParticipantsAndDummies(std::int64_t contest, std::string_view stopAtRegID) {
    ParticipantAndDummyCount out;
    out.Participants = CountParticipants(contest, false, "");
    engine_.Participants->RemoveDummies("");
    out.Dummies = engine_.Participants->CountDummies(contest, stopAtRegID);
    return out;
}

Result<bool> Registration::hasDuplicate(PartID pid) {
    auto row = engine_.Participants->ParticipantByPID(pid);
    if (!row) return std::unexpected(row.error());
    const std::shared_ptr<const eventmodel::Participant> self = (*row)->Data();
    if (self->Firstname.empty() || self->Lastname.empty()) return false;
    auto index = engine_.Indexes->GetIndex(engine_.Fields->GetField("Lastname", nullptr));
    if (!index) return false;
    const std::string firstname = lib::helpers::ToLower(self->Firstname);
    const memdb::gen::PartIDList sameName = index->GetEqualArray(variant::RString(self->Lastname));
    for (PartID other : sameName) {
        if (other == pid || other <= 0) continue;
        auto rec = engine_.Participants->Get(other);
        if (!rec) continue;  // deleted since the index was read
        const eventmodel::Participant& o = **rec;
        if (o.Contest != self->Contest || lib::helpers::ToLower(o.Firstname) != firstname) continue;
        const bool bothUndefined = !o.DateOfBirth.IsDefined() && !self->DateOfBirth.IsDefined();
        const bool sameDay =
            o.DateOfBirth.IsDefined() && self->DateOfBirth.IsDefined() && o.DateOfBirth == self->DateOfBirth;
        if (bothUndefined || sameDay) return true;
    }
    return false;
}

Error Registration::reassignAgeGroups(PartID pid, bool noHistory, const QELJob& job) {
    // All three sets, whatever the participant holds now.
    return participants_.ReassignAgeGroups(0, pid, 0, false, noHistory, job);
}

}  // namespace qelserver::events::command::registrationcmd
