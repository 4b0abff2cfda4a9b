#include "calib/blob/container.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "tests/support/faults.h"

namespace zelvorin::calib {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes counting(size_t length, uint8_t first = 1) {
  Bytes bytes(length);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

CaliContainer containerOf(uint32_t tag, ByteSpan bytes) {
  CaliContainer container;
  EXPECT_EQ(caliContainerWriteOne(tag, bytes, container), CaliStatus::kOk);
  return container;
}

uint8_t& logicalByte(CaliContainer& container, size_t offset) { return container[2047 - offset]; }

TEST(CaliContainer, WritesTheStoredFormAndReadsItBack) {
  const Bytes first = counting(3);
  const Bytes second = counting(300, 200);
  const CaliEntryData entries[] = {{kTagOpaque, first}, {kTagBundle, second}};
  CaliContainer container;
  ASSERT_EQ(caliContainerWrite(entries, container), CaliStatus::kOk);
  const Bytes logical(container.rbegin(), container.rend());
  EXPECT_EQ(Bytes(logical.begin(), logical.begin() + 4), (Bytes{1, 2, 3, 200}));
  EXPECT_EQ(Bytes(logical.begin() + 2016, logical.end()),
            (Bytes{0xFF, 0xD2, 0, 3, 0x01, 0x2C, 0xA5, 0x92, 0xFF, 0xE1, 0,    0,    0,    3,    0,    6,
                   0,    0,    0, 0, 0,    0,    0,    2,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

  test::failEachAllocation([&](const test::AllocationFault& fault) {
    CaliContainerReader* reader = nullptr;
    const CaliStatus status = caliContainerOpen(container, &reader);
    ASSERT_EQ(status, fault.struck() ? CaliStatus::kOutOfMemory : CaliStatus::kOk);
    int32_t count = 0;
    ASSERT_EQ(caliContainerEntryCount(reader, &count), fault.struck() ? CaliStatus::kRejected : CaliStatus::kOk);
    if (fault.struck()) return;
    Bytes read(300);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(caliContainerReadEntry(reader, 1, read), CaliStatus::kOk);
    EXPECT_EQ(read, second);
    EXPECT_EQ(caliContainerReadEntry(reader, 2, read), CaliStatus::kRejected);
    EXPECT_EQ(caliContainerReadEntry(reader, -1, read), CaliStatus::kRejected);
    caliContainerClose(reader);
  });
}

TEST(CaliContainer, WriterRefusesWhatDoesNotFit) {
  const struct {
    size_t count, length;
    CaliStatus status;
  } cases[] = {{1, 2024, CaliStatus::kOk},      {1, 2025, CaliStatus::kContainerFull}, {200, 2, CaliStatus::kOk},
               {201, 1, CaliStatus::kRejected}, {0, 1, CaliStatus::kRejected},         {1, 0, CaliStatus::kRejected}};
  for (const auto& c : cases) {
    const Bytes bytes = counting(c.length);
    CaliContainer container = {};
    EXPECT_EQ(caliContainerWrite(std::vector<CaliEntryData>(c.count, {kTagOpaque, bytes}), container), c.status);
    EXPECT_TRUE(failed(c.status) ? container == CaliContainer{} : !failed(CaliContainerReader().open(container)));
  }
}

TEST(CaliContainer, AnyDamageOutsideTheFillerInvalidatesIt) {
  const struct {
    size_t offset;
    uint8_t flip;
    CaliStatus status;
  } cases[] = {
      {5, 0x10, CaliStatus::kRejected},    {1000, 0xFF, CaliStatus::kOk},       {2025, 0x04, CaliStatus::kRejected},
      {2026, 0x08, CaliStatus::kRejected}, {2028, 0x08, CaliStatus::kRejected}, {2029, 16, CaliStatus::kRejected},
      {2038, 0x01, CaliStatus::kRejected}, {2039, 1, CaliStatus::kNoSuchEntry}, {2047, 0x01, CaliStatus::kRejected},
  };
  for (const auto& c : cases) {
    CaliContainer container = containerOf(kTagRecordB, counting(16));
    logicalByte(container, c.offset) ^= c.flip;
    double doubles[2];
    EXPECT_EQ(readCaliEntry(container, doubles, nullptr, 0), c.status) << c.offset;
  }
  double one[1];
  EXPECT_EQ(readCaliEntry(containerOf(kTagRecordB, counting(9)), one, nullptr, 0), CaliStatus::kEntryTooLong);
}

TEST(CaliContainer, ZeroingAfterABaseRecordStopsAtTheBuffer) {
  CaliContainer raw = containerOf(kTagRecordB, counting(256));
  logicalByte(raw, 2047) = 0;  // no longer a container, but the entry's length lies where a raw block has its own
  CaliContainerReader reader;
  ASSERT_EQ(reader.open(containerOf(kTagRecordB, counting(256))), CaliStatus::kOk);
  for (const size_t room : {100, 256, 259, 300}) {
    Bytes expected = counting(room);
    for (size_t i = 256; i < room; ++i) expected[i] = i < 264 ? 0 : 7;
    Bytes entry(room, 7);
    Bytes block(room, 7);
    reader.copyEntry(reader.entries()[0], entry);
    EXPECT_EQ(readRawCaliBlock(raw, block), CaliStatus::kOk);
    EXPECT_EQ(entry, expected);
    EXPECT_EQ(block, expected);
  }
  Bytes large(70000);
  logicalByte(raw, 2028) = 0xFF;
  EXPECT_EQ(readRawCaliBlock(raw, large), CaliStatus::kOk);
  EXPECT_EQ(readRawCaliBlock(CaliContainer{}, large), CaliStatus::kNothingUsable);
}

TEST(CaliContainer, ReadsTheLargeFormOfABigEndianWriter) {
  const CaliContainer small = containerOf(kTagBundle, counting(8));
  Bytes large(small.begin(), small.end());
  large.insert(large.begin() + 1000, 2048, 0);
  large[4095 - 4085] = 1;
  for (uint8_t& byte : large) byte = ~byte;

  Bytes read(9);
  int32_t length = 0;
  ASSERT_EQ(readBundleEntry(large, read, &length, 0), CaliStatus::kOk);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(read, (Bytes{8, 7, 6, 5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(CaliContainerReader().open(large), CaliStatus::kRejected);
}

}  // namespace
}  // namespace zelvorin::calib
