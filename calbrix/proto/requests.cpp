#include "calbrix/proto/requests.h"

namespace calbrix::proto {

StatusRequest StatusSeries() {
    StatusRequest req;
    auto* get = req.mutable_get();
    get->set_continue_(true);
    get->mutable_push_time()->set_seconds(10);
    return req;
}

PassingRequest PassingsFromNow() {
    PassingRequest req;
    auto* get = req.mutable_get();
    get->set_start_ref(CmdGetPassings::START_REFERENCE_NOW);
    get->set_end_ref(CmdGetPassings::END_REFERENCE_UNTIL_STOPPED);
    return req;
}

PassingRequest PassingsAfter(std::uint32_t file, std::uint32_t no) {
    PassingRequest req;
    auto* get = req.mutable_get();
    get->mutable_no()->set_file(file);
    get->mutable_no()->set_no(no + 1);
    get->set_end_ref(CmdGetPassings::END_REFERENCE_UNTIL_STOPPED);
    return req;
}

PassingRequest ReplayCurrentFile() {
    PassingRequest req;
    auto* get = req.mutable_get();
    get->set_start_ref(CmdGetPassings::START_REFERENCE_BEGINNING_OF_CURRENT_FILE);
    get->set_end_ref(CmdGetPassings::END_REFERENCE_UNTIL_STOPPED);
    return req;
}

}  // namespace calbrix::proto
