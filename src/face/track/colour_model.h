// The colours of a face on the tracking planes. Boxes are in luma pixels and may be empty, but lie inside the planes.
#pragma once

#include <array>
#include <cstdint>

#include "face/engine/context.h"
#include "face/image/nearest_resample.h"

namespace zelvorin::face {

// What Y, U and V add to a pixel's bin, in three sections indexed by the value / 8. A level is 24 values wide.
inline constexpr std::array<int32_t, 96> colorBinTable = [] {
  std::array<int32_t, 96> table{};
  for (int i = 0; i < 32; ++i) {
    table[i] = 121 * (i / 3);
    table[32 + i] = 11 * (i / 3);
    table[64 + i] = i / 3;
  }
  return table;
}();

YuvPlanes trackingPlanes(const FaceEngineContext& context);

// These add the pixels of a box to a histogram: by colorBinTable, by 64 levels of luma alone, or with the chroma levels
// 4 values wide around gray.
void buildColorHist(const ImageRect& box, ColourHistogram& histogram, const YuvPlanes& planes);
void buildLumaHist(const ImageRect& box, ColourHistogram& histogram, const YuvPlanes& planes);
void buildFineColorHist(const ImageRect& box, ColourHistogram& histogram, const YuvPlanes& planes);

// The one of these that the binning flags choose.
using HistogramBuilder = void (*)(const ImageRect&, ColourHistogram&, const YuvPlanes&);
HistogramBuilder histogramBuilder(const FaceEngineContext& context, const SlotTracking& slot);

// Gives each pixel of the box the weight of its colour.
void backProjectHist(const ImageRect& box, Plane<uint8_t> weightImage, const ColourHistogram& weights,
                     const YuvPlanes& planes);

// The part of a face's box that is skin: `margin` inside it, but twice that beyond the chin, and shifted for a face
// that looks sideways.
ImageRect skinBox(const FaceRect& face, int margin, int orientation, int pose);

// How much more often a colour occurs in the face than in as much background, in 128ths up to 16 times.
int32_t colourWeight(int32_t objectCount, int64_t backgroundCount);

// Frees the slot's model number, if it has one.
void releaseTrackModel(FaceSlotTable& table, int slot);

// Learns the models of the slots in use, as far as there are free ones. False when the last slot got none.
bool updateTrackModel(FaceEngineContext& context, FaceSlotTable& table);

}  // namespace zelvorin::face
