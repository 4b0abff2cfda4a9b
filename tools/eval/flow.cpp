#include <malloc.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <stdexcept>

#include "denseflow/dflow.h"
#include "qel/alloc.h"
#include "runtime/numeric.h"
#include "sim/files/picture_file.h"
#include "tools/eval/commands.h"
#include "tools/meters/clock.h"

namespace zelvorin::eval {
namespace {

constexpr int kTimedRuns = 3;
constexpr double kPipelineAlpha = 1600;
// The size of the flow of a 12-megapixel frame.
constexpr int kFrameFlowWidth = 1300;
constexpr int kFrameFlowHeight = 992;

struct Motion {
  float u = 0;
  float v = 0;

  bool known() const { return std::abs(u) <= 1e9f && std::abs(v) <= 1e9f; }
};
using MotionField = std::vector<Motion>;

struct Sequence {
  sim::Picture first;
  sim::Picture second;
  MotionField truth;
};

// The file holds "PIEH", the width, the height, and then (u, v) for each pixel, all little-endian.
MotionField readTruth(const std::filesystem::path& path, int width, int height) {
  struct {
    char magic[4];
    int32_t width;
    int32_t height;
  } header = {};
  MotionField truth(static_cast<size_t>(width) * height);
  std::ifstream file(path, std::ios::binary);
  file.read(reinterpret_cast<char*>(&header), sizeof(header));
  file.read(reinterpret_cast<char*>(truth.data()), static_cast<std::streamsize>(truth.size() * sizeof(Motion)));
  if (!file || std::string_view(header.magic, 4) != "PIEH" || header.width != width || header.height != height) {
    throw std::runtime_error(path.string() + " is no flow file of the pictures' size");
  }
  return truth;
}

Sequence readSequence(const std::filesystem::path& folder) {
  Sequence sequence = {sim::readPicture(folder / "frame10.png", 1), sim::readPicture(folder / "frame11.png", 1), {}};
  sequence.truth = readTruth(folder / "flow10.flo", sequence.first.width, sequence.first.height);
  return sequence;
}

struct Estimate {
  MotionField flow;
  double milliseconds = INFINITY;  // of the fastest DFlow_Process, each on a fresh handle
};

denseflow::OwnedDFlow handleFor(int method) {
  using namespace denseflow;
  OwnedDFlow handle = makeDFlow(method);
  if (method == kMethodHornSchunck && DFlow_SetProperty(handle.get(), kPropertyAlpha, kPipelineAlpha) != kDFlowOk) {
    throw std::runtime_error("cannot set the alpha");
  }
  return handle;
}

// One DFlow_Process; the flow stays the handle's.
struct Call {
  const float* u = nullptr;
  const float* v = nullptr;
  double milliseconds = 0;
};

Call timedFlow(const denseflow::OwnedDFlow& handle, const PlanarImage& first, const PlanarImage& second, int method) {
  float *u = nullptr, *v = nullptr;
  int status = denseflow::kDFlowOk;
  const double milliseconds =
      meters::millisecondsOf([&] { status = DFlow_Process(handle.get(), &first, &second, &u, &v, nullptr); });
  if (status != denseflow::kDFlowOk) throw std::runtime_error("method " + std::to_string(method) + " refused");
  return {u, v, milliseconds};
}

Estimate estimate(Sequence& sequence, int method) {
  const PlanarImage first = grayImageOver(sequence.first.view()), second = grayImageOver(sequence.second.view());
  Estimate result = {MotionField(sequence.truth.size())};
  for (int run = 0; run < kTimedRuns; ++run) {
    const denseflow::OwnedDFlow handle = handleFor(method);
    const Call call = timedFlow(handle, first, second, method);
    result.milliseconds = std::min(result.milliseconds, call.milliseconds);
    for (size_t i = 0; i < result.flow.size(); ++i) result.flow[i] = {call.u[i], call.v[i]};
  }
  return result;
}

// Counts the bytes that the toolkit holds, where all of a flow handle's memory comes from. The toolkit calls its hooks
// one at a time, and returns each block to the hooks that served it, so these stay installed until the program ends.
class CountedHeap {
 public:
  CountedHeap() { qel::setAllocator(allocate, release, this); }
  CountedHeap(const CountedHeap&) = delete;
  CountedHeap& operator=(const CountedHeap&) = delete;

  void markPeakStart() { peakStart_ = peak_ = inUse_; }
  size_t bytesAbovePeakStart() const { return peak_ - peakStart_; }

 private:
  // Each block carries its size in front, in a header that keeps the toolkit's alignment of 16.
  static constexpr size_t kHeader = 16;

  static void* allocate(void* context, size_t size) {
    auto& heap = *static_cast<CountedHeap*>(context);
    auto* block =
        static_cast<uint8_t*>(std::aligned_alloc(kHeader, kHeader + (size + kHeader - 1) / kHeader * kHeader));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &size, sizeof(size));
    heap.inUse_ += size;
    heap.peak_ = std::max(heap.peak_, heap.inUse_);
    return block + kHeader;
  }
  static void release(void* context, void* data) {
    uint8_t* block = static_cast<uint8_t*>(data) - kHeader;
    size_t size = 0;
    std::memcpy(&size, block, sizeof(size));
    static_cast<CountedHeap*>(context)->inUse_ -= size;
    std::free(block);
  }

  size_t inUse_ = 0;
  size_t peak_ = 0;
  size_t peakStart_ = 0;
};

// Each method on a sequence enlarged to the size of a frame's flow: the best time of a call on a new handle in pages
// fresh from the system, and of a second call on the same handle; and the most bytes a pixel that the handle holds
// during the first call, the flow that it returns included.
void evaluateAtFrameSize(const Sequence& sequence, Report& report) {
  sim::Picture first = sim::resized(sequence.first, kFrameFlowWidth, kFrameFlowHeight);
  sim::Picture second = sim::resized(sequence.second, kFrameFlowWidth, kFrameFlowHeight);
  const PlanarImage firstImage = grayImageOver(first.view()), secondImage = grayImageOver(second.view());
  static CountedHeap heap;
  for (int method = 0; method < denseflow::kMethodCount; ++method) {
    double fresh = INFINITY, reused = INFINITY;
    size_t bytes = 0;
    for (int run = 0; run < kTimedRuns; ++run) {
      malloc_trim(0);  // so that the new handle's buffers are pages fresh from the system
      heap.markPeakStart();
      const denseflow::OwnedDFlow handle = handleFor(method);
      fresh = std::min(fresh, timedFlow(handle, firstImage, secondImage, method).milliseconds);
      bytes = std::max(bytes, heap.bytesAbovePeakStart());
      reused = std::min(reused, timedFlow(handle, firstImage, secondImage, method).milliseconds);
    }
    const std::string label = "method" + std::to_string(method);
    report.add("frame", "frame.ms.fresh." + label, fresh);
    report.add("frame", "frame.ms.reused." + label, reused);
    report.add("frame", "frame.bytes." + label, static_cast<double>(bytes) / (kFrameFlowWidth * kFrameFlowHeight));
  }
}

double meanEndpointError(const MotionField& flow, const MotionField& truth) {
  double sum = 0;
  int count = 0;
  for (size_t i = 0; i < truth.size(); ++i) {
    if (!truth[i].known()) continue;
    sum += std::hypot(flow[i].u - truth[i].u, flow[i].v - truth[i].v);
    ++count;
  }
  return sum / count;
}

// The hue shows the direction and the saturation the length, full at the longest true motion. Unknown is black.
sim::Picture paint(const MotionField& flow, const Sequence& sequence) {
  float longest = 1;
  for (const Motion& motion : sequence.truth) {
    if (motion.known()) longest = std::max(longest, std::hypot(motion.u, motion.v));
  }
  sim::Picture picture(sequence.first.width, sequence.first.height);
  for (size_t i = 0; i < flow.size(); ++i) {
    if (!flow[i].known()) continue;
    const double saturation = std::min(std::hypot(flow[i].u, flow[i].v) / longest, 1.0f);
    for (int channel = 0; channel < 3; ++channel) {
      const double hue = std::atan2(flow[i].v, flow[i].u) - channel * 2 * std::numbers::pi / 3;
      picture.bytes[3 * i + channel] = roundTo<uint8_t>(255 * (1 - saturation * (1 - std::cos(hue)) / 2));
    }
  }
  return picture;
}

void evaluateSequence(const std::filesystem::path& folder, const Arguments& arguments, Report& report) {
  Sequence sequence = readSequence(folder);
  const std::string name = folder.filename().string();
  // Three by three: the truth, then the eight methods.
  sim::Picture sheet(3 * sequence.first.width, 3 * sequence.first.height);
  const auto addToSheet = [&](int place, const MotionField& flow, const std::string& label) {
    if (arguments.pictures.empty()) return;
    sim::Picture tile = paint(flow, sequence);
    sim::drawLabel(tile, 0, 0, label);
    sim::paste(tile, sheet, place % 3 * tile.width, place / 3 * tile.height);
  };

  report.add(name, "epe.zero", meanEndpointError(MotionField(sequence.truth.size()), sequence.truth));
  addToSheet(0, sequence.truth, "truth");
  for (int method = 0; method < denseflow::kMethodCount; ++method) {
    const std::string label = "method" + std::to_string(method);
    const Estimate result = estimate(sequence, method);
    report.add(name, "epe." + label, meanEndpointError(result.flow, sequence.truth));
    report.add(name, "ms." + label, result.milliseconds);
    addToSheet(method + 1, result.flow, label);
  }
  if (!arguments.pictures.empty()) sim::writePng(arguments.pictures / (name + ".png"), sheet);
}

}  // namespace

void evaluateFlow(const Arguments& arguments, Report& report) {
  const std::vector<std::filesystem::path> folders = foldersIn(arguments.input);
  for (const std::filesystem::path& folder : folders) evaluateSequence(folder, arguments, report);
  evaluateAtFrameSize(readSequence(folders.front()), report);
}

}  // namespace zelvorin::eval
