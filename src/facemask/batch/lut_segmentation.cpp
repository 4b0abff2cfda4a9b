/*
 * Turns a crop and a face outline into a soft mask. A working plane, the reach, says how far the
 * face may extend: forehead and neck are painted and lowered by the colour table, then the
 * shrunken outline is merged in with a band around it. Skin-coloured points of the reach are
 * scored against their mean and thinned out to seeds. Floods from the seeds then raise the mask,
 * which until then holds the outline alone, and read the reach without changing it.
 */
#include "facemask/batch/lut_segmentation.h"

#include "facemask/batch/skin_table.h"
#include "facemask/core/colour_convert.h"
#include "facemask/core/mask_math.h"
#include "facemask/ops/geometry/shapes.h"
#include "facemask/ops/pixels.h"

namespace zelvorin::facemask {
namespace {

constexpr int kJawPoints = 7;
constexpr int kMaxSamples = 4096;
constexpr int kNeutralReach = 200;  // at this reach a pixel's score and flood value stay as they are

struct Sample {
  Point position;
  Colour colour;
  int weight = 0;
  int64_t score = 0;  // lower is more typical of the face
};

// from + (to - from) * share, for any share.
Point along(Point from, Point to, double share) {
  return {truncateTo(from.x + (to.x - from.x) * share), truncateTo(from.y + (to.y - from.y) * share)};
}

MaskStatus convertForLut(MemHandle mem, const FaceMaskImage& image, FaceMaskImage& ycc) {
  using enum MaskFormat;
  if (!isPacked24(image.format) && !isFrameFormat(image.format)) return MaskStatus::kUnsupportedFormat;
  if (!isPlanar(image.format)) return convertIntoNewImage(mem, image, kYcc, ycc);
  // Not every planar format converts directly.
  OwnedMaskImage packed(mem);
  RETURN_IF_FAILED(convertIntoNewImage(mem, image, kPacked422, *packed));
  return convertIntoNewImage(mem, *packed, kYcc, ycc);
}

// Paints where the face may extend to, the more faintly the farther off and the less like skin: the forehead and neck.
MaskStatus drawReach(const FaceMaskImage& ycc, const Point* jaw, const RegionMask& reach) {
  const MaskMatrix canvas = maskMatrixOver(reach.plane());
  const Point firstEar = jaw[0];
  const Point chin = jaw[3];
  const Point secondEar = jaw[6];
  const Point middle = midpoint(firstEar, secondEar);

  // The outer points lie a seventh of the ear distance beyond the ears: with ears at x = 100 and
  // 240, at 80 and 260. The negative share puts the middle point across the ear line from the
  // chin.
  const ThreePoints forehead = {firstEar + (firstEar - secondEar) / 7, along(middle, chin, -0.85),
                                secondEar + (secondEar - firstEar) / 7};
  ImageRect box;
  RETURN_IF_FAILED(drawGradedHalfEllipse(&canvas, forehead, 250, &box));
  RETURN_IF_FAILED(refineByColourLut(&ycc, box, 40, &reach));

  // With the ears' midpoint at y = 100 and the chin at 200, this is at 230, beyond the chin.
  const Point neck = along(chin, middle, -0.3);
  const int radius = truncateTo(fastDistance(firstEar, secondEar) * 0.7);
  RETURN_IF_FAILED(drawGradedDisc(&canvas, neck, chin, radius, 200));
  return refineByColourLut(&ycc, {neck.x - radius, neck.y - radius, neck.x + radius, neck.y + radius}, 128, &reach);
}

MaskStatus fillOutline(MemHandle mem, std::span<const Point> outline, const RegionMask& mask) {
  // A point 100 pixels from the centre moves to 90. The box passed below is that of the points
  // before shrinking, which holds the shrunken ones too.
  constexpr double kShrink = 0.9;
  PixelSpread spread;
  for (const Point point : outline) spread.add(point.x, point.y);
  Buffer<Point> shrunk(mem);
  RETURN_IF_FAILED(allocated(shrunk.reserve(std::ssize(outline))));
  for (const Point point : outline) shrunk.appendReserved(along(spread.centre(), point, kShrink));
  const InclusiveRect& box = spread.box;
  return fillPolygonRows(mem, mask.plane(), {box.left, box.top, box.right, box.bottom}, {shrunk.data(), shrunk.size()},
                         kFace);
}

// Merges the sure face into the reach, with a band around it through which a flood can always start.
MaskStatus addSureFace(MemHandle mem, const RegionMask& sure, const RegionMask& reach) {
  constexpr uint8_t kBandValue = 180;
  const Plane<uint8_t> out = reach.plane();
  OwnedRegionMask merged(mem);
  RETURN_IF_FAILED(createRegionMask(mem, merged.get(), out.width, out.height));
  const Plane<uint8_t> before = merged->plane();
  forEachPixel(out.bounds(), [&](int x, int y) { before.at(x, y) = std::max(out.at(x, y), sure.plane().at(x, y)); });

  const int band = std::clamp(out.width / 20, 3, 7);
  const auto isSure = [&](int x, int y) { return out.bounds().contains(x, y) && before.at(x, y) == kFace; };
  const auto sureWithinBand = [&](int x, int y, Point axis) {
    for (int offset = -band; offset <= band; ++offset) {
      if (isSure(x + offset * axis.x, y + offset * axis.y)) return true;
    }
    return false;
  };
  const ImageRect interior = interiorOf(out.bounds(), band);
  forEachPixel(out.bounds(), [&](int x, int y) {
    const uint8_t value = before.at(x, y);
    bool inBand = false;
    if (interior.contains(x, y)) {
      // Along the row the band replaces higher reach values as well as lower ones, but along the
      // column it changes lower ones alone: a 220 beside the sure face becomes 180, while a 220
      // with the sure face just above or below it stays.
      inBand = value != kFace && (sureWithinBand(x, y, {1, 0}) || (value < kBandValue && sureWithinBand(x, y, {0, 1})));
    } else if (value == kBackground) {
      // Near a border one pixel is tested, a band's width further in: at x = 2 with a band of 5,
      // the one at x = 7. Values other than background are kept.
      inBand = (x < band && isSure(x + band, y)) || (x >= out.width - band && isSure(x - band, y)) ||
               (y < band && isSure(x, y + band)) || (y >= out.height - band && isSure(x, y - band));
    }
    out.at(x, y) = inBand ? kBandValue : value;
  });
  return MaskStatus::kOk;
}

bool inSkinBox(Colour ycc) {
  return ycc.c0 >= 32 && ycc.c1 >= 75 && ycc.c1 <= 140 && ycc.c2 >= 127 && ycc.c2 <= 189 && ycc.c1 <= ycc.c2;
}

// On a grid of about 16 x 16 points a face.
MaskStatus sampleSkin(const FaceMaskImage& ycc, const ImageRect& face, Plane<const uint8_t> reach,
                      Buffer<Sample>& samples) {
  const int stepX = (face.width() + 15) / 16;
  const int stepY = (face.height() + 15) / 16;
  // A rectangle of no width gives a step of 0, with which the loops would not advance. The last
  // condition refuses a scan without columns: in a crop 100 wide, a step of 24 leaves columns 48
  // to 51 and a step of 25 leaves none.
  if (stepX < 1 || stepY < 1 || ycc.width - 2 * stepX <= ycc.width / 2) return MaskStatus::kBadSamplingStep;
  RETURN_IF_FAILED(allocated(samples.reserve(kMaxSamples)));
  for (int y = 0; y < ycc.height; y += stepY) {
    for (int x = 2 * stepX; x < ycc.width - 2 * stepX && samples.count() < kMaxSamples; x += stepX) {
      const Colour colour = colourAt24(ycc.row(y), x);
      // The reach becomes the weight, so faintly painted pixels count less in the mean. As zeros
      // are left out, the divisor in meanColour cannot be 0.
      if (reach.at(x, y) != 0 && inSkinBox(colour)) samples.appendReserved({{x, y}, colour, reach.at(x, y)});
    }
  }
  return samples.empty() ? MaskStatus::kNoColourSample : MaskStatus::kOk;
}

// Highlights count only when there is nothing else.
Colour meanColour(const Buffer<Sample>& samples) {
  const auto isHighlight = [](const Sample& sample) { return sample.colour.c0 >= 230; };
  const bool onlyHighlights = std::all_of(samples.begin(), samples.end(), isHighlight);
  Colour sum;
  int weight = 0;
  for (const Sample& sample : samples) {
    if (isHighlight(sample) && !onlyHighlights) continue;
    sum = {sum.c0 + sample.weight * sample.colour.c0, sum.c1 + sample.weight * sample.colour.c1,
           sum.c2 + sample.weight * sample.colour.c2};
    weight += sample.weight;
  }
  return {sum.c0 / weight, sum.c1 / weight, sum.c2 / weight};
}

// Leaves the typical samples, best first, and after them the near-white ones, whose chroma says little.
void chooseSeeds(Buffer<Sample>& samples) {
  constexpr int kMaxScore = 600;
  constexpr int kMaxReliableLuma = 240;
  const uint32_t mean = packColour(meanColour(samples));
  // A faint reach makes the score worse: a distance of 300 scores 300 at weight 199 and 600 at
  // weight 99.
  for (Sample& sample : samples)
    sample.score = seedColourDistance(sample.colour, mean) * kNeutralReach / (sample.weight + 1);
  // The order among equal scores shapes the mask, so it is not left to the standard library's sort.
  const auto better = [](const Sample& a, const Sample& b) { return a.score < b.score; };
  for (Sample* next = samples.begin(); next != samples.end(); ++next) {
    std::iter_swap(next, std::min_element(next, samples.end(), better));
  }

  // Of 100 samples 90 are eligible, and the search for the cut starts at index 89. A single sample
  // makes this 0, and the index is then held at 0, so that sample stays a seed whatever its score.
  const int eligible = 9 * samples.count() / 10;
  int last = std::max(eligible - 1, 0);
  while (last > 0 && samples[last].score > kMaxScore) --last;
  for (int index = last; index < eligible; ++index) {
    if (samples[index].colour.c0 > kMaxReliableLuma) samples[last++] = samples[index];
  }
  samples.truncate(last + 1);
}

// Holds a reference to the image and views of both planes, so these must outlive it. The seeds
// flood one after another into the same mask.
class SkinFlood {
 public:
  SkinFlood(MemHandle mem, const FaceMaskImage& ycc, Plane<const uint8_t> reach, Plane<uint8_t> mask)
      : ycc_(ycc), reach_(reach), mask_(mask), visited_(mem), stack_(mem) {}

  MaskStatus run(const Buffer<Sample>& seeds) {
    RETURN_IF_FAILED(allocated(visited_.assign(mask_.width, mask_.height, false)));
    RETURN_IF_FAILED(allocated(stack_.reserve(pixelCount())));
    // With 90 seeds the gain is 256 up to index 29, 128 at index 59 and 85 at index 89.
    for (int index = 0; index < seeds.count(); ++index) {
      // The best third of the seeds flood at full strength.
      const int gainQ8 = std::min(256, 256 * seeds.count() / (3 * (index + 1)));
      // A flood that ends on its own seed leaves a single mark, and the plane is not cleared for
      // it. Later floods skip that pixel until a larger flood has cleared the marks.
      if (floodFrom(seeds[index], gainQ8) > 1) fillPlane(visited_.view(), false);
    }
    return MaskStatus::kOk;
  }

 private:
  int64_t pixelCount() const { return int64_t{mask_.width} * mask_.height; }

  // Returns the number of pixels visited.
  int floodFrom(const Sample& seed, int gainQ8) {
    const Plane<bool> visited = visited_.view();
    int count = 0;
    stack_.appendReserved(seed.position);
    while (!stack_.empty()) {
      const Point at = stack_[stack_.size() - 1];
      stack_.truncate(stack_.size() - 1);
      if (std::exchange(visited.at(at.x, at.y), true)) continue;
      ++count;
      // At most four points are pushed at a time, so below pixelCount() - 4 entries the
      // reservation is not exceeded. A pixel that finds the stack fuller is raised but spreads no
      // further.
      if (!raise(at, seed.colour, gainQ8) || stack_.count() >= pixelCount() - 4) continue;
      for (const Point step : {Point{0, 1}, Point{-1, 0}, Point{1, 0}, Point{0, -1}}) {
        const Point next = at + step;
        if (visited.bounds().contains(next.x, next.y) && !visited.at(next.x, next.y)) stack_.appendReserved(next);
      }
    }
    return count;
  }

  // False where the flood stops.
  bool raise(Point at, Colour seedColour, int gainQ8) {
    constexpr int kCeiling = 220;
    constexpr int kFloor = 64;
    uint8_t& pixel = mask_.at(at.x, at.y);
    const int reach = reach_.at(at.x, at.y);
    // Inside the sure face the reach is kFace, so a seed there has helped to form the mean colour,
    // but its flood ends at once.
    if (pixel >= kCeiling || reach == kBackground || reach == kFace) return false;
    const int64_t likeness = 255 - floodColourDistance(colourAt24(ycc_.row(at.y), at.x), seedColour);
    // A distance of 55 gives a likeness of 200, which at reach 180 makes 180 at full gain and 90
    // at half. At reach 250 a perfect likeness makes 318, hence the saturation below.
    const int64_t value = likeness * reach / kNeutralReach * gainQ8 >> 8;
    // An equal value passes, so a flood can cross pixels that an earlier one raised to the same
    // level.
    if (value < pixel || value < kFloor) return false;
    pixel = saturate<uint8_t>(value);
    return true;
  }

  const FaceMaskImage& ycc_;
  Plane<const uint8_t> reach_;
  Plane<uint8_t> mask_;
  PlaneBuffer<bool> visited_;
  Buffer<Point> stack_;
};

}  // namespace

int64_t seedColourDistance(Colour colour, uint32_t packedReference) {
  const Colour reference = unpackColour(packedReference);
  // Differences of 16 in c0 and 5 in both c1 and c2 make 50 + 8 + 100 = 158. The shift drops luma
  // differences below 6.
  return 2 * square(colour.c1 - reference.c1) + (square(colour.c0 - reference.c0) >> 5) +
         4 * square(colour.c2 - reference.c2);
}

int64_t floodColourDistance(Colour colour, Colour reference) {
  return square(colour.c1 - reference.c1) + (square(colour.c0 - reference.c0) >> 6) +
         2 * square(colour.c2 - reference.c2);
}

MaskStatus refineByColourLut(const FaceMaskImage* image, const ImageRect& rect, uint8_t weight,
                             const RegionMask* mask) {
  if (image == nullptr || mask == nullptr) return MaskStatus::kBadValue;
  if (image->format != MaskFormat::kYccForLut || !sameSize(*image, *mask)) return MaskStatus::kBadValue;
  forEachPixel(clampToImage(rect, mask->width, mask->height), [&](int x, int y) {
    uint8_t& pixel = mask->plane().at(x, y);
    const int skin = colourRefineLut[colourLutIndex(colourAt24(image->row(y), x))];
    // An entry of 100 takes a pixel of 200 to 150 at weight 128 and to 184 at weight 40. Entries
    // at or above the pixel leave it alone, so repeated calls can lower a mask but not raise it.
    if (skin < pixel) pixel = static_cast<uint8_t>((skin * weight + pixel * (256 - weight)) >> 8);
  });
  return MaskStatus::kOk;
}

MaskStatus segmentFaceLut(MemHandle mem, const FaceMaskImage* image, const FaceCropInfo* face, const RegionMask* mask) {
  constexpr int kClosingRadius = 3;
  if (image == nullptr || face == nullptr || mask == nullptr) return MaskStatus::kBadValue;
  if (face->landmarkCount < kJawPoints || face->points == nullptr) return MaskStatus::kBadValue;
  OwnedMaskImage converted(mem);
  RETURN_IF_FAILED(convertForLut(mem, *image, *converted));
  FaceMaskImage ycc = *converted;
  ycc.format = MaskFormat::kYccForLut;
  fillRegionMask(*mask, kBackground);

  OwnedRegionMask reach(mem);
  RETURN_IF_FAILED(createRegionMask(mem, reach.get(), mask->width, mask->height));
  fillRegionMask(*reach, kBackground);
  // The refinement inside also refuses a mask whose size differs from the image's. The steps after
  // it rely on this, as they index the image and both planes with the same x and y.
  RETURN_IF_FAILED(drawReach(ycc, face->points, *reach));
  RETURN_IF_FAILED(fillOutline(mem, {face->points, static_cast<size_t>(face->landmarkCount)}, *mask));
  RETURN_IF_FAILED(addSureFace(mem, *mask, *reach));

  Buffer<Sample> seeds(mem);
  RETURN_IF_FAILED(sampleSkin(ycc, face->rect, reach->plane(), seeds));
  chooseSeeds(seeds);
  RETURN_IF_FAILED(SkinFlood(mem, ycc, reach->plane(), mask->plane()).run(seeds));
  return closeRegionMaskCross(mem, mask, kClosingRadius);
}

}  // namespace zelvorin::facemask
