#include "eventmodel/website/registration.h"

#include "eventmodel/record/fields.h"

namespace eventmodel::website {

using record::F;

const record::Table& JSONTable(const RegistrationContestEntryFee*) {
    using T = RegistrationContestEntryFee;
    static constexpr record::Field kFields[] = {
        F<&T::DateStart>("DateStart"), F<&T::DateEnd>("DateEnd"), F<&T::RegStart>("RegStart"),
        F<&T::RegEnd>("RegEnd"),       F<&T::Fee>("Fee"),         F<&T::Currency>("Currency"),
    };
    static constexpr record::Table kTable{"RegistrationContestEntryFee", kFields};
    return kTable;
}

const record::Table& JSONTable(const RegistrationContest*) {
    using T = RegistrationContest;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::EnabledFrom>("EnabledFrom"),
        F<&T::EnabledTo>("EnabledTo"),
        F<&T::Start>("Start"),
        F<&T::Name>("Name"),
        F<&T::Sex>("Sex"),
        F<&T::AgeStart>("AgeStart"),
        F<&T::AgeEnd>("AgeEnd"),
        F<&T::EntryFees>("EntryFees"),
        F<&T::SlotsLeft>("SlotsLeft"),
    };
    static constexpr record::Table kTable{"RegistrationContest", kFields};
    return kTable;
}

const record::Table& JSONTable(const Registration*) {
    using T = Registration;
    static constexpr record::Field kFields[] = {
        F<&T::Name>("Name"),
        F<&T::Title>("Title"),
        F<&T::Key>("Key"),
        F<&T::Type>("Type"),
        F<&T::TestModeKey>("TestModeKey"),
        F<&T::EnabledFrom>("EnabledFrom"),
        F<&T::EnabledTo>("EnabledTo"),
        F<&T::InfoText>("InfoText"),
        F<&T::ShowContests>("ShowContests"),
        F<&T::HideEntryFees>("HideEntryFees"),
        F<&T::ButtonText>("ButtonText"),
        F<&T::SlotsLeft>("SlotsLeft"),
        F<&T::Contests>("Contests"),
        F<&T::IfLoggedIn>("IfLoggedIn"),
    };
    static constexpr record::Table kTable{"Registration", kFields};
    return kTable;
}

const record::Table& JSONTable(const RegLoginField*) {
    using T = RegLoginField;
    static constexpr record::Field kFields[] = {F<&T::Name>("Name"), F<&T::Label>("Label")};
    static constexpr record::Table kTable{"RegLoginField", kFields};
    return kTable;
}

const record::Table& JSONTable(const RegistrationLogin*) {
    using T = RegistrationLogin;
    static constexpr record::Field kFields[] = {
        F<&T::Enabled>("Enabled"),
        F<&T::InfoText>("InfoText"),
        F<&T::LoginNameField>("LoginNameField"),
        F<&T::Fields>("Fields"),
    };
    static constexpr record::Table kTable{"RegistrationLogin", kFields};
    return kTable;
}

const record::Table& JSONTable(const RegistrationConfig*) {
    using T = RegistrationConfig;
    static constexpr record::Field kFields[] = {F<&T::Registrations>("Registrations"), F<&T::Login>("Login")};
    static constexpr record::Table kTable{"RegistrationConfig", kFields};
    return kTable;
}

const record::Table& JSONTable(const RegistrationLoginResponse*) {
    using T = RegistrationLoginResponse;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::ChangeKeys>("ChangeKeys"),
        F<&T::LoginName>("LoginName"),
    };
    static constexpr record::Table kTable{"RegistrationLoginResponse", kFields};
    return kTable;
}

}  // namespace eventmodel::website
