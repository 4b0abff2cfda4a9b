#include "face/memory/sequence.h"

#include <cstring>

#include "runtime/numeric.h"

namespace zelvorin::face {
namespace {

constexpr uint32_t kSequenceSignature = 0x42990000;
constexpr int32_t kBytesPerBlock = 1024;
constexpr auto kHeadBytes = static_cast<int32_t>(sizeof(SeqBlock));

// True when nothing has been taken from the storage since the sequence's last block.
bool endsAtFreeSpace(const Sequence& sequence) {
  const MemStorage& storage = *sequence.storage;
  if (storage.top == nullptr || sequence.blockEnd == nullptr) return false;
  return reinterpret_cast<uintptr_t>(storage.freeStart()) - reinterpret_cast<uintptr_t>(sequence.blockEnd) <
         uintptr_t{MemStorage::kAlignment};
}

bool extendInPlace(Sequence& sequence) {
  MemStorage& storage = *sequence.storage;
  if (sequence.elementSize > storage.freeSpace || !endsAtFreeSpace(sequence)) return false;
  sequence.blockEnd += sequence.elementSize * std::min(storage.freeSpace / sequence.elementSize, sequence.delta);
  storage.setFreeStart(sequence.blockEnd);
  return true;
}

// A block in the form that it has on the free list.
SeqBlock* carveBlock(Sequence& sequence, MemHandle mem) {
  MemStorage& storage = *sequence.storage;
  int32_t capacity = sequence.elementSize * sequence.delta;
  if (storage.freeSpace < capacity + kHeadBytes) {
    // The rest of the storage's block is used up if it holds a third of the usual elements.
    const int32_t worthwhile = sequence.elementSize * (sequence.delta <= 5 ? 1 : sequence.delta / 3);
    if (storage.freeSpace >= worthwhile + kHeadBytes + MemStorage::kAlignment) {
      capacity = (storage.freeSpace - kHeadBytes) / sequence.elementSize * sequence.elementSize;
    }
  }
  auto* head = static_cast<uint8_t*>(memStorageAlloc(storage, capacity + kHeadBytes, mem));
  return head != nullptr ? new (head) SeqBlock{.count = capacity, .data = head + kHeadBytes} : nullptr;
}

void appendBlock(Sequence& sequence, SeqBlock* block) {
  sequence.write = block->data;
  sequence.blockEnd = block->data + std::exchange(block->count, 0);
  if (sequence.first == nullptr) {
    sequence.first = block->previous = block->next = block;
    block->startIndex = 0;
    return;
  }
  SeqBlock* last = sequence.first->previous;
  block->previous = last;
  block->next = sequence.first;
  block->startIndex = last->startIndex + last->count;
  last->next = sequence.first->previous = block;
}

void enterBlock(SeqReader& reader, SeqBlock* block) {
  reader.block = block;
  reader.read = reader.blockStart = block->data;
  reader.blockEnd = block->data + block->count * reader.sequence->elementSize;
  reader.deltaIndex = block->startIndex;
}

struct PartitionNode {
  PartitionNode* parent = nullptr;
  const void* element = nullptr;  // null when it is left out
  int32_t rank = 0;               // once a root has a class, the complement of its number

  PartitionNode* root() {
    PartitionNode* node = this;
    while (node->parent != nullptr) node = node->parent;
    return node;
  }

  void hangPathOn(PartitionNode* newRoot) {
    for (PartitionNode* node = this; node->parent != nullptr;) node = std::exchange(node->parent, newRoot);
  }
};

bool makeNodes(const Sequence& elements, bool skipNegative, Sequence& nodes, MemHandle mem) {
  SeqReader reader;
  if (failed(startSeqReader(&elements, &reader))) return false;
  SeqWriter writer(nodes);
  for (int i = 0; i < elements.total; ++i, reader.advance()) {
    const bool skipped = skipNegative && loadUnaligned<int32_t>(reader.read) < 0;
    const PartitionNode node{.element = skipped ? nullptr : reader.read};
    if (!writer.append(&node, mem)) return false;
  }
  endSeqWriter(writer);
  return true;
}

void unite(PartitionNode& first, PartitionNode& second) {
  PartitionNode* root = first.root();
  PartitionNode* other = second.root();
  if (root == other) return;
  if (root->rank <= other->rank) {
    other->rank += root->rank == other->rank;
    std::swap(root, other);
  }
  other->parent = root;
  second.hangPathOn(root);
  first.hangPathOn(root);
}

}  // namespace

Sequence* createSequence(uint32_t flags, int32_t headerSize, int32_t elementSize, MemStorage* storage, MemHandle mem) {
  if (storage == nullptr || elementSize < 1 || headerSize < kSequenceHeaderBytes) return nullptr;
  void* header = memStorageAlloc(*storage, headerSize, mem);
  if (header == nullptr) return nullptr;
  std::memset(header, 0, static_cast<size_t>(headerSize));
  return new (header) Sequence{.flags = (flags & 0xFFFF) | kSequenceSignature,
                               .headerSize = headerSize,
                               .elementSize = elementSize,
                               .delta = std::min(kBytesPerBlock, storage->usableBytes() - kHeadBytes) / elementSize,
                               .storage = storage};
}

bool growSequence(Sequence& sequence, MemHandle mem) {
  if (sequence.delta == 0) return false;
  SeqBlock* block = sequence.freeBlocks;
  if (block != nullptr) {
    sequence.freeBlocks = block->next;
  } else {
    if (extendInPlace(sequence)) return true;
    block = carveBlock(sequence, mem);
    if (block == nullptr) return false;
  }
  appendBlock(sequence, block);
  return true;
}

void* seqPush(Sequence& sequence, const void* element, MemHandle mem) {
  if (sequence.write == sequence.blockEnd && !growSequence(sequence, mem)) return nullptr;
  if (element != nullptr) std::memcpy(sequence.write, element, static_cast<size_t>(sequence.elementSize));
  ++sequence.first->previous->count;
  ++sequence.total;
  return std::exchange(sequence.write, sequence.write + sequence.elementSize);
}

void* getSeqElem(const Sequence& sequence, int32_t index, SeqBlock** block) {
  if (index < 0) {
    index += sequence.total;
  } else if (index >= sequence.total) {
    index -= sequence.total;
  }
  if (index < 0 || index >= sequence.total) return nullptr;
  SeqBlock* found = sequence.first;
  for (; index >= found->count; found = found->next) index -= found->count;
  if (block != nullptr) *block = found;
  return found->data + index * sequence.elementSize;
}

void clearSequence(Sequence& sequence) {
  if (sequence.first == nullptr) return;
  SeqBlock* const last = sequence.first->previous;
  SeqBlock* block = last;
  do {
    // All blocks but the last are full.
    block->count =
        block == last ? static_cast<int32_t>(sequence.blockEnd - block->data) : block->count * sequence.elementSize;
    block->next = std::exchange(sequence.freeBlocks, block);
    block = block->previous;
  } while (block != last);
  sequence.total = 0;
  sequence.first = nullptr;
  sequence.write = sequence.blockEnd = nullptr;
}

void SeqReader::advance() {
  previous = std::exchange(read, read + sequence->elementSize);
  if (read == blockEnd) enterBlock(*this, block->next);
}

Status startSeqReader(const Sequence* sequence, SeqReader* reader) {
  if (sequence == nullptr || reader == nullptr) return Status::kBadArgument;
  *reader = {.sequence = sequence};
  if (sequence->total == 0) return Status::kOk;
  enterBlock(*reader, sequence->first);
  reader->previous = sequence->write - sequence->elementSize;
  return Status::kOk;
}

SeqWriter::SeqWriter(Sequence& target)
    : sequence(&target),
      block(target.first != nullptr ? target.first->previous : nullptr),
      write(target.write),
      blockEnd(target.blockEnd) {}

bool SeqWriter::append(const void* element, MemHandle mem) {
  if (write == blockEnd) {
    if (failed(flushSeqWriter(this)) || !growSequence(*sequence, mem)) return false;
    *this = SeqWriter(*sequence);
  }
  std::memcpy(write, element, static_cast<size_t>(sequence->elementSize));
  write += sequence->elementSize;
  return true;
}

Status flushSeqWriter(SeqWriter* writer) {
  if (writer == nullptr) return Status::kBadArgument;
  Sequence& sequence = *writer->sequence;
  sequence.write = writer->write;
  if (SeqBlock* last = writer->block; last != nullptr) {
    last->count = static_cast<int32_t>(writer->write - last->data) / sequence.elementSize;
    sequence.total = last->startIndex + last->count;
  }
  return Status::kOk;
}

void endSeqWriter(SeqWriter& writer) {
  static_cast<void>(flushSeqWriter(&writer));
  Sequence& sequence = *writer.sequence;
  if (writer.block != nullptr && endsAtFreeSpace(sequence)) {
    sequence.storage->setFreeStart(sequence.write);
    sequence.blockEnd = sequence.write;
  }
  writer.write = nullptr;
}

int seqPartition(MemHandle mem, const Sequence* sequence, MemStorage* storage, Sequence** labels, SeqPredicate together,
                 void* userData, bool skipNegative) {
  if (together == nullptr || labels == nullptr || sequence == nullptr) return 0;
  *labels = nullptr;
  if (storage == nullptr) storage = sequence->storage;
  const OwnedStorage work(createChildMemStorage(storage, mem), {mem});
  const auto nodes = SequenceOf<PartitionNode>::create(work.get(), mem);
  if (!nodes || !makeNodes(*sequence, skipNegative, *nodes.get(), mem)) return 0;

  for (PartitionNode& node : nodes) {
    if (node.element == nullptr) continue;
    for (PartitionNode& other : nodes) {
      if (&other == &node || other.element == nullptr) continue;
      if (together(node.element, other.element, userData) != 0) unite(node, other);
    }
  }

  const auto result = SequenceOf<int32_t>::create(storage, mem);
  if (!result) return 0;
  int classes = 0;
  for (PartitionNode& node : nodes) {
    PartitionNode& root = *node.root();
    if (node.element != nullptr && root.rank >= 0) root.rank = ~classes++;
    if (!result.push(node.element != nullptr ? ~root.rank : -1)) return 0;
  }
  *labels = result.get();
  return classes;
}

}  // namespace zelvorin::face
