#include "runtime/thread.h"

#include <pthread.h>

#include "runtime/block_cache.h"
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

bool Worker::launch(void (*runJob)(void*)) {
  cache_ = BlockCache::current();
  runJob_ = runJob;
  const auto routine = [](void* self) -> void* {
    Worker& worker = *static_cast<Worker*>(self);
    const BlockCache::Scope scope(worker.cache_);
    worker.runJob_(worker.job_);
    return nullptr;
  };
  thread_ = threadCreate(routine, this);
  return started();
}

void Worker::join() {
  threadJoin(thread_, kWaitForever);
  threadRelease(std::exchange(thread_, kNoThread));
}

}  // namespace zelvorin::inline runtime
