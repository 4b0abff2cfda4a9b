// The runtime's event and threads under the filters' own names and status codes. The filter passes themselves go
// through the band runner, which is built on the same threads.
#pragma once

#include "runtime/event.h"
#include "runtime/thread.h"

namespace zelvorin::enhance {

using SyncEvent = OsEvent;

constexpr Status toFilterStatus(SyncStatus status) {
  if (status == SyncStatus::kNullEvent) return Status::kBadArgument;
  return failed(status) ? Status::kFailed : Status::kOk;
}

inline SyncEvent* syncEventCreate() { return eventCreate(kHeap); }
inline Status syncEventDestroy(SyncEvent* event) { return toFilterStatus(eventDestroy(kHeap, event)); }
inline Status syncEventWait(SyncEvent* event, int32_t timeout) { return toFilterStatus(eventWait(event, timeout)); }
inline Status syncEventSignal(SyncEvent* event) { return toFilterStatus(eventSignal(event)); }

inline ThreadHandle filterThreadCreate(void* (*routine)(void*), void* argument) {
  return threadCreate(routine, argument);
}
inline int filterThreadJoin(ThreadHandle thread) { return threadJoin(thread, kWaitForever); }

}  // namespace zelvorin::enhance
