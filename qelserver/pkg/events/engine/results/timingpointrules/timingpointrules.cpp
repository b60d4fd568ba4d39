#include "qelserver/pkg/events/engine/results/timingpointrules/timingpointrules.h"

namespace qelserver::events::engine::results::timingpointrules {

TimingPointRules::TimingPointRules(Table& table, Dependencies& graph) : table_(table), graph_(graph) {
    graph_.Listeners().AddTimingPointDeletedListener(this);
    graph_.Listeners().AddTimingPointRenamedListener(this);
}

TimingPointRules::~TimingPointRules() {
    graph_.Listeners().RemoveTimingPointRenamedListener(this);
    graph_.Listeners().RemoveTimingPointDeletedListener(this);
}

}  // namespace qelserver::events::engine::results::timingpointrules
