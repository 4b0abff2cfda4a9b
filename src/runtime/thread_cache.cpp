#include "runtime/thread_cache.h"

#include <chrono>
#include <thread>
#include <utility>

#include "runtime/event.h"

namespace zelvorin::inline runtime {
namespace {

// Within a frame the next job usually comes sooner than a sleeping processor would wake up for it.
constexpr std::chrono::microseconds kStayAwake{500};

constinit thread_local ThreadCache* currentCache = nullptr;

}  // namespace

KeptThread::~KeptThread() {
  announce(State::kEnding);
  threadJoin(thread_, kWaitForever);
}

template <typename Condition>
void KeptThread::await(const Condition& holds) {
  using Clock = std::chrono::steady_clock;
  for (Clock::time_point awakeSince = Clock::now(); !holds();) {
    if (Clock::now() - awakeSince < kStayAwake) {
      std::this_thread::yield();
      continue;
    }
    std::unique_lock lock(mutex_);
    if (!holds()) changed_.wait(lock);
    awakeSince = Clock::now();
  }
}

void KeptThread::announce(State state) {
  state_ = state;
  // Whoever saw the old state under the lock is asleep once the lock can be had, and so hears the notification.
  mutex_.lock();
  mutex_.unlock();
  changed_.notify_all();
}

void KeptThread::post(void (*job)(void*), void* argument) {
  job_ = job;
  argument_ = argument;
  announce(State::kPosted);
}

void KeptThread::withdraw() {
  State posted = State::kPosted;
  state_.compare_exchange_strong(posted, State::kIdle);
}

void KeptThread::release() {
  await([this] { return state_ == State::kIdle; });
  taken_ = false;
}

bool KeptThread::tryStart() {
  const auto routine = [](void* self) -> void* {
    static_cast<KeptThread*>(self)->serve();
    return nullptr;
  };
  thread_ = threadCreate(routine, this);
  return thread_ != kNoThread;
}

void KeptThread::serve() {
  while (state_ != State::kEnding) {
    await([this] { return state_ != State::kIdle; });
    State posted = State::kPosted;
    if (!state_.compare_exchange_strong(posted, State::kRunning)) continue;
    job_(argument_);
    announce(State::kIdle);
  }
}

ThreadCache::Scope::Scope(ThreadCache* cache) : outer_(std::exchange(currentCache, cache)) {}

ThreadCache::Scope::~Scope() { currentCache = outer_; }

ThreadCache* ThreadCache::current() { return currentCache; }

KeptThread* ThreadCache::take() {
  // The first ones are the likeliest to be awake.
  for (KeptThread& kept : threads_) {
    if (kept.taken_.exchange(true)) continue;
    if (kept.thread_ != kNoThread || kept.tryStart()) return &kept;
    kept.taken_ = false;
    break;
  }
  return nullptr;
}

}  // namespace zelvorin::inline runtime
