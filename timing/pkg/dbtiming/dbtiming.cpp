#include "timing/pkg/dbtiming/dbtiming.h"

#include "eventmodel/record/fields.h"

namespace timing::dbtiming {

namespace record = eventmodel::record;

const record::Table& JSONTable(const Connection*) {
    using T = Connection;
    static constexpr record::Field kFields[] = {
        record::F<&T::Host>("Host"),
        record::F<&T::Port>("Port"),
        record::F<&T::EventID>("EventID"),
        record::F<&T::ConnID>("ConnID"),
        record::F<&T::UserID>("UserID"),
        record::F<&T::CustMD5>("CustMD5"),
        record::F<&T::DeviceType>("DeviceType"),
        record::F<&T::DeviceID>("DeviceID"),
        record::F<&T::TimingPoint>("TimingPoint"),
        record::F<&T::Offset>("Offset"),
        record::F<&T::IgnoreBefore>("IgnoreBefore"),
        record::F<&T::IgnoreAfter>("IgnoreAfter"),
        record::F<&T::LastFileNo>("LastFileNo"),
        record::F<&T::LastPassingNo>("LastPassingNo"),
        record::F<&T::Paused>("Paused"),
        record::F<&T::Info>("Info"),
    };
    static constexpr record::Table kTable{"Connection", kFields};
    return kTable;
}

const record::Table& JSONTable(const Exporter*) {
    using T = Exporter;
    static constexpr record::Field kFields[] = {
        record::F<&T::Host>("Host"),
        record::F<&T::Port>("Port"),
        record::F<&T::EventID>("EventID"),
        record::F<&T::ExporterID>("ExporterID"),
        record::F<&T::UserID>("UserID"),
        record::F<&T::WebAddr>("WebAddr"),
        record::F<&T::TokenForSMS>("TokenForSMS"),
        record::F<&T::Paused>("Paused"),
        record::F<&T::Disconnected>("Disconnected"),
        record::F<&T::LastData>("LastData"),
        record::F<&T::LastError>("LastError"),
        record::F<&T::CountReceived>("CountReceived"),
        record::F<&T::CountWritten>("CountWritten"),
        record::F<&T::LastRawDataID>("LastRawDataID"),
    };
    static constexpr record::Table kTable{"Exporter", kFields};
    return kTable;
}

}  // namespace timing::dbtiming
