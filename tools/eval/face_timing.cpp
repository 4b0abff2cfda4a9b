#include "tools/eval/face_timing.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "face/face_engine.h"
#include "face/orientation.h"
#include "fusion/stages/face_mask_stage.h"
#include "runtime/block_cache.h"
#include "sim/files/picture_file.h"
#include "tools/eval/detector_heap.h"
#include "tools/meters/clock.h"

namespace zelvorin::eval {
namespace {

using face::FaceRect;
using face_data::LabelledFace;

constexpr int kTimedRuns = 10;  // of each frame; the best counts
constexpr int kBoxesPerFrame = 4;

struct EngineTimes {
  double create = 0;  // milliseconds
  double process = 0;
  int confirmed = 0;
};

// One frame's engine, from its heap to its end, as the face-mask stage runs it. A frame takes the heap's block from the
// memory that it keeps for the next frame; `warm` says whether this one does.
EngineTimes runEngine(const PlanarImage& image, std::span<const FaceRect> boxes, BlockCache& kept, bool warm) {
  const BlockCache::Scope memory(warm ? &kept : nullptr);
  const DetectorHeap heap;
  EngineTimes times;
  face::FaceEngine* created = nullptr;
  Status status = Status::kOk;
  times.create = meters::millisecondsOf([&] {
    status = face::FaceEngine_Create(heap.handle(), &created, face::kSearchThreeOrientations,
                                     fusion::kDetectorSizeFactor, fusion::kDetectorFaces);
  });
  if (failed(status)) throw std::runtime_error("cannot create the face engine");
  const face::OwnedFaceEngine engine(created, {heap.handle()});

  std::vector<FaceRect> given(boxes.begin(), boxes.end());
  std::vector<int32_t> givenCodes(boxes.size(), face::kUpright);
  std::vector<FaceRect> rects(fusion::kDetectorFaces);
  std::vector<int32_t> codes(fusion::kDetectorFaces);
  const face::FaceList in = {given.data(), static_cast<int32_t>(given.size()), givenCodes.data()};
  face::FaceList out = {rects.data(), 0, codes.data()};
  times.process = meters::millisecondsOf([&] {
    status = face::FaceEngine_Process(heap.handle(), engine.get(), &image, &out, &in, image.width, image.height,
                                      fusion::kDetectorAllPoses);
  });
  if (failed(status)) throw std::runtime_error("the face engine failed");
  times.confirmed = out.count;
  return times;
}

// A frame's times: the engine's creation once in memory fresh from the system, as on a frame that keeps none from the
// one before; then the best of each in kept memory.
struct FrameTimes {
  double freshCreate = 0;  // milliseconds
  EngineTimes warm;
};

FrameTimes timeFrame(const PlanarImage& image, std::span<const FaceRect> boxes, BlockCache& kept) {
  malloc_trim(0);
  FrameTimes times = {runEngine(image, boxes, kept, false).create, {INFINITY, INFINITY}};
  for (int run = 0; run < kTimedRuns; ++run) {
    const EngineTimes warm = runEngine(image, boxes, kept, true);
    times.warm = {std::min(times.warm.create, warm.create), std::min(times.warm.process, warm.process), warm.confirmed};
  }
  return times;
}

// Four pictures side by side on a frame of even sides, and their faces' boxes there.
struct GroupFrame {
  sim::Frame frame;
  std::vector<FaceRect> boxes;
};

GroupFrame groupFrame(std::span<const LabelledFace> group) {
  std::vector<sim::Picture> pictures;
  int width = 0;
  int height = 0;
  for (const LabelledFace& face : group) {
    const sim::Picture& picture = pictures.emplace_back(sim::readPicture(face.file));
    width += picture.width;
    height = std::max(height, picture.height);
  }
  sim::Picture canvas((width + 1) & ~1, (height + 1) & ~1);
  GroupFrame result;
  int left = 0;
  for (size_t i = 0; i < group.size(); ++i) {
    sim::paste(pictures[i], canvas, left, 0);
    const FaceRect box = group[i].box;
    result.boxes.push_back({box.left + left, box.top, box.right + left, box.bottom});
    left += pictures[i].width;
  }
  result.frame = sim::toFrame(canvas);
  return result;
}

// A square a third of the shorter side wide in the middle of each quarter.
std::vector<FaceRect> boxesInQuarters(int width, int height) {
  const int side = std::min(width, height) / 3;
  std::vector<FaceRect> boxes;
  for (const int y : {height / 4, 3 * height / 4}) {
    for (const int x : {width / 4, 3 * width / 4}) {
      boxes.push_back({x - side / 2, y - side / 2, x - side / 2 + side - 1, y - side / 2 + side - 1});
    }
  }
  return boxes;
}

}  // namespace

void timeFaceEngine(std::span<const LabelledFace> faces, const std::filesystem::path& backgroundList, Report& report) {
  BlockCache kept;
  std::vector<double> creates, freshCreates, confirms, rejects;
  const auto timeAll = [&](const PlanarImage& image, std::span<const FaceRect> boxes) {
    const FrameTimes times = timeFrame(image, boxes, kept);
    creates.push_back(times.warm.create);
    freshCreates.push_back(times.freshCreate);
    return times.warm;
  };
  for (size_t first = 0; first + kBoxesPerFrame <= faces.size(); first += kBoxesPerFrame) {
    const GroupFrame group = groupFrame(faces.subspan(first, kBoxesPerFrame));
    const EngineTimes times = timeAll(group.frame.image(), group.boxes);
    if (times.confirmed == kBoxesPerFrame) confirms.push_back(times.process);
  }
  for (const auto& file : face_data::readPictureList(backgroundList)) {
    const sim::Frame frame = sim::toFrame(sim::evenSided(sim::readPicture(file)));
    const EngineTimes times = timeAll(frame.image(), boxesInQuarters(frame.image().width, frame.image().height));
    if (times.confirmed == 0) rejects.push_back(times.process);
  }

  report.add("faces", "engine.create.ms", meters::median(creates));
  report.add("faces", "engine.create.ms.fresh", meters::median(freshCreates));
  report.add("faces", "engine.confirm.ms", meters::median(confirms));
  if (rejects.empty()) return;
  report.add("faces", "engine.reject.ms.least", *std::ranges::min_element(rejects));
  report.add("faces", "engine.reject.ms.most", *std::ranges::max_element(rejects));
}

}  // namespace zelvorin::eval
