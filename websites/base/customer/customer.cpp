#include "websites/base/customer/customer.h"

#include "eventmodel/record/fields.h"

namespace eventmodel::record {

// A nested Info held by pointer: written as its object, none counts as empty.
template <>
struct ValueCodec<std::shared_ptr<const websites::base::customer::Info>> {
    using Info = websites::base::customer::Info;
    static void Write(std::string& out, const std::shared_ptr<const Info>& v) {
        if (v) {
            AppendObject(out, JSONTable(v.get()), v.get());
        } else {
            out.append("null");
        }
    }
    static bool IsEmpty(const std::shared_ptr<const Info>& v) { return !v; }
    static bool Read(Reader& in, std::shared_ptr<const Info>& v) {
        auto fresh = std::make_shared<Info>(v ? *v : Info{});
        if (!ValueCodec<Info>::Read(in, *fresh)) return false;
        v = std::move(fresh);
        return true;
    }
};

}  // namespace eventmodel::record

namespace websites::base::customer {

namespace record = eventmodel::record;

const record::Table& JSONTable(const Info*) {
    static constexpr record::Field kFields[] = {
        record::F<&Info::CustNo>("CustNo"),
        record::F<&Info::UserName>("UserName"),
        record::F<&Info::UserPic>("UserPic"),
        record::F<&Info::SubUser>("SubUser", {.omitEmpty = true}),
    };
    static constexpr record::Table kTable{"Info", kFields};
    return kTable;
}

}  // namespace websites::base::customer
