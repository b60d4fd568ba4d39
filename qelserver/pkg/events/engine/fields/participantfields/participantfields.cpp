#include "qelserver/pkg/events/engine/fields/participantfields/participantfields.h"

#include <memory>
#include <utility>

namespace qelserver::events::engine::fields::participantfields {

namespace lists = eventmodel::variant::lists;
namespace participant = memdb::participants::participant;

namespace {

// The longest name the family looks up.
constexpr std::size_t kMaxNameLength = 50;

Field::Routine routineOf(participant::SubField number, const participant::Field* column,
                         const ParticipantFields& family) {
    if (column == nullptr) return &Field::getValueMultiPID;
    if (number == participant::kContest && family.Contests()) return &Field::getValueMultiContest;
    switch (column->kind) {
        case participant::Kind::Text:
            return &Field::getValueMultiText;
        case participant::Kind::Integer:
            return &Field::getValueMultiInteger;
        case participant::Kind::Date:
            return &Field::getValueMultiDate;
        case participant::Kind::DateTime:
            return &Field::getValueMultiDateTime;
        case participant::Kind::Decimal:
            return &Field::getValueMultiDecimal;
        case participant::Kind::None:
            break;
    }
    return &Field::getValueMultiPID;
}

}  // namespace

// ---- Field ----

Field::Field(participant::SubField number, Routine routine, const ParticipantFields& family)
    : FamilyField(routine, std::string(participant::FieldName(number))),
      SubField(number),
      column_(number == participant::kPID ? nullptr : participant::FieldOf(number)),
      family_(&family) {}

void Field::AddDependency(Dependency& dep) const { dep.AddEntity(family_->EntityID()); }

template <class List, class Member>
RListPtr Field::copyColumn(const PartIDList& pids, Member member) const {
    const auto n = static_cast<std::int64_t>(pids.size());
    auto out = List::New(n);
    auto& values = out->Values();
    auto read = family_->Read()(pids, [&](std::size_t i, const Row& row) { values[i] = row->Record().*member; });
    if (!read) {
        FamilyReadWarning(family_->Log(), read.error(), "error in ParticipantsByPIDs");
        return List::New(n);  // zeros, also for what a reader visited before it failed
    }
    return out;
}

RListPtr Field::getValueMultiText(const PartIDList& pids, GetValueEnv*) const {
    return copyColumn<lists::StringList>(pids, column_->text);
}
RListPtr Field::getValueMultiInteger(const PartIDList& pids, GetValueEnv*) const {
    return copyColumn<lists::IntList>(pids, column_->integer);
}
RListPtr Field::getValueMultiDate(const PartIDList& pids, GetValueEnv*) const {
    return copyColumn<lists::DateList>(pids, column_->date);
}
RListPtr Field::getValueMultiDateTime(const PartIDList& pids, GetValueEnv*) const {
    return copyColumn<lists::DateTimeList>(pids, column_->dateTime);
}
RListPtr Field::getValueMultiDecimal(const PartIDList& pids, GetValueEnv*) const {
    return copyColumn<lists::DecimalList>(pids, column_->decimal);
}

RListPtr Field::getValueMultiPID(const PartIDList& pids, GetValueEnv*) const {
    return lists::IntList::FromValues(std::vector<std::int64_t>(pids.begin(), pids.end()));
}

RListPtr Field::getValueMultiContest(const PartIDList& pids, GetValueEnv*) const {
    std::vector<std::int64_t> contests;
    if (auto read = family_->Contests()(pids, contests); !read) {
        FamilyReadWarning(family_->Log(), read.error(), "error in ContestsByPIDs");
        contests.assign(pids.size(), 0);
    }
    return lists::IntList::FromValues(std::move(contests));
}

// ---- ParticipantFields ----

ParticipantFields::ParticipantFields(participants::Participants& participants, customfields::CustomFields* customFields,
                                     const memdb::gen::LogAugmentor& log)
    : ParticipantFields(
          [&participants](const PartIDList& pids, const Visit& visit) { return participants.VisitByPIDs(pids, visit); },
          participants.EntityID(), customFields, log,
          [&participants](const PartIDList& pids, std::vector<std::int64_t>& contests) {
              return participants.ContestsByPIDs(pids, contests);
          }) {}

ParticipantFields::ParticipantFields(Reader read, std::int64_t entityID, customfields::CustomFields* customFields,
                                     const memdb::gen::LogAugmentor& log, ContestReader contests)
    : read_(std::move(read)),
      contests_(std::move(contests)),
      entityID_(entityID),
      customFields_(customFields),
      log_(log) {}

FieldPtr ParticipantFields::GetField(std::string_view text, IsFieldMode, GetFieldEnv*) const {
    if (text.size() > kMaxNameLength) return nullptr;
    const auto number = participant::FieldNumber(text);
    if (!number) return nullptr;
    // A custom field of that name takes the name over; a failed look-up counts as none.
    if (*number == participant::kLanguage && customFields_ && customFields_->GetByName("LANGUAGE")) return nullptr;
    return NewField(*number);
}

FieldPtr ParticipantFields::NewField(SubField number) const {
    if (number != participant::kPID && participant::FieldOf(number) == nullptr) return nullptr;
    return std::make_shared<Field>(number, routineOf(number, participant::FieldOf(number), *this), *this);
}

}  // namespace qelserver::events::engine::fields::participantfields
