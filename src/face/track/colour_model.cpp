/*
 * Learns which colours are typical of a face and turns them into weights that a search can climb.
 * updateTrackModel finds free models for the slots and has learn fill them: the pixels of the skin
 * box are counted against those of a ring around the face, and the two counts of a bin give its
 * weight. backProjectHist later looks pixels up by colourBin, so the weights must come from counts
 * with the same bins. The histogram builders add to what is there, so the counts have to be
 * cleared first.
 */
#include "face/track/colour_model.h"

#include "face/image/pixel_formats.h"

namespace zelvorin::face {
namespace {

// Sixteen times as often, in 128ths.
constexpr int32_t kMaxWeight = 2048;

// Y 200, U 100 and V 150 give 121 * 8 + 11 * 4 + 6 = 1018. The highest bin is 1210 + 110 + 10 =
// 1330.
int colourBin(int luma, Chroma chroma) {
  return colorBinTable[luma >> 3] + colorBinTable[32 + (chroma.u >> 3)] + colorBinTable[64 + (chroma.v >> 3)];
}

// The last column and row of an odd-sized plane share the chroma before them.
template <typename Visit>
void forEachPixel(const ImageRect& box, const YuvPlanes& planes, Visit visit) {
  for (int y = box.top; y < box.bottom; ++y) {
    const int chromaRow = std::min(y >> 1, planes.u.height - 1);
    for (int x = box.left; x < box.right; ++x) {
      const int column = std::min(x >> 1, planes.u.width - 1);
      visit(x, y, planes.luma.at(x, y), Chroma{planes.u.at(column, chromaRow), planes.v.at(column, chromaRow)});
    }
  }
}

int64_t areaOf(const ImageRect& box) { return int64_t{box.width()} * box.height(); }

// Counts a ring half a face wide, which includes the face's outermost pixels, and returns its area.
int64_t countBackground(const FaceRect& face, ColourHistogram& histogram, const YuvPlanes& planes) {
  const int lastX = planes.luma.width - 1;
  const int lastY = planes.luma.height - 1;
  const auto grown = [&](int by) {
    return FaceRect{std::max(face.left - by, 0), std::max(face.top - by, 0), std::min(face.right + by, lastX),
                    std::min(face.bottom + by, lastY)};
  };
  const FaceRect inner = grown(0);
  const FaceRect outer = grown(std::min(face.width() >> 1, face.height() >> 1));
  const FaceRect strips[] = {{outer.left, outer.top, outer.right, inner.top},
                             {outer.left, inner.bottom, outer.right, outer.bottom},
                             {outer.left, inner.top, inner.left, inner.bottom},
                             {inner.right, inner.top, outer.right, inner.bottom}};
  for (const FaceRect& strip : strips)
    buildColorHist(clipTo(toExclusive(strip), planes.luma.bounds()), histogram, planes);
  // The strips take in the face's outermost pixels, so the hole is one pixel smaller on each side.
  // A face of 40 x 40 well inside the plane gives 80 * 80 - 38 * 38 = 4956.
  return areaOf(toExclusive(outer)) - int64_t{inner.height() - 2} * (inner.width() - 2);
}

void learn(const FaceEngineContext& context, FaceSlotTable& table, int slot, FaceModel& model) {
  const YuvPlanes planes = trackingPlanes(context);
  const FaceRect& face = table.slots[slot].rect;
  const int margin = std::min(face.width() >> 3, face.height() >> 3);
  const ImageRect skin =
      clipTo(skinBox(face, margin, context.orientation, table.slots[slot].code), planes.luma.bounds());
  model.objectCounts = {};
  histogramBuilder(context, table.tracking[slot])(skin, model.objectCounts, planes);

  ColourHistogram& background = table.scratchHistogram = {};
  const int64_t backgroundArea = countBackground(face, background, planes);
  // Brings the ring's counts to the area of the skin box. With 900 pixels of skin and 3600 of ring
  // this is 256, and 40 ring pixels of a colour count as 10.
  const int64_t toSkinAreaQ10 = backgroundArea > 0 ? (areaOf(skin) << 10) / backgroundArea : 0;
  for (int bin = 0; bin < kColourBins; ++bin) {
    model.weights[bin] = colourWeight(model.objectCounts[bin], toSkinAreaQ10 * background[bin] >> 10);
  }
  // Stretches the weights so that the highest comes to 255 or just under, and all fit the bytes of
  // the weight image. A highest weight of 512 gives a factor of 1020, and 512 * 1020 / 2048 = 255.
  // The 1 avoids a division by zero when all weights are 0.
  const int32_t factor = 255 * kMaxWeight / std::max(*std::max_element(model.weights.begin(), model.weights.end()), 1);
  for (int32_t& weight : model.weights) weight = weight * factor / kMaxWeight;
}

}  // namespace

YuvPlanes trackingPlanes(const FaceEngineContext& context) {
  return {context.images.trackLuma->view(), context.images.trackU->view(), context.images.trackV->view()};
}

void buildColorHist(const ImageRect& box, ColourHistogram& histogram, const YuvPlanes& planes) {
  forEachPixel(box, planes, [&](int, int, int luma, Chroma chroma) { ++histogram[colourBin(luma, chroma)]; });
}

void buildLumaHist(const ImageRect& box, ColourHistogram& histogram, const YuvPlanes& planes) {
  forEachPixel(box, planes, [&](int, int, int luma, Chroma) { ++histogram[luma >> 2]; });
}

void buildFineColorHist(const ImageRect& box, ColourHistogram& histogram, const YuvPlanes& planes) {
  // Values below 108 are level 0, 128 is level 5, and from 148 on it is level 10.
  const auto level = [](int value) { return std::clamp((value - 108) >> 2, 0, 10); };
  forEachPixel(box, planes, [&](int, int, int luma, Chroma chroma) {
    ++histogram[colorBinTable[luma >> 3] + 11 * level(chroma.u) + level(chroma.v)];
  });
}

HistogramBuilder histogramBuilder(const FaceEngineContext& context, const SlotTracking& slot) {
  if (context.lumaBinning) return buildLumaHist;
  return context.fineBinning || slot.fineBinning ? buildFineColorHist : buildColorHist;
}

void backProjectHist(const ImageRect& box, Plane<uint8_t> weightImage, const ColourHistogram& weights,
                     const YuvPlanes& planes) {
  forEachPixel(box, planes, [&](int x, int y, int luma, Chroma chroma) {
    weightImage.at(x, y) = static_cast<uint8_t>(weights[colourBin(luma, chroma)]);
  });
}

ImageRect skinBox(const FaceRect& face, int margin, int orientation, int pose) {
  // Towards the chin, and towards the side away from which pose 1 looks. Upside down, that side is the upright one's.
  constexpr std::array<FacePoint, kOrientationCount> kDown = {{{0, 1}, {1, 0}, {-1, 0}, {0, -1}}};
  constexpr std::array<FacePoint, kOrientationCount> kAside = {{{-1, 0}, {0, 1}, {0, -1}, {-1, 0}}};
  const FacePoint down = kDown[orientation - 1];
  const int shift = pose == kLookingRight ? 2 * margin : pose == kLookingLeft ? -2 * margin : 0;
  const int shiftX = shift * kAside[orientation - 1].x;
  const int shiftY = shift * kAside[orientation - 1].y;
  const auto inset = [&](bool atChin) { return atChin ? -2 * margin : margin; };
  // With margin 5, an upright frontal face from 10 to 49 both ways gives 15 to 44 across and 15 to
  // 59 down. The result can leave the plane, so callers clip it.
  return toExclusive({face.left + inset(down.x < 0) + shiftX, face.top + inset(down.y < 0) + shiftY,
                      face.right - inset(down.x > 0) + shiftX, face.bottom - inset(down.y > 0) + shiftY});
}

// The added ones avoid a division by zero for a colour that the background lacks. 30 in the face
// against 9 gives 31 * 128 / 10 = 396. Equal counts give 128, and so does a colour found in
// neither.
int32_t colourWeight(int32_t objectCount, int64_t backgroundCount) {
  if (objectCount < backgroundCount) return 0;
  if (objectCount >= 16 * (backgroundCount + 1)) return kMaxWeight;
  return static_cast<int32_t>((int64_t{objectCount} + 1) * 128 / (backgroundCount + 1));
}

void releaseTrackModel(FaceSlotTable& table, int slot) {
  // Model numbers count from 1 and 0 means none, so a second release does nothing.
  if (const int number = std::exchange(table.tracking[slot].modelNumber, 0); number != 0) {
    table.modelInUse[number - 1] = false;
  }
}

bool updateTrackModel(FaceEngineContext& context, FaceSlotTable& table) {
  bool learnt = true;
  for (int slot = 0; slot < table.count; ++slot) {
    // Comes before the search, so that the slot can get its own model back when no other is free.
    releaseTrackModel(table, slot);
    bool* free = std::find(table.modelInUse.begin(), table.modelInUse.end(), false);
    learnt = free != table.modelInUse.end();
    if (!learnt) continue;
    *free = true;
    const auto index = static_cast<int32_t>(free - table.modelInUse.begin());
    table.tracking[slot].modelNumber = index + 1;
    // With a flag left on, histogramBuilder would count the skin box in other bins than those of
    // the background and of backProjectHist.
    context.lumaBinning = context.fineBinning = table.tracking[slot].fineBinning = false;
    learn(context, table, slot, table.models[index]);
  }
  return learnt;
}

}  // namespace zelvorin::face
