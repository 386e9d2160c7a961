#ifndef KESTREL_UTIL_SCOPE_EXIT_H
#define KESTREL_UTIL_SCOPE_EXIT_H

#include <utility>

namespace kestrel {
namespace util {

// Runs a function when the scope is left, by return or by exception.
template <typename F>
class scope_exit {
public:
    explicit scope_exit(F f) : f_(std::move(f)) {}
    ~scope_exit() { f_(); }

    scope_exit(const scope_exit&) = delete;
    scope_exit& operator=(const scope_exit&) = delete;

private:
    F f_;
};

}  // namespace util
}  // namespace kestrel

#endif  // KESTREL_UTIL_SCOPE_EXIT_H
