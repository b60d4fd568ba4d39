// Running a container's callback once its Residency lock is held: the callback returns a
// Result<U>, and a load error comes back in that same type without the callback having run.
#pragma once

#include <expected>
#include <functional>
#include <type_traits>
#include <utility>

#include "qelserver/pkg/events/memdb/gen/locked/rows.h"

namespace qelserver::events::memdb::gen::locked::internal {

template <class R>
inline constexpr bool isResult = false;
template <class T>
inline constexpr bool isResult<std::expected<T, Error>> = true;

template <class F, class View>
using CallbackResult = std::remove_cvref_t<std::invoke_result_t<F, View>>;

// Returns the load error held by guard, or the callback's result.
template <class R, class Guard, class F, class View>
R RunLocked(Result<Guard> guard, F& fn, View& view) {
    static_assert(isResult<R>, "a container callback returns Result<T>");
    if (!guard) return R(std::unexpect, std::move(guard).error());
    return std::invoke(fn, view);
}

}  // namespace qelserver::events::memdb::gen::locked::internal
