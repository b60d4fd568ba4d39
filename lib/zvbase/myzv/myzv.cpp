#include "lib/zvbase/myzv/myzv.h"

#include "eventmodel/record/fields.h"

namespace lib::zvbase::myzv {

using eventmodel::record::F;

const eventmodel::record::Table& JSONTable(const Statistic*) {
    using T = Statistic;
    static constexpr eventmodel::record::Field kFields[] = {
        F<&T::EventID>("EventID"),
        F<&T::Year>("Year"),
        F<&T::Month>("Month"),
        F<&T::Day>("Day"),
        F<&T::Registrations>("Registrations"),
        F<&T::ListParticipants>("ListParticipants"),
        F<&T::ListResults>("ListResults"),
        F<&T::ListLive>("ListLive"),
        F<&T::Certificates>("Certificates"),
        F<&T::Complaints>("Complaints"),
        F<&T::Visitors>("Visitors"),
        F<&T::Hits>("Hits"),
        F<&T::HitsMobile>("HitsMobile"),
        F<&T::Bytes>("Bytes"),
    };
    static constexpr eventmodel::record::Table kTable{"Statistic", kFields};
    return kTable;
}

}  // namespace lib::zvbase::myzv
