#include <gtest/gtest.h>

#include <cstring>

#include "tests/face/face_fixtures.h"
#include "tests/support/faults.h"

namespace zelvorin::face {
namespace {

template <typename T>
std::vector<T> elementsOf(const SequenceOf<T>& sequence) {
  std::vector<T> elements;
  for (const T& element : sequence) elements.push_back(element);
  return elements;
}

TEST(AlignedBlocks, AreAlignedAndFreedOnlyAtTheirOwnAddress) {
  EXPECT_EQ(alignedAlloc32(kMaxAlignedBytes + 1, kHeap), nullptr);
  const int64_t before = test::liveHeapBlocks();
  for (const uint32_t size : {1u, 4095u, 4096u}) {
    void* block = alignedAlloc32(size, kHeap);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % 32, 0u);
    std::memset(block, 1, size);
    void* inside = static_cast<uint8_t*>(block) + 1;
    alignedFree32(&inside, kHeap);
    EXPECT_NE(inside, nullptr);
    freeAlignedIf(&block, kHeap);
    EXPECT_EQ(block, nullptr);
  }
  EXPECT_EQ(test::liveHeapBlocks(), before);
}

TEST(FaceArena, OverflowsIntoBlocksThatItFrees) {
  const int64_t before = test::liveHeapBlocks();
  FaceArena* arena = createFaceArena(10, kHeap);
  EXPECT_EQ(faceArenaAlloc(5, *arena), arena->data);
  std::memset(faceArenaAlloc(3, *arena), 1, 3);
  std::memset(faceArenaAlloc(500, *arena), 1, 500);
  EXPECT_EQ(arena->used, 8);
  freeFaceArena(&arena);
  EXPECT_EQ(arena, nullptr);
  EXPECT_EQ(test::liveHeapBlocks(), before);
}

TEST(FaceImage, ConvertsToAMatrixOfItsTypeAndStep) {
  struct Case {
    FaceSize size;
    FaceDepth depth;
    int channels;
    uint32_t typeWord;
    int32_t step;
  };
  const OwnedArena arena = makeArena();
  for (const Case& c :
       {Case{{600, 2}, FaceDepth::kU8, 1, 0x42420200, 600}, Case{{50, 2}, FaceDepth::kU8, 1, 0x42420000, 52},
        Case{{50, 1}, FaceDepth::kS8, 1, 0x42420201, 0}, Case{{512, 2}, FaceDepth::kS16, 1, 0x42420202, 1024},
        Case{{51, 2}, FaceDepth::kS32, 1, 0x42420203, 204}, Case{{3, 2}, FaceDepth::kF32, 3, 0x42420214, 36},
        Case{{3, 2}, FaceDepth::kS64, 1, 0x42420206, 24}}) {
    FaceImage* image = createFaceImage(c.size, c.depth, c.channels, *arena);
    const FaceMat matrix = matrixOf(*image);
    EXPECT_EQ(matrix.typeWord, c.typeWord);
    EXPECT_EQ(matrix.step, c.step);
    FaceMat header;
    EXPECT_EQ(faceImageToMat(&matrix, &header), &matrix);
    image->pixels = nullptr;
    EXPECT_EQ(faceImageToMat(image, &header), nullptr);
  }
}

TEST(MemStorage, ServesAtMostABlockAndLendsItsBlocksToChildren) {
  EXPECT_EQ(OwnedStorage(createMemStorage(100, kHeap))->blockSize, 104);
  const OwnedStorage parent(createMemStorage(0, kHeap));
  const auto borrowTwoBlocks = [&] {
    const OwnedStorage child(createChildMemStorage(parent.get(), kHeap));
    EXPECT_EQ(memStorageAlloc(*child, 8049, kHeap), nullptr);
    for (int i = 0; i < 2; ++i) std::memset(memStorageAlloc(*child, 8048, kHeap), 1, 8048);
  };
  borrowTwoBlocks();
  const auto* own = static_cast<uint8_t*>(std::memset(memStorageAlloc(*parent, 20, kHeap), 7, 20));
  borrowTwoBlocks();
  const int64_t blocks = test::liveHeapBlocks();
  borrowTwoBlocks();
  EXPECT_EQ(test::liveHeapBlocks(), blocks);
  EXPECT_EQ(own[0], 7);
  EXPECT_EQ(memStorageAlloc(*parent, 8, kHeap), own + 24);
}

// Alone a sequence grows in place; two in turn need new blocks.
TEST(Sequence, KeepsItsOrderAcrossBlocksAndReusesThem) {
  for (const size_t listCount : {1u, 2u}) {
    const OwnedStorage storage(createMemStorage(0, kHeap));
    std::vector<HitList> lists;
    while (lists.size() < listCount) lists.push_back(HitList::create(storage.get(), kHeap));
    const auto fillAndCheck = [&](int count) {
      for (const HitList& list : lists) list.clear();
      for (int i = 0; i < count; ++i) {
        for (const HitList& list : lists) ASSERT_TRUE(list.push({.score = i}));
      }
      for (const HitList& list : lists) {
        int expected = 0;
        for (const RoiHit& hit : list) ASSERT_EQ(hit.score, expected++);
        EXPECT_EQ(expected, count);
        EXPECT_EQ(list[-1].score, count - 1);
        EXPECT_EQ(list[2 * count - 2].score, count - 2);
        EXPECT_EQ(getSeqElem(*list.get(), 2 * count), nullptr);
        EXPECT_EQ(getSeqElem(*list.get(), -count - 1), nullptr);
      }
    };
    fillAndCheck(1000);
    const uint8_t* freeStart = storage->freeStart();
    fillAndCheck(5);
    fillAndCheck(1000);
    EXPECT_EQ(storage->freeStart(), freeStart);
    fillAndCheck(1500);
  }
}

TEST(Sequence, CannotGrowInBlocksSmallerThanAnElement) {
  const OwnedStorage storage(createMemStorage(128, kHeap));
  Sequence* sequence = createSequence(0, kSequenceHeaderBytes, 100, storage.get(), kHeap);
  EXPECT_EQ(seqPush(*sequence, nullptr, kHeap), nullptr);
  EXPECT_EQ(sequence->total, 0);
}

int areNeighbours(const void* a, const void* b, void*) {
  return std::abs(*static_cast<const int*>(a) - *static_cast<const int*>(b)) <= 1;
}

TEST(SeqPartition, NumbersConnectedClassesByTheirFirstMember) {
  struct Case {
    std::vector<int> values;
    bool skipNegative;
    std::vector<int> labels;
  };
  std::vector<Case> cases = {{{1, 2, 10, 11, 3}, false, {0, 0, 1, 1, 0}},
                             {{-2, 5, 0, -1}, false, {0, 1, 0, 0}},
                             {{-2, 5, 0, -1}, true, {-1, 0, 1, -1}},
                             {{}, false, {}}};
  // Two long chains, shuffled so that their pieces join late.
  Case& chains = cases.emplace_back(Case{{}, false, {}});
  for (int i = 0; i < 401; ++i) {
    const int value = i * 37 % 401;
    chains.values.push_back(value < 200 ? value : value + 5);
    chains.labels.push_back(value >= 200);
  }
  for (const Case& c : cases) {
    const OwnedStorage storage(createMemStorage(0, kHeap));
    const auto values = SequenceOf<int>::create(storage.get(), kHeap);
    for (const int value : c.values) values.push(value);
    Sequence* labels = nullptr;
    EXPECT_EQ(seqPartition(kHeap, values.get(), nullptr, &labels, areNeighbours, nullptr, c.skipNegative),
              c.values.empty() ? 0 : 2);
    EXPECT_EQ(elementsOf(SequenceOf<int>(labels, kHeap)), c.labels);
  }
}

}  // namespace
}  // namespace zelvorin::face
