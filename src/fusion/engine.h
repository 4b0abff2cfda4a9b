// The fusion engine: what it keeps from frame to frame, and the work images that the stages of one frame hand on.
//
// The work images and flow maps all have the work size, and all cover the crop: the part of the wider image that the
// narrower camera sees too.
#pragma once

#include <array>
#include <cstdint>

#include "align/motion/feature_tracker.h"
#include "align/motion/match_list.h"
#include "calib/blob/cali_block.h"
#include "fusion/cell_grid.h"
#include "fusion/frame.h"
#include "fusion/frame_class.h"
#include "fusion/metadata.h"
#include "runtime/block_cache.h"
#include "runtime/memory.h"
#include "runtime/planar_image.h"
#include "runtime/task_pool.h"
#include "runtime/thread.h"
#include "runtime/thread_cache.h"

namespace zelvorin::fusion {

constexpr int32_t kEnginePoolSize = 52428800;

struct EngineInit {
  MemHandle mem = kHeap;  // not used: the engine always works on the heap
  int32_t poolSize = kEnginePoolSize;
  std::array<uint64_t, 2> engineParam = {};
};

using GrayLut = std::array<uint8_t, 256>;

struct FusionEngine {
  // Kept from frame to frame.
  BlockCache blocks;  // first, so that it outlives every block taken from it
  ThreadCache threads;
  MemHandle mem = kHeap;
  int32_t poolSize = 0;
  std::array<uint64_t, 2> engineParam = {};
  OwnedTaskPool taskPool;  // null when it could not be had; its tasks then run elsewhere
  int32_t pairIndex = 0;   // 0 ultra-wide/wide, 1 wide/tele
  bool initialized = false;
  bool highZoom = false;  // a pair with a ratio above 3.8 has been seen; never cleared
  FusionMetaData metaData = {};
  GrayLut lutRef = {};  // takes the narrower camera's gray levels to the wider one's
  GrayLut lutAux = {};  // and back

  // What the current frame came with.
  PairFrameHeader header;
  PairFrame frame;
  calib::PairCaliRecord caliCopy;
  float baseWeight = 0;  // where the blend weights start

  // What the stages have found out about it.
  FrameClass frameClass = kFewTracks;
  int32_t parallaxLevel = 0;  // from 3, a single plane, down to 0, much depth; -1 for extreme depth at a high zoom
  uint8_t dispMax = 0;        // the disparity levels between which all but the outliers lie
  uint8_t dispMin = 0;
  int32_t dispLimit = 0;     // disparity levels per rectified pixel
  float agreementShare = 0;  // of the pixels in whose detail the two cameras agree
  ImageRect validRect;       // where the flow can be trusted, in work pixels; the stages only narrow it
  align::MatchList matchList;
  CellGrid cellGrid;

  // The work size: the narrower image's, divided by scaleFactor.
  int32_t scaleFactor = 0;
  int32_t workWidth = 0;
  int32_t workHeight = 0;

  // From each work pixel to the same spot of the narrower image, which is taken as scaled to the work size too.
  PlaneBuffer<float> flowMapX;
  PlaneBuffer<float> flowMapY;
  PlaneBuffer<float> savedFlowX;  // the alignment stage's second version of the flow
  PlaneBuffer<float> savedFlowY;

  // Gray images that exist only during a fused frame.
  OwnedImage refWork;         // the wider image
  OwnedImage alignedWork;     // the narrower image, warped onto it and matched in brightness
  OwnedImage auxWork;         // disparity levels; 0 is a hole
  OwnedImage contrastMask;    // 255 near an edge in depth
  OwnedImage flowVarMap;      // how far the flow departs from its local mean
  OwnedImage diffMask;        // how much the two images differ
  OwnedImage seamMask;        // the weight of the narrower image
  OwnedImage faceRegionMask;  // 255 on faces
  OwnedImage agreementMap;    // how much of the neighbourhood agrees in detail
  OwnedImage detailDiffHalf;  // the difference in detail around 128, at half the work size

  // The threads come last, so that they end before anything they use.
  align::OwnedFeatureTracker tracker;  // from the rectification stage to the alignment stage
  Worker detailWorker;                 // writes detailDiffHalf
  Worker faceThread;  // writes faceRegionMask and refines frame.wider.faces: join it before reading either

  int disparitySpread() const { return dispMax - dispMin; }
};

// kOutOfMemory, with `*out` null, when there is no room or the pool size is below kEnginePoolSize.
Status createFusionEngine(FusionEngine** out, const EngineInit& init);
// Stops every thread of the engine, frees it and clears the pointer. A null engine is left alone.
Status destroyFusionEngine(FusionEngine** engine);

struct EngineDeleter {
  void operator()(FusionEngine* engine) const { (void)destroyFusionEngine(&engine); }
};
using OwnedEngine = std::unique_ptr<FusionEngine, EngineDeleter>;

// Stops whatever may outlive a frame, the toolkit's threads included.
void stopEngineWorkers(FusionEngine& engine);

// Derives the work size from the narrower image's, and creates the work images and flow maps as a frame starts with
// them. After a failure, call freeEngineImages all the same.
Status createEngineImages(FusionEngine& engine, int narrowerWidth, int narrowerHeight);
void freeEngineImages(FusionEngine& engine);

Status fusionEngineGetMetaData(FusionEngine& engine, void*& data, uint32_t& size);

}  // namespace zelvorin::fusion
