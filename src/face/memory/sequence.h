// Growing lists of small records, carved from a MemStorage. Elements never move, and a sequence goes with its storage.
#pragma once

#include <cstdint>

#include "face/memory/mem_storage.h"

namespace zelvorin::face {

// The head of a run of elements. The blocks of a sequence form a ring.
struct SeqBlock {
  SeqBlock* previous = nullptr;
  SeqBlock* next = nullptr;
  int32_t startIndex = 0;
  int32_t count = 0;  // of elements; on the free list, the capacity in bytes
  uint8_t* data = nullptr;
};

constexpr int32_t kSequenceHeaderBytes = 96;

struct Sequence {
  uint32_t flags = 0;
  int32_t headerSize = 0;
  int32_t total = 0;
  int32_t elementSize = 0;
  uint8_t* blockEnd = nullptr;  // of the room in the last block
  uint8_t* write = nullptr;
  int32_t delta = 0;  // elements per new block
  MemStorage* storage = nullptr;
  SeqBlock* freeBlocks = nullptr;
  SeqBlock* first = nullptr;
};
static_assert(sizeof(Sequence) <= kSequenceHeaderBytes);

// Null for a null storage, an element size below 1, a header below kSequenceHeaderBytes, or without memory.
Sequence* createSequence(uint32_t flags, int32_t headerSize, int32_t elementSize, MemStorage* storage, MemHandle mem);

// Makes room for more elements when the last block is full.
[[nodiscard]] bool growSequence(Sequence& sequence, MemHandle mem);

// Appends a copy of `element`, or an uninitialised one when it is null. Null when the sequence cannot grow.
void* seqPush(Sequence& sequence, const void* element, MemHandle mem);

// An index may lie up to one length before or after the sequence, and wraps; any other gives null.
void* getSeqElem(const Sequence& sequence, int32_t index, SeqBlock** block = nullptr);

// Keeps the blocks for the next pushes.
void clearSequence(Sequence& sequence);

// Walks a sequence, and from its last element on to the first again.
struct SeqReader {
  const Sequence* sequence = nullptr;
  SeqBlock* block = nullptr;
  uint8_t* read = nullptr;
  uint8_t* blockStart = nullptr;
  uint8_t* blockEnd = nullptr;
  int32_t deltaIndex = 0;  // of the block's first element
  uint8_t* previous = nullptr;

  void advance();
};

Status startSeqReader(const Sequence* sequence, SeqReader* reader);

// Appends without keeping the sequence's counts up to date, until it is flushed.
struct SeqWriter {
  explicit SeqWriter(Sequence& target);
  [[nodiscard]] bool append(const void* element, MemHandle mem);

  Sequence* sequence;
  SeqBlock* block;
  uint8_t* write;
  uint8_t* blockEnd;
};

Status flushSeqWriter(SeqWriter* writer);
// Flushes, and gives the unused room back to the storage where that is possible.
void endSeqWriter(SeqWriter& writer);

// Not 0 when two elements belong together. It is asked in both orders.
using SeqPredicate = int (*)(const void* a, const void* b, void* userData);

// Splits a sequence into the classes that the predicate connects, and returns their number. `labels` receives a
// sequence of int32 in `storage` (by default the sequence's own), with classes numbered in the order of their first
// members; null when memory runs out. With `skipNegative`, an element that starts with a negative int32 gets -1.
int seqPartition(MemHandle mem, const Sequence* sequence, MemStorage* storage, Sequence** labels, SeqPredicate together,
                 void* userData, bool skipNegative);

// A typed handle to a sequence. Like a pointer, it owns nothing and a const one still changes the elements.
template <typename T>
class SequenceOf {
 public:
  class Iterator {
   public:
    explicit Iterator(const Sequence& sequence) : left_(sequence.total) {
      static_cast<void>(startSeqReader(&sequence, &reader_));
    }
    T& operator*() const { return *reinterpret_cast<T*>(reader_.read); }
    void operator++() {
      if (--left_ > 0) reader_.advance();
    }
    bool operator==(std::nullptr_t) const { return left_ == 0; }

   private:
    SeqReader reader_;
    int32_t left_;
  };

  SequenceOf() = default;
  SequenceOf(Sequence* sequence, MemHandle mem) : sequence_(sequence), mem_(mem) {}
  // Tests false when memory runs out.
  static SequenceOf create(MemStorage* storage, MemHandle mem) {
    return {createSequence(0, kSequenceHeaderBytes, sizeof(T), storage, mem), mem};
  }

  explicit operator bool() const { return sequence_ != nullptr; }
  Sequence* get() const { return sequence_; }
  int size() const { return sequence_->total; }
  bool empty() const { return size() == 0; }
  Iterator begin() const { return Iterator(*sequence_); }
  std::nullptr_t end() const { return nullptr; }
  T& operator[](int index) const { return *static_cast<T*>(getSeqElem(*sequence_, index)); }

  // These return false when an element was lost for lack of memory.
  bool push(const T& element) const { return seqPush(*sequence_, &element, mem_) != nullptr; }
  bool pushAll(const SequenceOf& other) const {
    bool complete = true;
    for (const T& element : other) complete = push(element) && complete;
    return complete;
  }
  void clear() const { clearSequence(*sequence_); }

 private:
  Sequence* sequence_ = nullptr;
  MemHandle mem_ = kHeap;
};

}  // namespace zelvorin::face
