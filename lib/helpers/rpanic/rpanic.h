// rpanic: the crash guard at the top of a task or job.
//
// A crash is a programming error, thrown as an exception (std::logic_error and its kind). The guard
// runs the function, catches the crash, logs "Panic recover in <place>:" with a line feed and the
// stack at level error, and lets the program go on. When the function returns a Result, the crash
// becomes an error result, so it is never taken for success; a void function simply returns, and any
// other result type gives its default value.
//
//   errors::Result<Answer> answer = rpanic::Handler("ProcessJob", [&] { return ProcessJob(job); });
//   rpanic::HandlerWithAfterFunc("debug server", [&] { RestartDebugServer(); }, [&] { ServeDebug(); });
#pragma once

#include <cxxabi.h>

#include <concepts>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "lib/log/errors/errors.h"

namespace lib::helpers::rpanic {

namespace internal {

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<std::expected<T, lib::log::errors::Error>> : std::true_type {};

// Logs the crash and returns the error that stands for it.
lib::log::errors::Error Recovered(std::string_view place, const char* what);

template <class R>
R CrashResult(const lib::log::errors::Error& err) {
    if constexpr (std::is_void_v<R>) {
        (void)err;
        return;
    } else if constexpr (IsResult<R>::value) {
        return std::unexpected(err);
    } else {
        static_assert(std::is_default_constructible_v<R>,
                      "a guarded function returns void, a Result or a default-constructible value");
        (void)err;
        return R{};
    }
}

}  // namespace internal

// Runs fn under the guard; returns what fn returns, or after a crash the crash result (an error for
// a Result, nothing for void, the default value otherwise).
template <class F, class R = std::invoke_result_t<F&>>
R Handler(std::string_view place, F&& fn) {
    try {
        return std::invoke(fn);
    } catch (abi::__forced_unwind&) {
        throw;  // thread cancellation must go on unwinding
    } catch (const std::exception& ex) {
        return internal::CrashResult<R>(internal::Recovered(place, ex.what()));
    } catch (...) {
        return internal::CrashResult<R>(internal::Recovered(place, nullptr));
    }
}

// Handler that, only after a caught crash, calls after (once the crash is logged).
template <class F, class R = std::invoke_result_t<F&>>
R HandlerWithAfterFunc(std::string_view place, const std::function<void()>& after, F&& fn) {
    bool crashed = true;
    auto guarded = [&]() -> R {
        if constexpr (std::is_void_v<R>) {
            std::invoke(fn);
            crashed = false;
        } else {
            R r = std::invoke(fn);
            crashed = false;
            return r;
        }
    };
    if constexpr (std::is_void_v<R>) {
        Handler(place, guarded);
        if (crashed && after) after();
    } else {
        R r = Handler(place, guarded);
        if (crashed && after) after();
        return r;
    }
}

}  // namespace lib::helpers::rpanic
