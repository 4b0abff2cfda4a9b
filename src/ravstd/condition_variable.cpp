/*
 * Stops a wait on an unusable lock. The missing mutex is tested first, because such a lock owns
 * nothing either.
 */
#include "ravstd/condition_variable.h"

#include "qel/error.h"

namespace zelvorin::ravstd {

void _check_for_wait(const unique_lock& lock) {
  if (lock.mutex() == nullptr) QEL_ERROR(qel::kUnspecifiedError, "There is no associated mutex in unique_lock<mutex>");
  if (!lock.owns_lock()) QEL_ERROR(qel::kUnspecifiedError, "The mutex should be locked by the calling thread");
}

}  // namespace zelvorin::ravstd
