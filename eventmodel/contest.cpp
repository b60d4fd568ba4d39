#include "eventmodel/contest.h"

#include "eventmodel/internal/units.h"
#include "eventmodel/record/fields.h"

namespace eventmodel {

using record::F;

Decimal Contest::LengthInMeters() const {
    // A contest's mile is 1609.34 m; a split's is 1609.344 m. Both are kept as they are.
    return internal::LengthInMeters(Length, LengthUnit, Decimal::FromRaw(16093400));
}

const record::Table& JSONTable(const Contest*) {
    using T = Contest;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::Name>("Name"),
        F<&T::NameShort>("NameShort"),
        F<&T::Color>("Color"),
        F<&T::AgeStart>("AgeStart"),
        F<&T::AgeEnd>("AgeEnd"),
        F<&T::Sex>("Sex"),
        F<&T::Day>("Day"),
        F<&T::StartTime>("StartTime"),
        F<&T::Length>("Length"),
        F<&T::LengthUnit>("LengthUnit"),
        F<&T::TimeFormat>("TimeFormat"),
        F<&T::TimeRounding>("TimeRounding"),
        F<&T::StartTransponder>("StartTransponder"),
        F<&T::StartResult>("StartResult"),
        F<&T::TimeDifference>("TimeDifference"),
        F<&T::FinishResult>("FinishResult"),
        F<&T::FinishTimeLimit>("FinishTimeLimit"),
        F<&T::Laps>("Laps"),
        F<&T::MinResultID>("MinResultID"),
        F<&T::MinLapTime>("MinLapTime"),
        F<&T::TimingMode>("TimingMode"),
        F<&T::TimingModeFilter>("TimingModeFilter"),
        F<&T::Attributes>("Attributes"),
        F<&T::OrderPos>("OrderPos"),
        F<&T::Sort1>("Sort1"),
        F<&T::Sort2>("Sort2"),
        F<&T::Sort3>("Sort3"),
        F<&T::Sort4>("Sort4"),
        F<&T::SortDesc1>("SortDesc1"),
        F<&T::SortDesc2>("SortDesc2"),
        F<&T::SortDesc3>("SortDesc3"),
        F<&T::SortDesc4>("SortDesc4"),
        F<&T::Inactive>("Inactive"),
    };
    static constexpr record::Table kTable{"Contest", kFields};
    return kTable;
}

const record::Table& JSONTable(const ContestStatisticsResult*) {
    using T = ContestStatisticsResult;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::Male>("Male"),
        F<&T::Female>("Female"),
        F<&T::isFormula>("isFormula"),
    };
    static constexpr record::Table kTable{"ContestStatisticsResult", kFields};
    return kTable;
}

const record::Table& JSONTable(const ContestStatistics*) {
    using T = ContestStatistics;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),           F<&T::Name>("Name"),         F<&T::Male>("Male"),
        F<&T::Female>("Female"),   F<&T::Adults>("Adults"),     F<&T::Children>("Children"),
        F<&T::MeanAge>("MeanAge"), F<&T::Finished>("Finished"), F<&T::Results>("Results"),
    };
    static constexpr record::Table kTable{"ContestStatistics", kFields};
    return kTable;
}

const record::Table& JSONTable(const AgeGroup*) {
    using T = AgeGroup;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::Name>("Name"),
        F<&T::NameShort>("NameShort"),
        F<&T::DateStart>("DateStart"),
        F<&T::DateEnd>("DateEnd"),
        F<&T::AgeFrom>("AgeFrom"),
        F<&T::AgeTo>("AgeTo"),
        F<&T::Contest>("Contest"),
        F<&T::AGSet>("AGSet"),
        F<&T::OrderPos>("OrderPos"),
        F<&T::Sex>("Sex"),
    };
    static constexpr record::Table kTable{"AgeGroup", kFields};
    return kTable;
}

const record::Table& JSONTable(const BibRange*) {
    using T = BibRange;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::BibStart>("BibStart"),
        F<&T::BibEnd>("BibEnd"),
        F<&T::Contest>("Contest"),
        F<&T::TimeDifference>("TimeDifference"),
        F<&T::FinishTimeLimit>("FinishTimeLimit"),
        F<&T::Comment>("Comment"),
        F<&T::Filter>("Filter"),
        F<&T::Disabled>("Disabled"),
    };
    static constexpr record::Table kTable{"BibRange", kFields};
    return kTable;
}

const record::Table& JSONTable(const CustomField*) {
    using T = CustomField;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::Name>("Name"),
        F<&T::AltName>("AltName"),
        F<&T::Group>("Group"),
        F<&T::FieldType>("Type"),
        F<&T::Enabled>("Enabled"),
        F<&T::Mandatory>("Mandatory"),
        F<&T::Config>("Config"),
        F<&T::Default>("Default"),
        F<&T::Placeholder>("Placeholder"),
        F<&T::Label>("Label"),
        F<&T::OrderPos>("OrderPos"),
        F<&T::MinLen>("MinLen"),
        F<&T::MaxLen>("MaxLen"),
    };
    static constexpr record::Table kTable{"CustomField", kFields};
    return kTable;
}

const record::Table& JSONTable(const EntryFee*) {
    using T = EntryFee;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::Name>("Name"),
        F<&T::Contest>("Contest"),
        F<&T::DateStart>("DateStart"),
        F<&T::DateEnd>("DateEnd"),
        F<&T::RegStart>("RegStart"),
        F<&T::RegEnd>("RegEnd"),
        F<&T::Field>("Field"),
        F<&T::Operator>("Operator"),
        F<&T::Value>("Value"),
        F<&T::Fee>("Fee"),
        F<&T::ShowAsBasicFee>("ShowAsBasicFee"),
        F<&T::IsMultiplicator>("IsMultiplicator"),
        F<&T::Multiplication>("Multiplication"),
        F<&T::Category>("Category"),
        F<&T::Tax>("Tax"),
        F<&T::OrderPos>("OrderPos"),
    };
    static constexpr record::Table kTable{"EntryFee", kFields};
    return kTable;
}

const record::Table& JSONTable(const EntryFeeItem*) {
    using T = EntryFeeItem;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::Name>("Name"),
        F<&T::Fee>("Fee"),
        F<&T::Field>("Field"),
        F<&T::Tax>("Tax"),
        F<&T::Multiplication>("Multiplication"),
        F<&T::ContestID>("ContestID"),
    };
    static constexpr record::Table kTable{"EntryFeeItem", kFields};
    return kTable;
}

const record::Table& JSONTable(const Voucher*) {
    using T = Voucher;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::Code>("Code"),
        F<&T::Type>("Type"),
        F<&T::Amount>("Amount"),
        F<&T::Tax>("Tax"),
        F<&T::Contests>("Contests"),
        F<&T::Category>("Category"),
        F<&T::ValidUntil>("ValidUntil"),
        F<&T::ValidFrom>("ValidFrom"),
        F<&T::Reusable>("Reusable"),
        F<&T::UseCounter>("UseCounter"),
        F<&T::Remark>("Remark"),
        F<&T::OrderPos>("OrderPos"),
    };
    static constexpr record::Table kTable{"Voucher", kFields};
    return kTable;
}

const record::Table& JSONTable(const TableValue*) {
    using T = TableValue;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),         F<&T::Index1>("Index1"), F<&T::Index2>("Index2"),
        F<&T::Index3>("Index3"), F<&T::Index4>("Index4"), F<&T::Value>("Value"),
    };
    static constexpr record::Table kTable{"TableValue", kFields};
    return kTable;
}

const record::Table& JSONTable(const UserDefinedField*) {
    using T = UserDefinedField;
    static constexpr record::Field kFields[] = {
        F<&T::Name>("Name"),
        F<&T::Expression>("Expression"),
        F<&T::Note>("Note"),
        F<&T::Group>("Group"),
    };
    static constexpr record::Table kTable{"UserDefinedField", kFields};
    return kTable;
}

}  // namespace eventmodel
