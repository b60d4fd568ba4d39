// The error checks and after-set-value actions of the running fields. They come with the checks of
// the entered values; until then each one leaves its field as it is.
#include "tavro/pkg/event/registrations/reghandler/internal/checks.h"

namespace tavro::event::registrations::reghandler::internal {

namespace {

FieldAction none() {
    return [](Response&, Element&) { return errors::Error{}; };
}

}  // namespace

Element* findElementByID(Response& resp, std::string_view id) {
    Element* out = nullptr;
    resp.iterateElements([&](Element& e, std::size_t) {
        if (e.ID != id) return true;
        out = &e;
        return false;
    });
    return out;
}

FieldAction mandatoryCheck() { return none(); }
FieldAction minLenCheck() { return none(); }
FieldAction maxLenCheck() { return none(); }
FieldAction emailCheck() { return none(); }
FieldAction sexContestCheck(const Handler&, std::int64_t) { return none(); }
FieldAction yearContestCheck(const Handler&, std::int64_t) { return none(); }
FieldAction dateOfBirthContestCheck(const Handler&, std::int64_t) { return none(); }
FieldAction contestCheck(ContestList) { return none(); }
FieldAction bibCheck(const Handler&) { return none(); }
FieldAction regnoCheck() { return none(); }
FieldAction ibanCheck(const Handler&) { return none(); }
FieldAction bicCheck(const Handler&) { return none(); }
FieldAction voucherCheck(const Handler&, std::int64_t) { return none(); }
FieldAction optionCheck() { return none(); }
FieldAction fileTypeCheck(const Handler&) { return none(); }
FieldAction bibWishCheck(const Handler&) { return none(); }
FieldAction timeCheck() { return none(); }
FieldAction streetAndNumberCheck() { return none(); }
FieldAction confirmationCheck(std::string) { return none(); }

FieldAction filterContests(ContestList) { return none(); }
FieldAction proposeContest(ContestList) { return none(); }
FieldAction proposeContestByBib(const Handler&) { return none(); }
FieldAction existingValuesOptions(const Handler&) { return none(); }
FieldAction freeBibOptions(const Handler&) { return none(); }
FieldAction keepStoredOption() { return none(); }

}  // namespace tavro::event::registrations::reghandler::internal
