// The faces that an engine is working on.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "face/face_engine.h"

namespace zelvorin::face {

// Eleven levels for each of Y, U and V.
constexpr int kColourBins = 11 * 11 * 11;
using ColourHistogram = std::array<int32_t, kColourBins>;

struct FaceModel {
  ColourHistogram objectCounts;  // of the face's inner box
  ColourHistogram weights;       // 0 to 255: how much more often a colour occurs in the face than around it
};

enum class SlotStatus : int32_t { kNone, kConfirmed, kReported };

struct FaceSlot {
  FaceRect rect;
  SlotStatus status = SlotStatus::kNone;
  bool verified = false;
  int32_t code = 0;  // the orientation at first, the faceCode once confirmed, and the pose once reported

  bool holdsFace() const { return status != SlotStatus::kNone; }
};

// The tracker's part of a slot, which stays in place when faces move between slots.
struct SlotTracking {
  int32_t state = 0;
  int32_t modelNumber = 0;  // from 1; 0 for none
  bool fineBinning = false;
};

struct FaceSlotTable {
  // Faces beyond maxFaces are still verified, though they cannot be reported.
  static constexpr int kSpareSlots = 30;

  explicit FaceSlotTable(MemHandle mem) : slots(mem), tracking(mem), modelInUse(mem), models(mem) {}
  Status allocate(int faces);

  std::span<FaceSlot> inUse() { return {slots.data(), static_cast<size_t>(count)}; }
  std::span<const FaceSlot> inUse() const { return {slots.data(), static_cast<size_t>(count)}; }
  bool full() const { return count >= maxFaces; }
  // Empties the slots that can be reported.
  void clear();

  int32_t maxFaces = 0;
  int32_t count = 0;
  Buffer<FaceSlot> slots;
  Buffer<SlotTracking> tracking;
  Buffer<bool> modelInUse;   // by model number - 1
  Buffer<FaceModel> models;  // uninitialised until learnt
  ColourHistogram scratchHistogram{};
};

// Counts the faces among the first maxFaces slots, and fills the gaps between them from the back.
void compactFaceSlots(FaceSlotTable& table);

// Writes the slots in use, at most maxFaces, as boxes and result codes.
void describeFaces(FaceList& result, const FaceSlotTable& table);

// describeFaces, after which the slots count as reported and keep only their pose as their code.
void writeFaceResults(FaceList& result, FaceSlotTable& table);

// A square of odd side around the centre, `factor` times as wide.
FaceRect squareBoxAroundCentre(const FaceRect& rect, float factor);

inline bool hasArrays(const FaceList* list) {
  return list != nullptr && list->rects != nullptr && list->codes != nullptr;
}

// `to` must have the room.
void copyFaces(const FaceList& from, FaceList& to);

}  // namespace zelvorin::face
