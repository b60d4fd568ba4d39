// genapi: the web server's client of the data services (reference data, error reports, customer
// information). It shares the options, parameters and token rule of lib/zvbase/genapi and differs in:
// a "?" only with a query ("&" when the path holds one), lists of Decimals and of texts as
// parameters, streamed bodies and answers, a token from the data authentication service, and a pool
// of 3 idle connections with 60 s for the whole exchange.
//
//   auto api = data::base::genapi::NewAPI({genapi::WithServer(lib::zvbase::Current().Info)});
//   BankCheckResult result;
//   auto ok = api->RequestObject("GET", "/banking/checkIBAN", {{"iban", iban}}, {}, result);
//   auto answer = api->requestStream("GET", "/export", {}, {});   // read and close it yourself
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/helpers/httpclient/httpclient.h"
#include "lib/zvbase/genapi/genapi.h"

namespace data::base::genapi {

namespace zgen = lib::zvbase::genapi;
using lib::log::errors::Result;
using zgen::Decimal;
using zgen::Option;
using zgen::Options;
using zgen::Params;
using zgen::ParamValue;
using zgen::URLValues;
using zgen::WithAPIKey;
using zgen::WithServer;
using zgen::WithToken;

// A request body: as in lib/zvbase/genapi, or a byte stream sent as it is read.
class Body : public zgen::Body {
public:
    using zgen::Body::Body;
    Body(zgen::Body b) : zgen::Body(std::move(b)) {}
    static Body Stream(lib::helpers::httpclient::BodyReader reader) {
        Body b;
        b.stream_ = std::move(reader);
        return b;
    }
    const lib::helpers::httpclient::BodyReader& StreamReader() const { return stream_; }

private:
    lib::helpers::httpclient::BodyReader stream_;
};

// The form values of the parameters with every kind of the table (lists of Decimals and texts too).
Result<URLValues> ToURLValues(const Params& params);

// The bytes of the first JSON value of the stream, read no further than its end.
Result<std::string> ReadFirstJSONValue(lib::helpers::httpclient::Body& stream);

class API {
public:
    explicit API(Options options);

    // Sends the request; the open body of a status 200 answer, which the caller reads and closes
    // (destroys). Any other status: the answer's error, with the status as code.
    Result<std::unique_ptr<lib::helpers::httpclient::Body>> requestStream(std::string_view method,
                                                                          std::string_view path,
                                                                          const Params& params = {},
                                                                          const Body& body = {});
    // requestStream read whole.
    Result<std::string> Request(std::string_view method, std::string_view path, const Params& params = {},
                                const Body& body = {});
    // requestStream, then its first JSON value decoded into result; the decoder's error as it is.
    template <eventmodel::record::Record T>
    Result<void> RequestObject(std::string_view method, std::string_view path, const Params& params, const Body& body,
                               T& result) {
        auto stream = requestStream(method, path, params, body);
        if (!stream) return std::unexpected(stream.error());
        auto value = ReadFirstJSONValue(**stream);
        if (!value) return std::unexpected(value.error());
        return eventmodel::record::ReadJSON(*value, result);
    }
    // The "Authorization" value (possibly empty), fetching a token from the data authentication
    // service when the options hold credentials.
    Result<std::string> GetToken();

    const Options& opts() const { return opts_; }

private:
    Options opts_;
    zgen::TokenCache authToken_;
};

// A client with the options applied in order on empty Options and a pool of its own: 3 idle
// connections, 15 s idle, 60 s for the whole exchange.
std::unique_ptr<API> NewAPI(const std::vector<Option>& options);

// ---- parameters from a record --------------------------------------------------------------------
// A record gives its parameters by a table of its fields under their declared names:
//   std::span<const genapi::ParamField<Address>> ParamFields(const Address*) {
//       static const genapi::ParamField<Address> kFields[] = {genapi::Field<&Address::Street>("Street"), ...};
//       return kFields;
//   }

template <class T>
struct ParamField {
    std::string_view name;
    ParamValue (*get)(const T&);
};

template <class T>
concept ParamRecord = requires(const T* p) {
    { ParamFields(p) } -> std::convertible_to<std::span<const ParamField<T>>>;
};

template <ParamRecord T>
Params ParamsFromStruct(const T& record);

namespace internal {
template <class C, class V>
C classOf(V C::*);
template <class C, class V>
V valueOf(V C::*);
}  // namespace internal

// The field as a parameter: a record field as nested Params, every other field as its value.
template <auto Member>
constexpr ParamField<decltype(internal::classOf(Member))> Field(std::string_view name) {
    using C = decltype(internal::classOf(Member));
    using V = decltype(internal::valueOf(Member));
    return {name, [](const C& c) -> ParamValue {
                if constexpr (ParamRecord<V>) {
                    return std::make_shared<const Params>(ParamsFromStruct(c.*Member));
                } else {
                    return ParamValue(c.*Member);
                }
            }};
}

// One entry per field, in table order, keyed by the declared name.
template <ParamRecord T>
Params ParamsFromStruct(const T& record) {
    Params out;
    for (const ParamField<T>& f : std::span<const ParamField<T>>(ParamFields(&record)))
        out.insert_or_assign(std::string(f.name), f.get(record));
    return out;
}
// The same, following the reference first; none gives no parameters.
template <ParamRecord T>
Params ParamsFromStruct(const T* record) {
    return record ? ParamsFromStruct(*record) : Params{};
}

}  // namespace data::base::genapi
