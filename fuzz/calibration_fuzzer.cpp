// Hands a blob to every reader of calibration data. The input's first byte chooses how the rest is packed, since a
// fuzzer would seldom hit a known length or a container's check sum by itself.
#include <cmath>
#include <vector>

#include "calib/blob/bundle.h"
#include "calib/blob/cali_record.h"
#include "calib/blob/module_layouts.h"
#include "calib/blob/rectify_params.h"
#include "calib/blob/scale_ratio.h"
#include "calib/blob/unpack.h"
#include "fuzz/input.h"

namespace zelvorin::fuzz {
namespace {

using namespace calib;
using Bytes = std::vector<uint8_t>;

// kCount is no packing: being last, its value is the number of the others, 4.
enum class Packing { kAsItIs, kAtKnownLength, kInContainer, kInLargeContainer, kCount };

constexpr size_t kKnownLengths[] = {760,  200,  388,  512,  528,  1675, 2048, 2300,
                                    2450, 3102, 3690, 3946, 4096, 4112, 4257, 7988};

// Repeats the content, so that a short input reaches the fields far into a long layout.
Bytes atLength(size_t length, ByteSpan content) {
  Bytes blob(length);
  // Content of 3 bytes fills a blob of 760 as 0, 1, 2, 0, 1, 2 and so on. Empty content leaves
  // zeros, and the test for it also prevents a remainder by zero.
  for (size_t i = 0; i < length && !content.empty(); ++i) blob[i] = content[i % content.size()];
  return blob;
}

Bytes inContainer(Input& input) {
  static constexpr CaliTag kTags[] = {kTagRecordB,      kTagLongRecordB,  kTagRecordC, kTagLongRecordC,
                                      kTagOtherRecordC, kTagModuleRecord, kTagBundle,  kTagOpaque};
  constexpr size_t kStoredWriterFlagAt = 10;
  // The order in which the choices are drawn decides what each input byte means, so changing it
  // would give saved inputs another meaning.
  const CaliTag tag = input.oneOf(kTags);
  const bool bigEndian = input.flag();
  const int copies = 1 + input.below(3);
  // All entries share one tag and one content, so looking one up by its tag meets duplicates.
  const std::vector<CaliEntryData> entries(copies, {tag, input.rest()});
  // Starts zeroed and is returned whatever the writer answers, so a refused write still gives the
  // readers a blob of the right size.
  CaliContainer container = {};
  (void)caliContainerWrite(entries, container);
  // Has to follow the write, and overrides the flag byte in the stored form directly.
  container[kStoredWriterFlagAt] = bigEndian;
  return {container.begin(), container.end()};
}

// The entries stay at the start, and the directory moves to the new end.
Bytes enlarged(Bytes container) {
  constexpr int kDirectoryBytes = 40;
  reverseBytesN(container);
  // The position counts from the end of the reversed bytes, hence the reversal before and after.
  // The zeros make up exactly the difference between the two container sizes.
  container.insert(container.end() - kDirectoryBytes, kLargeContainerBytes - kContainerBytes, 0);
  reverseBytesN(container);
  return container;
}

Bytes blobOf(Input input) {
  const Packing packing = input.choice<Packing>();
  if (packing == Packing::kAsItIs) return {input.rest().begin(), input.rest().end()};
  if (packing == Packing::kInContainer) return inContainer(input);
  if (packing == Packing::kInLargeContainer) return enlarged(inContainer(input));
  // What remains is kAtKnownLength. The length is drawn before rest() is taken as the content.
  const size_t length = input.oneOf(kKnownLengths);
  return atLength(length, input.rest());
}

// Gets only records that unpackCaliBlob() accepted, so a ratio that is not finite counts as a
// finding. The packed parameters are not looked at; packing them is the test.
void useRecord(PairCaliRecord record) {
  RectifyParams params;
  packRectifyRecord(record, params);
  const CaliSize size = record.narrowerCalibrated;
  require(std::isfinite(calibratedScaleRatio(size.width / 2, size.height / 2, record)), "the scale ratio is finite");
}

void unpackAsEveryType(ByteSpan blob) {
  const calib::CaliBlob bytes = {blob.data(), static_cast<int32_t>(blob.size())};
  for (const int32_t type : {0, kMagicContainerType, kModuleByLengthType, kModuleBlobType, kModuleBlobType + 1}) {
    // A new record for each type, so nothing that an earlier attempt wrote can reach useRecord().
    PairCaliRecord record;
    if (unpackCaliBlob(&bytes, &record, type) == CaliStatus::kOk) useRecord(record);
  }
}

void readAsContainer(ByteSpan blob) {
  for (const auto open : {caliContainerOpen, caliContainerOpenSized}) {
    CaliContainerReader* reader = nullptr;
    if (open(blob, &reader) != CaliStatus::kOk) continue;
    CaliEntry entry;
    // The first index that the reader refuses ends the loop, so one step past the last entry is
    // tried as well.
    for (int index = 0; caliContainerEntryInfo(reader, index, &entry) == CaliStatus::kOk; ++index) {
      // An entry of 10 bytes is read into 5, 10 and 13. Each buffer has exactly that size, which
      // lets a sanitizer notice a write beyond it.
      for (const size_t room : {entry.length / 2, entry.length, entry.length + 3}) {
        Bytes out(room);
        (void)caliContainerReadEntry(reader, index, out);
        (void)readBundleEntry(blob, out, nullptr, index);
      }
    }
    // Reached only after a successful open, once for each reader.
    caliContainerClose(reader);
  }
}

void readAsRecord(ByteSpan blob) {
  // Room for exactly one record, for one double more and for two records.
  for (const size_t room : {kRecordDoubles, kRecordDoubles + 1, 2 * kRecordDoubles}) {
    std::vector<double> doubles(room);
    (void)readCaliRecordType2(blob, doubles);
    uint32_t tag = kNoTag;
    bool bigEndian = false;
    // The conversion below relies on the tag, the byte order and the doubles of a successful read.
    if (readCaliRecord(blob, doubles, &tag, &bigEndian) != CaliStatus::kOk) continue;
    CaliInternalRecord internal;
    (void)caliRecordToInternal(tag, recordAt(doubles), static_cast<int32_t>(room * sizeof(double)), bigEndian,
                               internal);
  }
  CaliBlock block;
  (void)parseCaliBlob(blob, &block, true);

  using View = MagicEntryView;
  MagicEntry entry;
  for (const View view : {View::kWhole, View::kRecordB, View::kBlockOfB}) {
    (void)readCaliContainerType1(blob, view, &entry);
  }
}

void readAsBundle(const BundleSource& source) {
  BundleSummary summary;
  (void)readVendorHeader760(source, summary);
  // Goes one past the count on purpose: with 2 pairs it asks for 0, 1 and 2, and with none it
  // still asks for pair 0.
  for (int pair = 0; pair <= summary.pairCount; ++pair) {
    CaliBlock block;
    BundlePairInfo info;
    std::array<uint32_t, kShortPairWords> words;
    (void)readBundlePairBlock(source, pair, block, info);
    (void)readBundlePairRecord(source, pair, words, info);
  }
}

void readInEveryWay(ByteSpan blob) {
  unpackAsEveryType(blob);
  readAsContainer(blob);
  readAsRecord(blob);
  // Reads the same bytes under both values of the source's raw flag.
  for (const bool raw : {false, true}) readAsBundle({blob, raw});
}

void convertFromEveryLayout(ByteSpan blob) {
  using Layout = ModuleLayout;
  for (const Layout layout : {Layout::kEulerDoubles, Layout::kVectorDoubles, Layout::kQuarterTurnDoubles,
                              Layout::kMetricDoubles, Layout::kFloatsByLength, Layout::kThreeModuleBlocks,
                              Layout::kOneModuleBlock, Layout::kFloatsAsBundle, Layout::kCompactBundle}) {
    CaliContainer container;
    if (convertVendorCali(layout, blob, container) != CaliStatus::kOk) continue;
    // Refusing a blob is fine, but whatever the converter accepts must open as a container.
    require(CaliContainerReader().open(container) == CaliStatus::kOk, "a converted blob is a valid container");
    // Sends the converted blob through the same readers as the input, which brings them
    // well-formed containers. They convert nothing themselves, so this does not recurse.
    readInEveryWay(container);
  }
}

}  // namespace

// A rejected blob is an ordinary outcome and the answer is 0 regardless; trouble shows through
// require() or a sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes blob = blobOf({data, size});
  readInEveryWay(blob);
  convertFromEveryLayout(blob);
  return 0;
}

}  // namespace zelvorin::fuzz
