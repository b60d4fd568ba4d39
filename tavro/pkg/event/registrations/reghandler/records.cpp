// The JSON forms of the protocol records. The Request leaves every empty key out; the Response writes
// every key, its pages and elements leave out only what the browser does without.
#include "eventmodel/record/fields.h"
#include "eventmodel/variant/variantmap_codec.h"
#include "tavro/pkg/event/registrations/reghandler/reghandler.h"

namespace tavro::event::registrations::reghandler {

using record::F;
static constexpr record::FieldOptions kOmit{.omitEmpty = true};

const record::Table& JSONTable(const MyZVUser*) {
    using T = MyZVUser;
    static constexpr record::Field kFields[] = {
        F<&T::Email>("Email"),       F<&T::FirstName>("FirstName"),
        F<&T::LastName>("LastName"), F<&T::DateOfBirth>("DateOfBirth"),
        F<&T::Sex>("Sex"),           F<&T::City>("City"),
        F<&T::State>("State"),       F<&T::Country>("Country"),
    };
    static constexpr record::Table kTable{"MyZVUser", kFields};
    return kTable;
}

const record::Table& JSONTable(const RegState*) {
    using T = RegState;
    static constexpr record::Field kFields[] = {
        F<&T::Records>("Records"),     F<&T::DataToken>("DataToken"),
        F<&T::EntryFees>("EntryFees"), F<&T::PaymentMethod>("PaymentMethod"),
        F<&T::Values>("Values"),
    };
    static constexpr record::Table kTable{"RegState", kFields};
    return kTable;
}

const record::Table& JSONTable(const Request*) {
    using T = Request;
    static constexpr record::Field kFields[] = {
        F<&T::RegID>("RegID", kOmit),
        F<&T::Values>("Values", kOmit),
        F<&T::PaymentValues>("PaymentValues", kOmit),
        F<&T::StepID>("StepID", kOmit),
        F<&T::Lines>("Lines", kOmit),
        F<&T::Proceed>("Proceed", kOmit),
        F<&T::AddLines>("AddLines", kOmit),
        F<&T::RemoveLines>("RemoveLines", kOmit),
        F<&T::CreateTestData>("CreateTestData", kOmit),
        F<&T::URL>("URL", kOmit),
        F<&T::State>("State", kOmit),
        F<&T::ChangeID>("ChangeID", kOmit),
        F<&T::ChangeKey>("ChangeKey", kOmit),
        F<&T::PaymentProviderToken>("PaymentProviderToken", kOmit),
        F<&T::AuthToken>("AuthToken", kOmit),
        F<&T::TestKey>("TestKey", kOmit),
        F<&T::TestDate>("TestDate", kOmit),
        F<&T::IP>("IP", kOmit),
        F<&T::UserID>("UserID", kOmit),
        F<&T::MyZVUser>("MyZVUser", kOmit),
        F<&T::LoginData>("LoginData", kOmit),
    };
    static constexpr record::Table kTable{"Request", kFields};
    return kTable;
}

const record::Table& JSONTable(const SelectValue*) {
    using T = SelectValue;
    static constexpr record::Field kFields[] = {
        F<&T::Value>("Value"),
        F<&T::Label>("Label"),
        F<&T::SoldOut>("SoldOut"),
    };
    static constexpr record::Table kTable{"SelectValue", kFields};
    return kTable;
}

const record::Table& JSONTable(const Field*) {
    using T = Field;
    static constexpr record::Field kFields[] = {
        F<&T::Name>("Name"),
        F<&T::ControlType>("ControlType"),
        F<&T::Mandatory>("Mandatory"),
        F<&T::Placeholder>("Placeholder", kOmit),
        F<&T::MinLen>("MinLen", kOmit),
        F<&T::MaxLen>("MaxLen", kOmit),
        F<&T::YearFrom>("YearFrom", kOmit),
        F<&T::YearTo>("YearTo", kOmit),
        F<&T::Value>("Value"),
        F<&T::Values>("Values", kOmit),
        F<&T::Flags>("Flags", kOmit),
        F<&T::ForceUpdate>("ForceUpdate", kOmit),
        F<&T::SpecialDetails>("SpecialDetails", kOmit),
    };
    static constexpr record::Table kTable{"Field", kFields};
    return kTable;
}

const record::Table& JSONTable(const Style*) {
    using T = Style;
    static constexpr record::Field kFields[] = {F<&T::Attribute>("Attribute"), F<&T::Value>("Value")};
    static constexpr record::Table kTable{"Style", kFields};
    return kTable;
}

const record::Table& JSONTable(const Element*) {
    using T = Element;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::Type>("Type"),
        F<&T::Label>("Label"),
        F<&T::Common>("Common"),
        F<&T::Styles>("Styles", kOmit),
        F<&T::ClassName>("ClassName", kOmit),
        F<&T::Field>("Field", kOmit),
        F<&T::ShowValue>("ShowValue", kOmit),
        F<&T::ShowValueControlType>("ShowValueControlType", kOmit),
        F<&T::ShowAddLines>("ShowAddLines", kOmit),
        F<&T::RemoveAddLines>("RemoveAddLines", kOmit),
        F<&T::Children>("Children", kOmit),
        F<&T::Errors>("Errors", kOmit),
        F<&T::RecordIndexes>("RecordIndexes"),
    };
    static constexpr record::Table kTable{"Element", kFields};
    return kTable;
}

const record::Table& JSONTable(const Redirect*) {
    using T = Redirect;
    static constexpr record::Field kFields[] = {F<&T::URL>("URL", kOmit), F<&T::Params>("Params", kOmit)};
    static constexpr record::Table kTable{"Redirect", kFields};
    return kTable;
}

const record::Table& JSONTable(const Step*) {
    using T = Step;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::Title>("Title"),
        F<&T::CSSClass>("CSSClass"),
        F<&T::Elements>("Elements"),
        F<&T::ShowAddLines>("ShowAddLines"),
        F<&T::ButtonText>("ButtonText"),
        F<&T::HideBackButton>("HideBackButton", kOmit),
        F<&T::HideNextButton>("HideNextButton", kOmit),
        F<&T::Redirect>("Redirect"),
    };
    static constexpr record::Table kTable{"Step", kFields};
    return kTable;
}

const record::Table& JSONTable(const Confirmation*) {
    using T = Confirmation;
    static constexpr record::Field kFields[] = {
        F<&T::Title>("Title"),
        F<&T::Text>("Text"),
        F<&T::IDs>("IDs"),
        F<&T::Errors>("Errors"),
        F<&T::ActionPrint>("ActionPrint"),
        F<&T::PaymentDetails>("PaymentDetails"),
    };
    static constexpr record::Table kTable{"Confirmation", kFields};
    return kTable;
}

const record::Table& JSONTable(const Response*) {
    using T = Response;
    static constexpr record::Field kFields[] = {
        F<&T::Name>("Name"),
        F<&T::Title>("Title"),
        F<&T::StepIndex>("StepIndex"),
        F<&T::Lines>("Lines"),
        F<&T::Steps>("Steps"),
        F<&T::Confirmation>("Confirmation"),
        F<&T::CSS>("CSS"),
        F<&T::CheckSex>("CheckSex"),
        F<&T::ProposeGender>("ProposeGender"),
        F<&T::DateFormat>("DateFormat"),
        F<&T::Currency>("Currency"),
        F<&T::AreaCode>("AreaCode"),
        F<&T::State>("State"),
        F<&T::RegID>("RegID"),
    };
    static constexpr record::Table kTable{"Response", kFields};
    return kTable;
}

const record::Table& JSONTable(const EntryFee*) {
    using T = EntryFee;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"), F<&T::Qty>("Qty"), F<&T::Name>("Name"), F<&T::Price>("Price"), F<&T::TaxRate>("TaxRate"),
    };
    static constexpr record::Table kTable{"EntryFee", kFields};
    return kTable;
}

const record::Table& JSONTable(const Tax*) {
    using T = Tax;
    static constexpr record::Field kFields[] = {F<&T::Rate>("Rate"), F<&T::Amount>("Amount")};
    static constexpr record::Table kTable{"Tax", kFields};
    return kTable;
}

const record::Table& JSONTable(const EntryFees*) {
    using T = EntryFees;
    static constexpr record::Field kFields[] = {
        F<&T::Fees>("Fees"),
        F<&T::Taxes>("Taxes"),
        F<&T::Sum>("Sum"),
        F<&T::SumWithTax>("SumWithTax"),
        F<&T::AlreadyPaid>("AlreadyPaid"),
        F<&T::OnlineRefund>("OnlineRefund"),
    };
    static constexpr record::Table kTable{"EntryFees", kFields};
    return kTable;
}

errors::Result<Request> DecodeRequest(std::string_view json) {
    Request req;
    if (auto r = record::ReadJSON(json, req); !r) {
        return std::unexpected(errors::New("invalid request: " + r.error().Text(), errors::ErrNo{400}));
    }
    req.IP.clear();
    return req;
}

std::string EncodeRequest(const Request& req) { return record::ToJSON(req); }

void AppendResponse(std::string& out, const Response& resp) { record::AppendJSON(out, resp); }

std::string EncodeResponse(const Response& resp) {
    std::string out;
    out.reserve(4096);
    AppendResponse(out, resp);
    return out;
}

}  // namespace tavro::event::registrations::reghandler
