#pragma once

#include <utility>

#include "runtime/memory.h"

namespace zelvorin::facemask {

// Owns one of the library's plain records, which starts out empty: hand get() to the function that fills it.
template <typename Record, void (*kFree)(MemHandle, Record*)>
class OwnedRecord {
 public:
  explicit OwnedRecord(MemHandle mem) : mem_(mem) {}
  OwnedRecord(const OwnedRecord&) = delete;
  OwnedRecord& operator=(const OwnedRecord&) = delete;
  ~OwnedRecord() { kFree(mem_, &record_); }

  Record* get() { return &record_; }
  const Record* get() const { return &record_; }
  Record& operator*() { return record_; }
  const Record& operator*() const { return record_; }
  Record* operator->() { return &record_; }
  const Record* operator->() const { return &record_; }

  // Passes the record, and the duty to free it, to the caller.
  Record release() { return std::exchange(record_, Record{}); }

 private:
  MemHandle mem_;
  Record record_{};
};

}  // namespace zelvorin::facemask
