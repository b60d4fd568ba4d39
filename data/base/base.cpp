#include "data/base/base.h"

#include "eventmodel/record/fields.h"
#include "lib/helpers/text.h"

namespace data::base {

namespace record = eventmodel::record;

const record::Table& JSONTable(const Address*) {
    static constexpr record::Field kFields[] = {
        record::F<&Address::Company>("Company"),   record::F<&Address::FirstName>("FirstName"),
        record::F<&Address::LastName>("LastName"), record::F<&Address::Street>("Street"),
        record::F<&Address::Street2>("Street2"),   record::F<&Address::ZIP>("ZIP"),
        record::F<&Address::State>("State"),       record::F<&Address::City>("City"),
        record::F<&Address::Country>("Country"),   record::F<&Address::VATID>("VATID"),
        record::F<&Address::EORI>("EORI"),
    };
    static constexpr record::Table kTable{"Address", kFields};
    return kTable;
}

const record::Table& JSONTable(const EventErrorReport*) {
    static constexpr record::Field kFields[] = {
        record::F<&EventErrorReport::Timestamp>("Timestamp"),
        record::F<&EventErrorReport::Context>("Context"),
        record::F<&EventErrorReport::Error>("Error"),
    };
    static constexpr record::Table kTable{"EventErrorReport", kFields};
    return kTable;
}

std::string Address::Format() const {
    std::string out;
    if (!Company.empty()) out.append(Company).push_back('\n');
    if ((!FirstName.empty() || !LastName.empty()) && !(FirstName.empty() && LastName == Company)) {
        out.append(lib::helpers::TrimSpace(FirstName + " " + LastName)).push_back('\n');
    }
    out.append(Street).push_back('\n');  // an empty street keeps its line
    if (State.empty()) {
        out.append(ZIP).append(" ").append(City);
    } else {
        out.append(City).append(", ").append(State).append(" ").append(ZIP);
    }
    return out;
}

void Address::TrimSpace() {
    for (std::string* f : {&Company, &FirstName, &LastName, &Street, &Street2, &ZIP, &State, &City, &VATID, &EORI}) {
        *f = std::string(lib::helpers::TrimSpace(*f));
    }
}

}  // namespace data::base
