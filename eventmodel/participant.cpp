#include "eventmodel/participant.h"

#include <fmt/format.h>
#include <charconv>

#include "eventmodel/record/fields.h"
#include "eventmodel/variant/variantmap_codec.h"

namespace eventmodel {

using record::F;

std::string_view StatusText(std::int64_t status) {
    static constexpr std::string_view kTexts[] = {"", "OOC", "DSQ", "DNF", "DNS", "n/a"};
    if (status < 0 || status >= static_cast<std::int64_t>(std::size(kTexts))) return {};
    return kTexts[status];
}

int BooleanFieldBit(std::string_view name) {
    static constexpr std::pair<std::string_view, int> kBits[] = {
        {"MultiStarter", participant::kMultiStarter},
        {"Certificate", participant::kCertificate},
        {"EntryFeePaid", participant::kEntryFeePaid},
        {"FalseBankAccount", participant::kFalseBankAccount},
        {"Online", participant::kOnline},
        {"CertificatePrinted", participant::kCertificatePrinted},
        {"FLAG_NAMEOK", participant::kNameOK},
    };
    for (const auto& [field, bit] : kBits) {
        if (record::EqualFoldASCII(field, name)) return bit;
    }
    return -1;
}

// ---- field tables ----

const record::Table& JSONTable(const Participant*) {
    using T = Participant;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::Bib>("Bib"),
        F<&T::ForeignKey>("ForeignKey"),
        F<&T::Transponder1>("Transponder1"),
        F<&T::Transponder2>("Transponder2"),
        F<&T::RegNo>("RegNo"),
        F<&T::Title>("Title"),
        F<&T::Lastname>("Lastname"),
        F<&T::Firstname>("Firstname"),
        F<&T::Sex>("Sex"),
        F<&T::DateOfBirth>("DateOfBirth"),
        F<&T::Street>("Street"),
        F<&T::ZIP>("ZIP"),
        F<&T::City>("City"),
        F<&T::State2>("State2"),
        F<&T::Country>("Country"),
        F<&T::Nation>("Nation"),
        F<&T::AgeGroup1>("AgeGroup1"),
        F<&T::AgeGroup2>("AgeGroup2"),
        F<&T::AgeGroup3>("AgeGroup3"),
        F<&T::Club>("Club"),
        F<&T::Contest>("Contest"),
        F<&T::Status>("Status"),
        F<&T::Booleans>("Booleans"),
        F<&T::PaidEntryFee>("PaidEntryFee"),
        F<&T::Phone>("Phone"),
        F<&T::CellPhone>("CellPhone"),
        F<&T::SendSMS>("SendSMS"),
        F<&T::Email>("Email"),
        F<&T::AccountNo>("AccountNo"),
        F<&T::BranchNo>("BranchNo"),
        F<&T::Bankname>("Bankname"),
        F<&T::AccountOwner>("AccountOwner"),
        F<&T::IBAN>("IBAN"),
        F<&T::BIC>("BIC"),
        F<&T::SEPAMandate>("SEPAMandate"),
        F<&T::Comment>("Comment"),
        F<&T::Created>("Created"),
        F<&T::Modified>("Modified"),
        F<&T::Uploaded>("Uploaded"),
        F<&T::CreatedBy>("CreatedBy"),
        F<&T::ForeignID>("ForeignID"),
        F<&T::OPJSON>("OPJSON"),
        F<&T::License>("License"),
        F<&T::GroupRegPos>("GroupRegPos"),
        F<&T::GroupID>("GroupID"),
        // Password is left out: the JSON form is for tools and tests, and the stored hash is never exported.
        F<&T::Voucher>("Voucher"),
        F<&T::Language>("Language"),
    };
    static constexpr record::Table kTable{"Participant", kFields};
    return kTable;
}

const record::Table& JSONTable(const ParticipantNewResponse*) {
    using T = ParticipantNewResponse;
    static constexpr record::Field kFields[] = {F<&T::ID>("ID"), F<&T::Bib>("Bib")};
    static constexpr record::Table kTable{"ParticipantNewResponse", kFields};
    return kTable;
}

const record::Table& JSONTable(const ParticipantAndDummyCount*) {
    using T = ParticipantAndDummyCount;
    static constexpr record::Field kFields[] = {F<&T::Participants>("Participants"), F<&T::Dummies>("Dummies")};
    static constexpr record::Table kTable{"ParticipantAndDummyCount", kFields};
    return kTable;
}

const record::Table& JSONTable(const ImportWarning*) {
    using T = ImportWarning;
    static constexpr record::Field kFields[] = {F<&T::Row>("Row"), F<&T::Message>("Message")};
    static constexpr record::Table kTable{"ImportWarning", kFields};
    return kTable;
}

const record::Table& JSONTable(const ImportResult*) {
    using T = ImportResult;
    static constexpr record::Field kFields[] = {F<&T::Added>("Added"), F<&T::Updated>("Updated"), F<&T::PIDs>("PIDs"),
                                                F<&T::Warnings>("Warnings", {.omitEmpty = true})};
    static constexpr record::Table kTable{"ImportResult", kFields};
    return kTable;
}

const record::Table& JSONTable(const SaveValueArrayItem*) {
    using T = SaveValueArrayItem;
    static constexpr record::Field kFields[] = {F<&T::Bib>("Bib"), F<&T::PID>("PID"), F<&T::FieldName>("FieldName"),
                                                F<&T::Value>("Value")};
    static constexpr record::Table kTable{"SaveValueArrayItem", kFields};
    return kTable;
}

const record::Table& JSONTable(const RegistrationRequestRecord*) {
    using T = RegistrationRequestRecord;
    static constexpr record::Field kFields[] = {F<&T::PID>("PID"), F<&T::Record>("Record"),
                                                F<&T::Expressions>("Expressions")};
    static constexpr record::Table kTable{"RegistrationRequestRecord", kFields};
    return kTable;
}

const record::Table& JSONTable(const RegistrationRequest*) {
    using T = RegistrationRequest;
    static constexpr record::Field kFields[] = {
        F<&T::DataToken>("DataToken"),
        F<&T::PaymentToken>("PaymentToken"),
        F<&T::RegName>("RegName"),
        F<&T::Records>("Records"),
    };
    static constexpr record::Table kTable{"RegistrationRequest", kFields};
    return kTable;
}

const record::Table& JSONTable(const RegistrationRequestResponseRecord*) {
    using T = RegistrationRequestResponseRecord;
    static constexpr record::Field kFields[] = {F<&T::Expressions>("Expressions"), F<&T::EntryFees>("EntryFees"),
                                                F<&T::HasDuplicate>("HasDuplicate")};
    static constexpr record::Table kTable{"RegistrationRequestResponseRecord", kFields};
    return kTable;
}

const record::Table& JSONTable(const RegistrationRequestResponse*) {
    using T = RegistrationRequestResponse;
    static constexpr record::Field kFields[] = {F<&T::Records>("Records"), F<&T::PaymentTerms>("PaymentTerms")};
    static constexpr record::Table kTable{"RegistrationRequestResponse", kFields};
    return kTable;
}

const record::Table& JSONTable(const OPDataPayment*) {
    using T = OPDataPayment;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::Created>("Created"),
        F<&T::Method>("Method"),
        F<&T::Reference>("Reference"),
        F<&T::Amount>("Amount"),
        F<&T::Fees>("Fees", {.omitEmpty = true}),
        F<&T::Currency>("Currency"),
        F<&T::Received>("Received"),
        F<&T::Comment>("Comment", {.omitEmpty = true}),
        F<&T::Canceled>("Canceled", {.omitEmpty = true}),
    };
    static constexpr record::Table kTable{"OPDataPayment", kFields};
    return kTable;
}

const record::Table& JSONTable(const OPData*) {
    using T = OPData;
    static constexpr record::Field kFields[] = {
        F<&T::EntryFees>("EntryFees"), F<&T::Processed>("Processed"), F<&T::Received>("Received"),
        F<&T::Date>("Date"),           F<&T::Payments>("Payments"),
    };
    static constexpr record::Table kTable{"OPData", kFields};
    return kTable;
}

}  // namespace eventmodel
