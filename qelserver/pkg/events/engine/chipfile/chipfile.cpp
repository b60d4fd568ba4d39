#include "qelserver/pkg/events/engine/chipfile/chipfile.h"

namespace qelserver::events::engine::chipfile {

ChipFile::ChipFile(Store& store, Dependencies& graph)
    : TableAccess(store), dependencies_(graph), entityID_(graph.RegisterEntity("ChipFile", "", *this)) {}

ChipFile::~ChipFile() { dependencies_.UnregisterEntity(entityID_); }

Result<void> ChipFile::Set(std::string_view text) {
    if (auto r = store_.Set(text); !r) return r;
    dependencies_.EntityDataChanged(entityID_, 0);
    return {};
}

}  // namespace qelserver::events::engine::chipfile
