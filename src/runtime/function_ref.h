#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace zelvorin::inline runtime {

template <typename Signature>
class FunctionRef;

// A reference to a callable, for parameters only: it neither owns nor allocates, so the callable must outlive it.
template <typename Result, typename... Args>
class FunctionRef<Result(Args...)> {
 public:
  template <typename Callable>
  requires std::is_invocable_r_v<Result, const Callable&, Args...> FunctionRef(const Callable& callable)
      : callable_(std::addressof(callable)), invoke_([](const void* target, Args... args) -> Result {
          return (*static_cast<const Callable*>(target))(std::forward<Args>(args)...);
        }) {}

  Result operator()(Args... args) const { return invoke_(callable_, std::forward<Args>(args)...); }

 private:
  const void* callable_;
  Result (*invoke_)(const void*, Args...);
};

}  // namespace zelvorin::inline runtime
