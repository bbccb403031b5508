#ifndef VELMORAN_ENGINE_TERMINATE_ON_UNWIND_H_
#define VELMORAN_ENGINE_TERMINATE_ON_UNWIND_H_

#include <exception>

namespace flutter {

// Ends the process with std::terminate if an exception unwinds out of the scope it guards.
//
// Every function the engine calls is noexcept, since an exception must never unwind through the
// engine's C frames. Most compilers then end the process at that boundary themselves, but
// MinGW-w64's GCC omits the check in an optimised function that has nothing of its own to clean
// up, and lets the exception pass. A guard is such a thing to clean up: its destructor runs as
// the exception leaves the function and ends the process there, on every compiler. It catches
// nothing, so it also compiles, and does nothing, without exceptions.
//
// Lives on the stack of the function it guards; any thread.
class TerminateOnUnwind {
 public:
  TerminateOnUnwind() = default;
  ~TerminateOnUnwind() {
    if (std::uncaught_exceptions() > exceptions_on_entry_) std::terminate();
  }
  TerminateOnUnwind(const TerminateOnUnwind&) = delete;
  TerminateOnUnwind& operator=(const TerminateOnUnwind&) = delete;

 private:
  // Exceptions already in flight when the function was entered (a callback may run inside a
  // destructor called during unwinding); only one more means one is leaving this scope.
  const int exceptions_on_entry_ = std::uncaught_exceptions();
};

}  // namespace flutter

#endif  // VELMORAN_ENGINE_TERMINATE_ON_UNWIND_H_
