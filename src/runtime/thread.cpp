#include "runtime/thread.h"

#include <pthread.h>

#include "runtime/block_cache.h"
#include "runtime/event.h"
#include "runtime/thread_cache.h"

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

void Worker::run(void* self) {
  Worker& worker = *static_cast<Worker*>(self);
  const BlockCache::Scope blocks(worker.blocks_);
  const ThreadCache::Scope threads(worker.threads_);
  worker.runJob_(worker.job_);
}

bool Worker::launch(void (*runJob)(void*)) {
  blocks_ = BlockCache::current();
  threads_ = ThreadCache::current();
  runJob_ = runJob;
  kept_ = threads_ != nullptr ? threads_->take() : nullptr;
  if (kept_ != nullptr) {
    kept_->post(run, this);
    return true;
  }
  const auto routine = [](void* self) -> void* {
    run(self);
    return nullptr;
  };
  thread_ = threadCreate(routine, this);
  return started();
}

void Worker::join() {
  if (kept_ != nullptr) std::exchange(kept_, nullptr)->release();
  threadJoin(thread_, kWaitForever);
  threadRelease(std::exchange(thread_, kNoThread));
}

void Worker::dismiss() {
  if (kept_ != nullptr) kept_->withdraw();
  join();
}

}  // namespace zelvorin::inline runtime
