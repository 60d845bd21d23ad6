/*
 * Sorts a thrown object into a RunError by rethrowing it and catching by type; `thrown` must hold
 * an exception, since rethrowing null is undefined.
 */
#include "errors/error_trap.h"

#include <new>

namespace tamrik {

RunError asRunError(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const RunError& error) {
    return error;
  } catch (const std::bad_alloc&) {
    return RunError(kOutOfStringSpace, {Subsystem::kErrors, 1});
  } catch (...) {
    return RunError(kStringSpaceCorrupt, {Subsystem::kErrors, 2});
  }
}

}  // namespace tamrik
