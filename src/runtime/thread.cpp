#include "runtime/thread.h"

#include <pthread.h>

#include "runtime/event.h"

namespace zelvorin::inline runtime {

ThreadHandle threadCreate(void* (*routine)(void*), void* argument) {
  pthread_t thread;
  if (routine == nullptr || pthread_create(&thread, nullptr, routine, argument) != 0) return kNoThread;
  return static_cast<ThreadHandle>(thread);
}

int threadJoin(ThreadHandle thread, int32_t /*timeout*/) {
  if (thread != kNoThread) pthread_join(static_cast<pthread_t>(thread), nullptr);
  return 0;
}

int threadRelease(ThreadHandle /*thread*/) { return 0; }

void Worker::join() {
  threadJoin(thread_, kWaitForever);
  threadRelease(std::exchange(thread_, kNoThread));
}

}  // namespace zelvorin::inline runtime
