// FunctionRef: a non-owning reference to a callable, for the cold paths of the containers (load,
// drop) that the shared machinery in residency.cpp runs without being a template.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace qelserver::events::memdb::gen::locked::internal {

template <class Sig>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
public:
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, Args...>)
        FunctionRef(F& f)
    noexcept  // NOLINT: implicit by design
        : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* o, Args... args) -> R { return (*static_cast<F*>(o))(std::forward<Args>(args)...); }) {}

    R operator()(Args... args) const { return call_(obj_, std::forward<Args>(args)...); }

private:
    void* obj_;
    R (*call_)(void*, Args...);
};

}  // namespace qelserver::events::memdb::gen::locked::internal
