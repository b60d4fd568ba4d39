#include "eventmodel/pay/pay.h"

#include "eventmodel/record/fields.h"
#include "eventmodel/variant/variantmap_codec.h"

namespace eventmodel::pay {

using record::F;

const record::Table& JSONTable(const MethodOption*) {
    using T = MethodOption;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::NameShort>("NameShort"),
        F<&T::Name>("Name"),
        F<&T::EntryFee>("EntryFee"),
        F<&T::PaymentFee>("PaymentFee"),
        F<&T::UserFee>("UserFee"),
        F<&T::Kickback>("KB"),
        F<&T::Currency>("Currency"),
        F<&T::ExchangeRate>("ExchangeRate"),
        F<&T::SEPANotBefore>("SEPANotBefore", {.omitEmpty = true}),
        F<&T::NoTestMode>("NoTestMode"),
        F<&T::Token>("Token"),
    };
    static constexpr record::Table kTable{"MethodOption", kFields};
    return kTable;
}

const record::Table& JSONTable(const CreateRequest*) {
    using T = CreateRequest;
    static constexpr record::Field kFields[] = {
        F<&T::CustNo>("CustNo"),
        F<&T::Event>("Event"),
        F<&T::IP>("IP"),
        F<&T::RegName>("RegName"),
        F<&T::RegKey>("RegKey"),
        F<&T::TestMode>("TestMode"),
        F<&T::ChangeID>("ChangeID"),
        F<&T::Amount>("Amount"),
        F<&T::Fees>("Fees"),
        F<&T::UserFees>("UserFees"),
        F<&T::Kickback>("Kickback"),
        F<&T::Currency>("Currency"),
        F<&T::ExchangeRate>("ExchangeRate"),
        F<&T::EventCurrency>("EventCurrency"),
        F<&T::PaymentData>("PaymentData"),
        F<&T::Data>("Data"),
        F<&T::EntryFeeDetails>("EntryFeeDetails"),
        F<&T::Method>("Method"),
        F<&T::Lang>("Lang"),
        F<&T::DataToken>("DataToken"),
        F<&T::PaymentMethodToken>("PaymentMethodToken"),
    };
    static constexpr record::Table kTable{"CreateRequest", kFields};
    return kTable;
}

const record::Table& JSONTable(const CreateResult*) {
    using T = CreateResult;
    static constexpr record::Field kFields[] = {
        F<&T::paymentToken>("paymentToken"),
        F<&T::redirect>("redirect"),
        F<&T::redirectParams>("redirectParams"),
        F<&T::confirmDetails>("confirmDetails"),
    };
    static constexpr record::Table kTable{"CreateResult", kFields};
    return kTable;
}

const record::Table& JSONTable(const FinishResult*) {
    using T = FinishResult;
    static constexpr record::Field kFields[] = {
        F<&T::PaymentToken>("PaymentToken"),
        F<&T::RefusalReason>("RefusalReason"),
        F<&T::PmID>("PmID"),
        F<&T::Data>("Data"),
        F<&T::DataToken>("DataToken"),
    };
    static constexpr record::Table kTable{"FinishResult", kFields};
    return kTable;
}

const record::Table& JSONTable(const CaptureResponse*) {
    using T = CaptureResponse;
    static constexpr record::Field kFields[] = {
        F<&T::AddFields>("AddFields"),
        F<&T::OPJSONs>("OPJSONs"),
        F<&T::PaymentTerms>("PaymentTerms"),
    };
    static constexpr record::Table kTable{"CaptureResponse", kFields};
    return kTable;
}

}  // namespace eventmodel::pay
