#include "runtime/thread.h"

#include <pthread.h>

#include "runtime/block_cache.h"
#include "runtime/event.h"

namespace zelvorin::inline runtime {

ThreadHandle threadCreate(void* (*routine)(void*), void* argument) {
  // What a thread gets on the phone. A desktop's default is so large that its system keeps only a few stacks for
  // reuse, and mapping the others anew for every frame costs more than the work done on them.
  constexpr size_t kStackBytes = size_t{1} << 20;

  pthread_attr_t attributes;
  if (routine == nullptr || pthread_attr_init(&attributes) != 0) return kNoThread;
  pthread_attr_setstacksize(&attributes, kStackBytes);
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, routine, argument);
  pthread_attr_destroy(&attributes);
  return error == 0 ? static_cast<ThreadHandle>(thread) : kNoThread;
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
