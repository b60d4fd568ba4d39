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

// ---- database form ----

namespace {

// Calls f(column, member) for every member of p in order; the one list of columns and members.
template <class P, class Fn>
void ForEachColumn(P& p, Fn&& f) {
    f("ID", p.ID);
    f("Bib", p.Bib);
    f("ForeignKey", p.ForeignKey);
    f("Transponder1", p.Transponder1);
    f("Transponder2", p.Transponder2);
    f("RegNo", p.RegNo);
    f("Title", p.Title);
    f("Lastname", p.Lastname);
    f("Firstname", p.Firstname);
    f("Sex", p.Sex);
    f("DateOfBirth", p.DateOfBirth);
    f("Street", p.Street);
    f("ZIP", p.ZIP);
    f("City", p.City);
    f("State", p.State2);
    f("Country", p.Country);
    f("Nation", p.Nation);
    f("AgeGroup1", p.AgeGroup1);
    f("AgeGroup2", p.AgeGroup2);
    f("AgeGroup3", p.AgeGroup3);
    f("Club", p.Club);
    f("Contest", p.Contest);
    f("Status", p.Status);
    f("Booleans", p.Booleans);
    f("PaidEntryFee", p.PaidEntryFee);
    f("Phone", p.Phone);
    f("CellPhone", p.CellPhone);
    f("SendSMS", p.SendSMS);
    f("Email", p.Email);
    f("AccountNo", p.AccountNo);
    f("BranchNo", p.BranchNo);
    f("Bankname", p.Bankname);
    f("AccountOwner", p.AccountOwner);
    f("IBAN", p.IBAN);
    f("BIC", p.BIC);
    f("SEPAMandate", p.SEPAMandate);
    f("Comment", p.Comment);
    f("Created", p.Created);
    f("Modified", p.Modified);
    f("Uploaded", p.Uploaded);
    f("CreatedBy", p.CreatedBy);
    f("ForeignID", p.ForeignID);
    f("OPJSON", p.OPJSON);
    f("License", p.License);
    f("GroupRegPos", p.GroupRegPos);
    f("GroupID", p.GroupID);
    f("Password", p.Password);
    f("Voucher", p.Voucher);
    f("Language", p.Language);
}

std::array<std::string_view, kParticipantColumnCount> MakeColumns() {
    std::array<std::string_view, kParticipantColumnCount> columns{};
    Participant p;
    std::size_t i = 0;
    ForEachColumn(p, [&](std::string_view column, auto&) { columns[i++] = column; });
    return columns;
}

sqlvalue::Value ToValue(std::int64_t v) { return v; }
sqlvalue::Value ToValue(const std::string& v) { return v; }
template <class V>
sqlvalue::Value ToValue(const V& v) {
    return v.Value();
}

// Reads one column; returns the error text, empty when it read.
std::string ScanValue(const sqlvalue::Value& v, std::int64_t& out) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        out = *i;
    } else if (const auto* f = std::get_if<double>(&v)) {
        out = static_cast<std::int64_t>(*f);
    } else if (const auto* b = std::get_if<bool>(&v)) {
        out = *b ? 1 : 0;
    } else if (const auto* s = std::get_if<std::string>(&v)) {
        std::int64_t n = 0;
        const auto r = std::from_chars(s->data(), s->data() + s->size(), n);
        if (r.ec != std::errc{} || r.ptr != s->data() + s->size()) return "not a whole number: \"" + *s + "\"";
        out = n;
    } else {
        return "not a whole number";
    }
    return {};
}
std::string ScanValue(const sqlvalue::Value& v, std::string& out) {
    if (const auto* s = std::get_if<std::string>(&v)) {
        out = *s;
    } else if (const auto* b = std::get_if<sqlvalue::Blob>(&v)) {
        out.assign(b->begin(), b->end());
    } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
        out = std::to_string(*i);
    } else {
        return "not a text";
    }
    return {};
}
std::string ScanValue(const sqlvalue::Value& v, Decimal& out) {
    if (auto r = out.Scan(v); !r) return r.error().Message();
    return {};
}
template <class V>
std::string ScanValue(const sqlvalue::Value& v, V& out) {
    if (auto r = out.Scan(v); !r) return r.error();
    return {};
}

}  // namespace

std::span<const std::string_view, kParticipantColumnCount> ParticipantColumns() {
    static const auto kColumns = MakeColumns();
    return kColumns;
}

std::vector<sqlvalue::Value> ParticipantSQLValues(const Participant& p) {
    std::vector<sqlvalue::Value> values;
    values.reserve(kParticipantColumnCount);
    ForEachColumn(p, [&](std::string_view, const auto& member) { values.push_back(ToValue(member)); });
    return values;
}

record::Result<void> ScanParticipant(std::span<const sqlvalue::Value> values, Participant& p) {
    if (values.size() != kParticipantColumnCount) {
        return std::unexpected(lib::log::errors::New(
            fmt::format("participant row has {} values, want {}", values.size(), kParticipantColumnCount)));
    }
    std::size_t i = 0;
    std::string error;
    std::string_view failed;
    ForEachColumn(p, [&](std::string_view column, auto& member) {
        const sqlvalue::Value& v = values[i++];
        if (!error.empty() || std::holds_alternative<sqlvalue::Null>(v)) return;
        error = ScanValue(v, member);
        if (!error.empty()) failed = column;
    });
    if (!error.empty()) {
        return std::unexpected(lib::log::errors::New(fmt::format("participant column {}: {}", failed, error)));
    }
    return {};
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

const record::Table& JSONTable(const ImportResult*) {
    using T = ImportResult;
    static constexpr record::Field kFields[] = {F<&T::Added>("Added"), F<&T::Updated>("Updated"), F<&T::PIDs>("PIDs")};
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
