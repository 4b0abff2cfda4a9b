/*
 * Averages a rectangle around each pixel, cut at the image borders, with one accumulator per
 * sample of a row. Going down the image, rows that enter the window add their prefix sums to the
 * accumulators and rows that leave subtract them. Each output sample is then the difference of two
 * accumulators times a reciprocal from a table built beforehand for the possible cut sizes. When
 * the output is the source, a ring of saved rows supplies those that leave.
 */
#include "enhance/filters/running_box.h"

#include <algorithm>

namespace zelvorin::enhance {
namespace {

// A window sum times its rounded-down reciprocal is at most 255 * 2^23, which fits uint32_t.
constexpr int kReciprocalBits = 23;

// The window along one axis, cut at both ends of it.
struct AxisWindow {
  // A reach beyond the axis changes no window, so capping it loses nothing. It keeps position +
  // after from overflowing and bounds the ring by the image height.
  AxisWindow(int reachBefore, int reachAfter, int axisLength)
      : before(std::min(reachBefore, axisLength)), after(std::min(reachAfter, axisLength)), length(axisLength) {}

  int first(int position) const { return std::max(position - before, 0); }
  int last(int position) const { return std::min(position + after, length - 1); }
  int lengthAt(int position) const { return last(position) - first(position) + 1; }

  int before, after, length;
};

struct LengthRange {
  int shortest;
  int count;
};

// The window is shortest at one of the two ends, as it is cut there most. Reaches of 1 before and
// 2 after on an axis of 10 give lengths 3 and 2 at the ends and at most 4 between, hence {2, 3}.
LengthRange windowLengthRange(const AxisWindow& window) {
  const int shortest = std::min(window.lengthAt(0), window.lengthAt(window.length - 1));
  const int longest = std::min(window.before + window.after + 1, window.length);
  return {shortest, longest - shortest + 1};
}

// The reciprocal of every area that the cut rectangle takes, so that no sample needs a division.
class Reciprocals {
 public:
  struct Row {
    const uint32_t* entries;
    int shortest;
    uint32_t operator[](int width) const { return entries[width - shortest]; }
  };

  Reciprocals(MemHandle mem, const AxisWindow& across, const AxisWindow& down)
      : table_(mem), widths_(windowLengthRange(across)), heights_(windowLengthRange(down)) {}

  // Must succeed before forHeight is used.
  Status build() {
    RETURN_IF_FAILED(table_.allocate(widths_.count, heights_.count));
    for (int y = 0; y < heights_.count; ++y) {
      for (int x = 0; x < widths_.count; ++x) {
        // Both lengths are at least 1, so the area is never 0. A 3 x 3 window gets 8388608 / 9 =
        // 932067, and nine samples of 100 then average to 99.
        const int64_t area = int64_t{widths_.shortest + x} * (heights_.shortest + y);
        table_.row(y)[x] = static_cast<uint32_t>((1 << kReciprocalBits) / area);
      }
    }
    return Status::kOk;
  }

  Row forHeight(int height) const { return {table_.row(height - heights_.shortest), widths_.shortest}; }

 private:
  PlaneBuffer<uint32_t> table_;
  LengthRange widths_, heights_;
};

// The accumulators hold, over the rows in the window, each row's prefix sums. They wrap; their differences are exact.
template <int kChannels>
void runningSumRow(const uint8_t* row, int pixels, uint32_t* accumulators, bool add) {
  uint32_t prefix[kChannels] = {};
  for (int x = 0; x < pixels; ++x) {
    for (uint32_t& total : prefix) {
      total += *row++;
      *accumulators++ += add ? total : 0 - total;
    }
  }
}

template <int kChannels>
void boxOutputRow(const uint32_t* accumulators, uint8_t* out, const AxisWindow& window, Reciprocals::Row reciprocals) {
  for (int x = 0; x < window.length; ++x) {
    const int last = window.last(x) * kChannels;
    // Negative when the window starts at pixel 0, where there is nothing to subtract. With three
    // channels and a window over pixels 1 to 3, entries 0 to 2 are subtracted from entries 9 to
    // 11.
    const int beforeFirst = (window.first(x) - 1) * kChannels;
    for (int channel = 0; channel < kChannels; ++channel) {
      const uint32_t sum = accumulators[last + channel] - (beforeFirst < 0 ? 0 : accumulators[beforeFirst + channel]);
      *out++ = static_cast<uint8_t>((sum * reciprocals[window.lengthAt(x)]) >> kReciprocalBits);
    }
  }
}

constexpr auto runningSumRowGray = runningSumRow<1>;
constexpr auto runningSumRowBgr = runningSumRow<3>;
constexpr auto boxOutputRowGray = boxOutputRow<1>;
constexpr auto boxOutputRowBgr = boxOutputRow<3>;

}  // namespace

Status boxFilterRunningSums(MemHandle mem, Plane<const uint8_t> source, uint32_t format, Plane<uint8_t> out,
                            const BoxReach& reach) {
  const bool colour = format == ZQ_COLOR_FMT_BGR24;
  const int pixels = colour ? source.width / 3 : source.width;
  if (source.data == nullptr || out.data == nullptr || pixels < 1 || source.height < 1 ||
      std::min({reach.left, reach.top, reach.right, reach.bottom}) < 0 || std::max(reach.left, reach.right) == 0 ||
      std::max(reach.top, reach.bottom) == 0) {
    return Status::kBadArgument;
  }
  const auto sumRow = colour ? runningSumRowBgr : runningSumRowGray;
  const auto outputRow = colour ? boxOutputRowBgr : boxOutputRowGray;
  const AxisWindow across(reach.left, reach.right, pixels);
  const AxisWindow down(reach.top, reach.bottom, source.height);

  // In place, rows are overwritten before they leave the window, so a ring keeps them.
  const int ringRows = source.data == out.data ? down.before + 1 : 0;
  Buffer<uint32_t> accumulators(mem);
  PlaneBuffer<uint8_t> ring(mem);
  Reciprocals reciprocals(mem, across, down);
  // Everything that can fail comes before the first output row, which is how a failure leaves
  // `out` untouched.
  RETURN_IF_FAILED(accumulators.assign(source.width, 0));
  RETURN_IF_FAILED(ring.allocate(source.width, ringRows));
  RETURN_IF_FAILED(reciprocals.build());

  int entering = 0;
  for (int y = 0; y < source.height; ++y) {
    // The first pass takes rows 0 to down.last(0), later ones at most one row. None lies above y,
    // so even in place they are still unwritten.
    for (; entering <= down.last(y); ++entering) sumRow(source.row(entering), pixels, accumulators.data(), true);
    // The start of the window moves by at most one row per step, so each row that leaves does so
    // once. Nothing leaves while the window still touches row 0.
    if (const int leaving = down.first(y) - 1; leaving >= 0) {
      sumRow(ringRows > 0 ? ring.row(leaving % ringRows) : source.row(leaving), pixels, accumulators.data(), false);
    }
    // This must follow the subtraction and precede the output. With a reach of 2 upwards the ring
    // has 3 rows: at y = 5, row 2 leaves from slot 2, the slot that row 5 then takes.
    if (ringRows > 0) std::copy_n(source.row(y), source.width, ring.row(y % ringRows));
    outputRow(accumulators.data(), out.row(y), across, reciprocals.forHeight(down.lengthAt(y)));
  }
  return Status::kOk;
}

}  // namespace zelvorin::enhance
