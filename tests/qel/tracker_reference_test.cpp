// The region tracker against a transcription of its rules, written for clarity rather than speed: box sampling at the
// coarser levels, the search region with its table and brightness offset, and the iterations with their stops.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "qel/features/lkpyramid.h"
#include "tests/qel/mat_support.h"

namespace zelvorin::qel {
namespace {

// The scenes fill this by position, so the order of the fields matters to them.
struct Settings {
  Size window{7, 7};
  Size margin{6, 6};
  int maxLevel = 0;
  // Pixels of the current image per pixel of the reference.
  float scale = 1;
  int maxCount = 30;
  double epsilon = 0.05;  // a step length
  // Borrowed, with 256 entries; null leaves the levels as they are.
  const uint8_t* lut = nullptr;
};

// The initial values are themselves results: a point that stops at a coarser level keeps status
// 255 and the largest float as its error.
struct Tracked {
  Point2f point;
  uint8_t status = 255;
  float minEig = 0;
  float err = std::numeric_limits<float>::max();
};

// The cast truncates toward zero, so the half must follow the sign: 2.5 gives 3 and -2.5 gives -3.
int roundHalfAway(double value) { return static_cast<int>(value < 0 ? value - 0.5 : value + 0.5); }

// Tracks one point per call and keeps nothing between calls. It refers to both images without
// copying them, so they must outlive it.
class Transcription {
 public:
  Transcription(const Mat& reference, const Mat& current, const Settings& settings)
      : ref_(reference), cur_(current), set_(settings), w_(settings.window.width), h_(settings.window.height) {}

  // Runs from the coarsest level to level 0, with n as the estimate handed down. Since n stays in
  // full-size pixels of the current image, it needs no doubling between levels. Each level samples
  // the reference window, solves for its gradients, cuts a search region from the current image
  // and iterates inside that region.
  Tracked track(Point2f origin, Point2f start) {
    Tracked out{start};
    // An alias of the result, so each return below already carries the latest position.
    Point2f& n = out.point;
    for (int level = set_.maxLevel; level >= 0; --level) {
      // One sample at this level covers f reference pixels and s current pixels; at level 2 with
      // scale 1 both are 4.
      const float f = static_cast<float>(1 << level);
      const float s = set_.scale * f;
      // Half the span from first to last sample. A window of 7 at level 0 and scale 1 gives e2 =
      // 3, and e4 = 4 because the derivatives need one more sample on each side.
      const float e2 = (w_ - 1) * s / 2, e3 = (h_ - 1) * s / 2;
      const float e4 = (w_ + 1) * f / 2, e5 = (h_ + 1) * f / 2;
      // With a margin of 6 these become e14 = 9 for the search region and e16 = 10 for the
      // matching reference area.
      const float e14 = set_.margin.width * s + e2, e15 = set_.margin.height * s + e3;
      const float e16 = set_.margin.width * f + e4, e17 = set_.margin.height * f + e5;
      // For a window of 7 and 160 columns at level 0 this accepts x from 5 up to but not including
      // 155. A coarser level without room is skipped, since a finer one may still fit; at level 0
      // the point is lost.
      if (!inside(origin.x, e4 + 1, ref_.cols - (w_ + 1) * f - 2) ||
          !inside(origin.y, e5 + 1, ref_.rows - (h_ + 1) * f - 2)) {
        if (level > 0) continue;
        out.status = 0;
        return out;
      }
      std::vector<int> I = sampleReference(origin.x - e4, origin.y - e5, level);
      std::vector<int> dx, dy;
      double sxx = 0, sxy = 0, syy = 0;
      scharr(I, dx, dy, sxx, sxy, syy);
      const double a11 = sxx / (1 << 20), a12 = sxy / (1 << 20), a22 = syy / (1 << 20);
      // The smaller eigenvalue of the gradient matrix, divided by the number of samples so that
      // the threshold does not depend on the window size.
      const double lambda = (a11 + a22 - std::sqrt((a11 - a22) * (a11 - a22) + 4 * a12 * a12)) / (2.0 * w_ * h_);
      // Stored before the test below, so a point rejected for lack of texture still reports its
      // value, and a finer level replaces that of a coarser one.
      out.minEig = static_cast<float>(lambda);
      const double det = a11 * a22 - a12 * a12;
      if (det < std::numeric_limits<double>::epsilon() || lambda < 1e-4) {
        if (level > 0) continue;
        out.status = 0;
        return out;
      }
      // This ends the point at any level instead of trying a finer one, and marks it lost only at
      // level 0. Only the window needs room here; the region around it is clipped.
      if (!inside(n.x, e2 + 1, cur_.cols - (w_ - 1) * s - 2) || !inside(n.y, e3 + 1, cur_.rows - (h_ - 1) * s - 2)) {
        if (level == 0) out.status = 0;
        return out;
      }

      // The search region.
      float left = n.x - e14, top = n.y - e15;
      const float right = std::min(left + 2 * e14 + 1, cur_.cols - s / 2);
      const float bottom = std::min(top + 2 * e15 + 1, cur_.rows - s / 2);
      left = std::clamp(left, 0.0f, right);
      top = std::clamp(top, 0.0f, bottom);
      const int fullColumns = w_ + 2 * set_.margin.width, fullRows = h_ + 2 * set_.margin.height;
      // Clipping shrinks the count in proportion. With window 7, margin 6 and n.x = 5 at level 0
      // and scale 1, left moves from -4 to 0 while right stays 15, which leaves 15 of 19 columns.
      const int columns = roundHalfAway((right - left) * fullColumns / (2 * e14 + 1));
      const int rows = roundHalfAway((bottom - top) * fullRows / (2 * e15 + 1));
      std::vector<uint8_t> region(static_cast<size_t>(columns) * rows);
      for (int r = 0; r < rows; ++r) {
        for (int k = 0; k < columns; ++k) region[r * columns + k] = sampleCurrent(left + s * k, top + s * r);
      }
      // The table comes before the brightness offset, so the offset measures only what the table
      // leaves over.
      if (set_.lut) {
        for (uint8_t& v : region) v = set_.lut[v];
      }
      // The means are comparable only if the region is unclipped and the reference area lies
      // wholly inside its image; otherwise no offset is applied.
      if (columns == fullColumns && rows == fullRows) {
        const int x0 = roundHalfAway(origin.x - e16), y0 = roundHalfAway(origin.y - e17);
        const int x1 = roundHalfAway(origin.x - e16 + 2 * e16 + 1), y1 = roundHalfAway(origin.y - e17 + 2 * e17 + 1);
        if (x0 >= 0 && y0 >= 0 && x1 <= ref_.cols && y1 <= ref_.rows) {
          long long refSum = 0, regionSum = 0;
          for (int j = 0; j < rows; ++j) {
            for (int k = 0; k < columns; ++k) {
              refSum += ref_.ptr<uint8_t>(y0 + j * static_cast<int>(f))[x0 + k * static_cast<int>(f)];
              regionSum += region[j * columns + k];
            }
          }
          // The division truncates toward zero. A region 45 levels brighter gives -45, clamped to
          // -30, so 15 levels remain.
          const int d = std::clamp(static_cast<int>((refSum - regionSum) / (rows * columns)), -30, 30);
          for (uint8_t& v : region) v = static_cast<uint8_t>(std::clamp(v + d, 0, 255));
        }
      }

      // The iterations.
      const double inverse = 1 / det;
      // Region columns per current pixel. This is not exactly 1 / s: at s = 4 with window 7 and
      // margin 6 it is 19 / 73, about 0.26. The iterations must use this ratio to agree with the
      // tracker.
      const float xs = columns / (right - left), ys = rows / (bottom - top);
      // Stays -1 until a window has fitted, which keeps the error at its initial value.
      long long errorSum = -1;
      Point2f previous{0, 0};
      for (int j = 0; j < set_.maxCount;) {
        const float u = xs * (n.x - e2 - left), v = ys * (n.y - e3 - top);
        // Sampling reads one column and row beyond the window, hence >= rather than >. At a
        // coarser level, leaving the region only ends the iterations, and the next level goes on
        // from n.
        if (u < 0 || v < 0 || u + w_ >= columns || v + h_ >= rows) {
          if (level == 0) out.status = 0;
          break;
        }
        const std::vector<int> J = sampleWindow(region.data(), columns, w_, h_, u, v);
        long long b1 = 0, b2 = 0;
        errorSum = 0;
        for (size_t i = 0; i < J.size(); ++i) {
          const int diff = J[i] - interior(I, i);
          b1 += static_cast<long long>(diff) * dx[i];
          b2 += static_cast<long long>(diff) * dy[i];
          errorSum += std::abs(diff);
        }
        const double b1s = static_cast<double>(b1) / (1 << 20), b2s = static_cast<double>(b2) / (1 << 20);
        // Solves the two normal equations for the step in samples; s turns it into current pixels.
        // The 2^20 divisors of the sums and the matrix cancel out.
        const Point2f step{s * static_cast<float>(inverse * (a12 * b2s - a22 * b1s)),
                           s * static_cast<float>(inverse * (a12 * b1s - a11 * b2s))};
        n = {n.x + step.x, n.y + step.y};
        // Tested after the move, so the last small step still counts.
        if (double{step.x} * step.x + double{step.y} * step.y <= set_.epsilon * set_.epsilon) break;
        // A step that undoes the one before, such as 0.4 then -0.395, would swing forever, so the
        // point settles halfway back. The first pass is exempt because previous is still zero, and
        // a tiny first step would look like a reversal.
        if (j > 0 && std::abs(step.x + previous.x) < 0.01f && std::abs(step.y + previous.y) < 0.01f) {
          n = {n.x - step.x / 2, n.y - step.y / 2};
          break;
        }
        if (++j >= set_.maxCount) break;
        previous = step;
      }
      // The mean absolute difference per sample, with the factor 32 taken out. It belongs to the
      // last window sampled, so the final step is not reflected in it.
      if (level == 0 && errorSum >= 0) out.err = static_cast<float>(errorSum / (32.0 * w_ * h_));
    }
    return out;
  }

 private:
  // Half-open, and false for NaN, so a NaN coordinate counts as having no room.
  static bool inside(float value, float lower, float extent) { return value >= lower && value < lower + extent; }

  // 32 times the intensity at (x, y) and its neighbours, with 14-bit weights.
  struct Weights {
    int ix, iy, w00, w01, w10, w11;
    Weights(float x, float y) : ix(static_cast<int>(std::floor(x))), iy(static_cast<int>(std::floor(y))) {
      const float a = x - std::floor(x), b = y - std::floor(y);
      w00 = roundHalfAway((1 - a) * (1 - b) * 16384);
      w01 = roundHalfAway(a * (1 - b) * 16384);
      w10 = roundHalfAway((1 - a) * b * 16384);
      // Taken as the remainder so that the four weights add up to exactly 16384 whatever the
      // rounding, and a flat area keeps its level.
      w11 = 16384 - w00 - w01 - w10;
    }
    int weighted(int p00, int p01, int p10, int p11) const { return w00 * p00 + w01 * p01 + w10 * p10 + w11 * p11; }
  };

  // Returns the samples row by row. The image must hold one column to the right of the window and
  // one row below it.
  std::vector<int> sampleWindow(const uint8_t* image, int stride, int width, int height, float x, float y) const {
    const Weights k(x, y);
    std::vector<int> out;
    for (int r = 0; r < height; ++r) {
      for (int c = 0; c < width; ++c) {
        const uint8_t* p = image + static_cast<ptrdiff_t>(k.iy + r) * stride + k.ix + c;
        // Dropping 9 of the 14 weight bits leaves the factor 32: a flat 200 gives 200 * 16384 /
        // 512 = 6400.
        out.push_back((k.weighted(p[0], p[1], p[stride], p[stride + 1]) + 256) >> 9);
      }
    }
    return out;
  }

  // Above level 0 each sample is the mean of a box of interpolated pixels, 4 by 4 at level 2, read
  // straight from the full-size image.
  std::vector<int> sampleReference(float x, float y, int level) const {
    const int stride = static_cast<int>(ref_.step);
    if (level == 0) return sampleWindow(ref_.ptr<uint8_t>(0), stride, w_ + 2, h_ + 2, x, y);
    const Weights k(x, y);
    const int side = 1 << level;
    const auto pixel = [&](int px, int py) {
      // The room check covers where the last box starts but not its full side, so a box can cross
      // the right or bottom edge and repeats the edge pixels there.
      return ref_.ptr<uint8_t>(std::clamp(py, 0, ref_.rows - 1))[std::clamp(px, 0, ref_.cols - 1)];
    };
    std::vector<int> out;
    for (int r = 0; r < h_ + 2; ++r) {
      for (int c = 0; c < w_ + 2; ++c) {
        long long sum = 0;
        for (int dy = 0; dy < side; ++dy) {
          for (int dx = 0; dx < side; ++dx) {
            const int px = k.ix + c * side + dx, py = k.iy + r * side + dy;
            const long long term =
                k.weighted(pixel(px, py), pixel(px + 1, py), pixel(px, py + 1), pixel(px + 1, py + 1));
            // Each term is rounded to 32 times the intensity before the sum, and the mean below
            // truncates; a single rounding at the end could differ in the last bit.
            sum += (term * 128 + 32768) >> 16;
          }
        }
        out.push_back(static_cast<int>(sum >> (2 * level)));
      }
    }
    return out;
  }

  // Interpolates along two rows and then between them, with 11-bit weights. The coordinates must
  // not be negative, since the casts truncate. The shifts round down: halfway from 10 to 13 gives
  // 11, and so does halfway from 13 to 10.
  uint8_t sampleCurrent(float x, float y) const {
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    const int fx = roundHalfAway((x - ix) * 2048), fy = roundHalfAway((y - iy) * 2048);
    const auto along = [&](int row) {
      const uint8_t* p = cur_.ptr<uint8_t>(row);
      return p[ix] + (((p[ix + 1] - p[ix]) * fx) >> 11);
    };
    const int upper = along(iy), lower = along(iy + 1);
    return static_cast<uint8_t>(upper + (((lower - upper) * fy) >> 11));
  }

  // Maps an index in the window to the bordered samples. For a width of 7, i = 8 is row 1, column
  // 1, which lies at 2 * 9 + 2 = 20.
  int interior(const std::vector<int>& bordered, size_t i) const {
    return bordered[(i / w_ + 1) * (w_ + 2) + i % w_ + 1];
  }

  // Appends one derivative pair per window sample and adds up their products. dx rounds each
  // smoothed column before subtracting, while dy subtracts first and rounds once, and exact
  // agreement depends on that order. A ramp of one level per sample, 32 apart in I, gives 32.
  void scharr(const std::vector<int>& I, std::vector<int>& dx, std::vector<int>& dy, double& sxx, double& sxy,
              double& syy) const {
    const auto at = [&](int x, int y) { return I[(y + 1) * (w_ + 2) + x + 1]; };
    for (int y = 0; y < h_; ++y) {
      for (int x = 0; x < w_; ++x) {
        const auto smooth = [&](int cx) { return (3 * (at(cx, y - 1) + at(cx, y + 1)) + 10 * at(cx, y) + 16) >> 5; };
        const auto down = [&](int cx) { return at(cx, y + 1) - at(cx, y - 1); };
        const int gx = smooth(x + 1) - smooth(x - 1);
        const int gy = (3 * (down(x - 1) + down(x + 1)) + 10 * down(x) + 16) >> 5;
        dx.push_back(gx);
        dy.push_back(gy);
        sxx += static_cast<double>(gx) * gx;
        sxy += static_cast<double>(gx) * gy;
        syy += static_cast<double>(gy) * gy;
      }
    }
  }

  const Mat& ref_;
  const Mat& cur_;
  Settings set_;
  int w_, h_;
};

// The shift is in reference pixels and applies before the zoom.
struct Scene {
  const char* what;
  Settings settings;
  double shiftX, shiftY, zoom, brightness;
};

// Runs the tracker and the transcription on the same grid of points and compares their outputs
// with exact equality, floats included.
TEST(PyrLKTrackerReference, FollowsItsRulesToTheBit) {
  const test::WaveTexture texture(4);
  std::array<uint8_t, 256> folded;  // not monotone: dark and bright levels swap places
  // Dark levels take the even values and bright ones the odd, 127 going to 254 and 128 to 255. No
  // two share a value, so the rendering below can invert the table.
  for (int v = 0; v < 256; ++v) folded[v] = static_cast<uint8_t>(v < 128 ? 2 * v : 2 * (255 - v) + 1);
  std::array<uint8_t, 256> shifted;
  for (int v = 0; v < 256; ++v) shifted[v] = static_cast<uint8_t>(std::min(v + 12, 255));

  const Scene scenes[] = {
      {"level 0", {}, 1.3, -0.7, 1, 0},
      {"coarser levels, box sampled", {{7, 7}, {6, 6}, 2, 1, 30, 0.05}, 5.6, 4.3, 1, 0},
      {"steps that swing back and forth", {{11, 11}, {10, 10}, 0, 1, 100, 1e-6}, 0.4, 0.3, 1, 0},
      {"steps that swing back from the start", {{7, 7}, {6, 6}, 0, 1, 100, 1e-6}, 0.02, -0.01, 1, 0},
      {"a brightness offset", {{7, 7}, {6, 6}, 1, 1, 30, 0.05}, 2.2, -1.4, 1, 45},
      {"another scale", {{9, 9}, {4, 4}, 1, 0.7f, 30, 0.01}, -1.1, 2.3, 0.7, 0},
      {"a folded table", {{7, 7}, {6, 6}, 0, 1, 30, 0.05, folded.data()}, 0.8, 0.6, 1, 0},
      {"a shifting table", {{7, 7}, {6, 6}, 1, 1, 30, 0.05, shifted.data()}, 0.8, 0.6, 1, -12},
  };
  const Mat reference = generateMat<uint8_t>({160, 120}, [&](int x, int y) { return texture(x, y); });
  for (const Scene& scene : scenes) {
    SCOPED_TRACE(scene.what);
    const Size size{static_cast<int>(160 * scene.zoom), static_cast<int>(120 * scene.zoom)};
    const Mat current = generateMat<uint8_t>(size, [&](int x, int y) {
      const double value = texture(x / scene.zoom - scene.shiftX, y / scene.zoom - scene.shiftY) + scene.brightness;
      const int level = static_cast<int>(std::lround(std::clamp(value, 0.0, 255.0)));
      // Through the folded table, the current image shows the reference's levels.
      if (scene.settings.lut == folded.data()) return level % 2 == 0 ? level / 2 : 255 - (level - 1) / 2;
      return level;
    });
    std::vector<Point2f> origins, starts;
    // The grid starts 2 pixels from the edge so that points without room are compared too.
    for (float y = 2; y < 118; y += 5.3f) {
      for (float x = 2; x < 158; x += 6.1f) {
        origins.push_back({x, y});
        // The start knows the scale but not the shift, which is left for the tracker to find.
        starts.push_back({x * scene.settings.scale, y * scene.settings.scale});
      }
    }
    PyrLKTracker tracker;
    tracker.setWinSize(scene.settings.window);
    tracker.setMargin(scene.settings.margin);
    tracker.setMaxLevel(scene.settings.maxLevel);
    tracker.setScale(scene.settings.scale);
    tracker.setTermCriteria(
        {TermCriteria::kCount | TermCriteria::kAccuracy, scene.settings.maxCount, scene.settings.epsilon});
    tracker.setFlags(PointTracker::kUseInitialGuess);
    tracker.setIntensityLut(scene.settings.lut);
    std::vector<Point2f> points = starts;
    Mat status, minEig, err;
    tracker.calc(reference, current, static_cast<int>(points.size()), origins.data(), points.data(), status, minEig,
                 err);

    Transcription transcription(reference, current, scene.settings);
    int tracked = 0;
    for (size_t i = 0; i < origins.size(); ++i) {
      const Tracked expected = transcription.track(origins[i], starts[i]);
      ASSERT_EQ(points[i], expected.point) << origins[i].x << ", " << origins[i].y;
      ASSERT_EQ(*status.ptr(static_cast<int>(i)), expected.status) << i;
      ASSERT_EQ(*minEig.ptr<float>(static_cast<int>(i)), expected.minEig) << i;
      ASSERT_EQ(*err.ptr<float>(static_cast<int>(i)), expected.err) << i;
      tracked += expected.status != 0;
    }
    // Lost points agree easily, so more than 143 of the 572 must really be tracked for the
    // comparison to mean something.
    EXPECT_GT(tracked, static_cast<int>(origins.size()) / 4);
  }
}

}  // namespace
}  // namespace zelvorin::qel
