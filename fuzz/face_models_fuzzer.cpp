// Reloads a face engine with small cascades that the input describes and then damages, and uses whatever the engine
// accepted: to verify, to search and to track.
#include <random>
#include <vector>

#include "face/cascade/cascade_set.h"
#include "face/face_engine.h"
#include "fuzz/input.h"
#include "sim/rig/picture.h"

namespace zelvorin::fuzz {
namespace {

using namespace face;
using Bytes = std::vector<uint8_t>;

constexpr int kMaxFaces = 4;

template <typename T>
void append(Bytes& bytes, const T& value) {
  const auto* first = reinterpret_cast<const uint8_t*>(&value);
  bytes.insert(bytes.end(), first, first + sizeof(T));
}

void appendVotes(Bytes& table, int features, Input& input) {
  for (int feature = 0; feature < features; ++feature) {
    const int slope = input.any<int8_t>() * 10;
    for (int bin = 0; bin < kLutBins; ++bin) append(table, static_cast<int16_t>(slope * (bin - kLutBins / 2)));
  }
}

FeatureParams anyParams(Input& input) { return {input.near(0), input.near(1 << 10)}; }

// A stage holds a few features of one type. A mirrored table must agree with its parent in both.
struct StageShape {
  int type = 0;  // from 0
  int features = 0;
};

std::vector<StageShape> anyShapes(Input& input, int leastStages, int types) {
  std::vector<StageShape> shapes(leastStages + input.below(3));
  for (StageShape& shape : shapes) shape = {input.below(types), input.below(3)};
  return shapes;
}

Bytes tableOf(size_t stageCount) {
  Bytes table;
  append(table, ModelTableHeader{.stageCount = static_cast<int32_t>(stageCount)});
  return table;
}

Bytes pointTable(Input& input, const std::vector<StageShape>& shapes, bool mirrored) {
  Bytes table = tableOf(shapes.size());
  for (const auto [type, features] : shapes) {
    PointStageRecord stage = {features, input.near(0)};
    stage.counts[type] = features;
    append(table, stage);
    for (int i = 0; i < features * 2 * (type + 1); ++i) {
      const int level = input.below(kViewCount);
      const int places = kWindowSide + 1 - (1 << level);
      append(table, FeaturePoint{input.below(places), input.below(places), level}.code());
    }
    if (mirrored) continue;
    for (int i = 0; i < features; ++i) append(table, anyParams(input));
    appendVotes(table, features, input);
  }
  return table;
}

// Well formed if there is a place for rectangles of the chosen size, so that the loader accepts most and the evaluation
// meets every shape that it has to.
RectFeature anyFeature(Input& input, int type) {
  // How many times B's sides go into A's, by type.
  constexpr FaceSize kParts[kRectTypeCount] = {{2, 1}, {1, 2}, {3, 1}, {1, 3}, {2, 2}, {1, 1},
                                               {1, 1}, {3, 1}, {1, 3}, {4, 1}, {1, 4}};
  const auto rect = [](int x, int y, int width, int height) {
    return RectCode{static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(width),
                    static_cast<uint8_t>(height)};
  };
  const auto [across, down] = kParts[type - 1];
  int width = 1 + input.below(kWindowSide / across);
  int height = 1 + input.below(kWindowSide / down);
  const int x = input.below(kWindowSide + 1 - width * across);
  const int y = input.below(kWindowSide + 1 - height * down);
  RectFeature feature = {rect(x, y, width * across, height * down), {}, rect(x + width, y + height, width, height)};
  if (type == kTransposedPair) std::swap(width, height);

  constexpr int kPlaces = kWindowSide * kWindowSide;
  const int first = input.below(kPlaces);
  for (int place = first; place < first + kPlaces && !isWellFormed(type, feature); ++place) {
    feature.b = rect(place % kWindowSide, place / kWindowSide % kWindowSide, width, height);
  }
  return feature;
}

Bytes rectTable(Input& input, const std::vector<StageShape>& shapes, bool mirrored) {
  Bytes table = tableOf(shapes.size());
  for (const auto [typeIndex, features] : shapes) {
    const int type = typeIndex + 1;
    RectStageRecord stage = {.total = features, .threshold = input.near(0)};
    stage.counts[typeIndex] = features;
    append(table, stage);
    for (int i = 0; i < features; ++i) {
      const RectFeature feature = anyFeature(input, type);
      append(table, std::array{feature.a, feature.b});
      if (type == kChecker) append(table, feature.c);
      append(table, anyParams(input));
    }
    if (!mirrored || hasOwnLut(type)) appendVotes(table, features, input);
  }
  return table;
}

// The records of the five poses. The input describes the poses that `described` has a bit for, with their mirrors; the
// others have stages without features, and reject every window.
void appendPoses(Bytes& models, Input& input, int leastStages, int types, decltype(pointTable) makeTable) {
  const int described = input.below(8);
  for (int family = 0; family < 3; ++family) {
    constexpr uint8_t kRejectAll[] = {1, 1};  // raises the first threshold
    Input nothing(nullptr, 0);
    const bool isDescribed = (described >> family & 1) != 0;
    const std::vector<StageShape> shapes = anyShapes(isDescribed ? input : nothing, leastStages, types);
    for (int mirrored = 0; mirrored <= std::min(family, 1); ++mirrored) {
      Input rejecting(kRejectAll, sizeof(kRejectAll));
      const Bytes table = makeTable(isDescribed ? input : rejecting, shapes, mirrored != 0);
      append(models, static_cast<int32_t>(table.size()));
      models.insert(models.end(), table.begin(), table.end());
    }
  }
}

Bytes anyModels(Input& input) {
  constexpr int kLeastPointStages = 9;
  constexpr int kLeastRectStages = 2;
  // Read first, so that it stays put when the tables change.
  std::vector<std::pair<uint16_t, uint8_t>> damage(input.below(4));
  for (auto& [place, value] : damage) place = input.any<uint16_t>(), value = input.any<uint8_t>();
  const size_t cut = input.below(16) == 1 ? input.any<uint16_t>() : SIZE_MAX;

  Bytes models;
  appendPoses(models, input, kLeastRectStages, kRectTypeCount, rectTable);
  Bytes pointModels;
  appendPoses(pointModels, input, kLeastPointStages, kPointTypeCount, pointTable);
  models.insert(models.begin(), pointModels.begin(), pointModels.end());
  for (const auto& [place, value] : damage) models[place % models.size()] = value;
  return {models.begin(), models.begin() + std::min(cut, models.size())};
}

// Skin-coloured noise, in which a search skips nothing.
sim::Frame noiseFrame(int width, int height) {
  sim::Frame frame(width, height);
  std::minstd_rand random;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      frame.luma().at(x, y) = static_cast<uint8_t>(60 + (x / 8 + y / 8) % 2 * 60 + random() % 80);
      sim::setChroma(frame, x / 2, y / 2, {.u = 110, .v = 150});
    }
  }
  return frame;
}

struct Faces {
  std::array<face::FaceRect, kMaxFaces> rects;
  std::array<int32_t, kMaxFaces> codes = {};
  FaceList list = {rects.data(), 0, codes.data()};
};

struct Use {
  explicit Use(Input& input)
      : mode(kSearchThreeOrientations + input.below(8)),
        sizeFactor(3 + input.below(2)),
        orientation(1 + input.below(kOrientationCount)),
        allPoses(input.below(3)),
        searches(input.flag()) {}

  int32_t mode, sizeFactor, orientation, allPoses;
  bool searches;
};

void useEngine(FaceEngine* engine, const Use& use) {
  static const sim::Frame frame = noiseFrame(96, 72);
  const PlanarImage* image = &frame.image();
  Faces found;
  if (use.searches) {
    (void)FaceEngine_Detect(kHeap, engine, image, &found.list);
  } else {
    Faces given = {.rects = {{{30, 20, 61, 51}}}, .codes = {use.orientation}};
    given.list.count = 1;
    (void)FaceEngine_Process(kHeap, engine, image, &found.list, &given.list, image->width, image->height, use.allPoses);
  }
  require(found.list.count >= 0 && found.list.count <= kMaxFaces, "the faces fit the caller's list");

  const FaceModel* model = nullptr;
  if (found.list.count == 0 || failed(FaceEngine_SetTrackTargets(kHeap, engine, image, &found.list, &model))) return;
  Faces followed;
  (void)FaceEngine_Track(kHeap, engine, image, &found.list, model, &followed.list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input(data, size);
  const Use use(input);
  FaceEngine* created = nullptr;
  require(!failed(FaceEngine_Create(kHeap, &created, use.mode, use.sizeFactor, kMaxFaces)), "an engine is created");
  const OwnedFaceEngine engine(created);

  // The second round meets what the first one left, and after a refusal the engine must go on with its old cascades.
  for (int round = 0; round < 2 && !input.empty(); ++round) {
    (void)FaceEngine_ReloadModels(kHeap, anyModels(input), engine.get());
    useEngine(engine.get(), use);
  }
  return 0;
}

}  // namespace zelvorin::fuzz
