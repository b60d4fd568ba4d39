#include "qelserver/pkg/events/command/entities/wire.h"

#include "eventmodel/record/fields.h"

namespace qelserver::events::command::entities {

const eventmodel::record::Table& JSONTable(const ResultWithOldID*) {
    using T = ResultWithOldID;
    static constexpr eventmodel::record::Field kFields[] = {
        eventmodel::record::F<&T::OldID>("OldID"),
        eventmodel::record::Embed<T, eventmodel::Result>(),
    };
    static constexpr eventmodel::record::Table kTable{"ResultWithOldID", kFields};
    return kTable;
}

const eventmodel::record::Table& JSONTable(const VoucherOld*) {
    using T = VoucherOld;
    static constexpr eventmodel::record::Field kFields[] = {
        eventmodel::record::Embed<T, eventmodel::Voucher>(),
        eventmodel::record::F<&T::Contest>("Contest"),
    };
    static constexpr eventmodel::record::Table kTable{"VoucherOld", kFields};
    return kTable;
}

}  // namespace qelserver::events::command::entities
