// The request text of a path-addressed job (parameter 0: a path, "?" and a form-encoded query) as the
// API dispatcher reads it: the lower-cased path it looks up and the query parameters, plain and from
// Windows-1252. The first byte of the input says which decoding and which name is asked for.
#include <cctype>
#include <string>

#include "fuzz/fuzz.h"
#include "lib/helpers/httpparams.h"
#include "qelserver/pkg/events/api/internal/request.h"

namespace {

namespace internal = qelserver::events::api::internal;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool windows1252 = data[0] & 1;
    const std::string_view request = fuzz::Text(data + 1, size - 1);

    internal::PathBuffer buf;
    const std::string_view path = internal::RequestPath(request, buf);
    fuzz::Check(path.find('?') == std::string_view::npos, "the path holds the query mark");
    for (char c : path) fuzz::Check(!(c >= 'A' && c <= 'Z'), "the path is not lower-cased", path);

    lib::helpers::HTTPParams params;
    const bool hasQuery = internal::RequestQuery(request, windows1252, params);
    fuzz::Check(hasQuery == (request.find('?') != std::string_view::npos), "query found where none is");
    // The first 16 names the query spells and its last one are asked for in each typed form. A look-up
    // walks and lower-cases every pair, so asking for each of thousands of names, as no handler does, took
    // 2-11 s an input and counted as hangs.
    constexpr int kAsked = 16;
    auto ask = [&](std::string_view pair) {
        const std::string_view name = pair.substr(0, pair.find('='));
        (void)params.Exists(name);
        (void)params.GetString(name);
        (void)params.GetInt(name);
        (void)params.GetDecimal(name);
        (void)params.GetBool(name);
    };
    std::string_view query = hasQuery ? request.substr(request.find('?') + 1) : std::string_view{};
    for (int asked = 0; !query.empty(); ++asked) {
        const std::size_t amp = query.find('&');
        if (amp == std::string_view::npos || asked < kAsked) ask(query.substr(0, amp));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
    return {"0data/count?filter=%5BBib%5D%3E3&lang=de",
            "1participants/get?bib=12&name=M%FCller&fields=Lastname,Firstname",
            "0/Settings/Save?name=EventName&value=City+Run&x=1&x=2&flag=JA",
            "0times/add?returnfields=Bib;Name&amount=-12.5000",
            "0" + std::string(100, 'P') + "?a=%zz&b=%4",
            "0PÄTH/ÜPPER?q=1?second"};
}
