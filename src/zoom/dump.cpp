/*
 * Empties the dump folder, then saves one frame as raw images, a text file of parameters and the
 * calibration blobs kept in the handle. dumpFrame sets the order: images come first, and the names
 * made for them are then listed in the text. Each file goes through writeFile, whose failure
 * status makes dumpFrame stop, leaving the files written so far. The image names take their zooms
 * from handle.zoomFrame, so that must hold this frame's values before the dump starts.
 * frameCounter is the one piece of state shared between handles.
 */
#include "zoom/dump.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "runtime/function_ref.h"
#include "runtime/numeric.h"
#include "zoom/image_layout.h"

namespace zelvorin::zoom {
namespace {

// Indexed by pair, like caliBlobs. The parameter text quotes the same strings, so that it names
// the files that writeCaliBlob creates.
constexpr PerPair<const char*> kBlobNames = {"calibrationOuput_uw_w.bin", "calibrationOuput_uw_t.bin",
                                             "calibrationOuput_w_t.bin"};
// Stands in the text for a blob or an image that the frame does not have, so that its line keeps
// all its fields.
constexpr char kNoFile[] = "NULL";

// Numbers the dumped frames of all handles.
std::atomic<int32_t> frameCounter = 0;

Status writeFile(const DumpPath& path, const char* name, FunctionRef<void(std::FILE*)> writeContents) {
  if (access(path.folder(), R_OK | W_OK) != 0) return Status::kBadArgument;
  // Both sizes count a terminating zero; one of the two makes room for the slash.
  char fullName[sizeof(DumpPath) + sizeof(DumpFileName)];
  std::snprintf(fullName, sizeof(fullName), "%s/%s", path.folder(), name);
  std::FILE* file = std::fopen(fullName, "wb+");
  if (file == nullptr) return Status::kBadArgument;
  writeContents(file);
  const bool written = std::ferror(file) == 0;
  // The error flag has to be read before fclose, which ends the stream. fclose comes first in the
  // condition so that it runs even after a failed write, and its own result counts because
  // buffered bytes may reach the disk only then.
  return std::fclose(file) == 0 && written ? Status::kOk : Status::kBadArgument;
}

// The hour is that of UTC+8, but the date stays that of UTC.
std::tm timeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm time = {};
  gmtime_r(&now, &time);
  // Year and month become the numbers to print, so this is no longer a tm that mktime or strftime
  // would read correctly.
  time.tm_year += 1900;
  time.tm_mon += 1;
  // 20:30 UTC on the 5th becomes 04:30, still on the 5th.
  time.tm_hour = (time.tm_hour + 8) % 24;
  return time;
}

// Millionths, of a zoom that has lost its fraction first.
int32_t zoomInName(float zoom) { return saturate<int32_t>(int64_t{truncateTo(zoom)} * 1000000); }

// Camera 1 at zoom 2.7 under a request of 3.2 ends in "[1]2000000_V3000000" before the extension.
// Any format other than NV12 is labelled NV21.
DumpFileName imageName(const PlanarImage& image, int camera, float cameraZoom, float rawZoom, int32_t number,
                       const std::tm& time) {
  DumpFileName name;
  std::snprintf(name.data(), name.size(), "IMG_%d%02d%02d_%02d%02d%02d_%d_%dX%d_[%d]%d_V%d.%s", time.tm_year,
                time.tm_mon, time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec, number, image.width, image.height,
                camera, zoomInName(cameraZoom), zoomInName(rawZoom),
                image.format == ZQ_COLOR_FMT_NV12 ? "NV12" : "NV21");
  return name;
}

// The text shows every 32-bit word as a signed number.
int word(uint64_t value) { return static_cast<int32_t>(value); }

void printRectLine(std::FILE* file, const CallerRect& rect) {
  std::fprintf(file, "%d,%d,%d,%d\n", rect.left, rect.top, rect.right, rect.bottom);
}

void printConfiguration(std::FILE* file, const Handle& handle, const FrameParam& param) {
  std::fprintf(file, "%d\n", handle.referenceCamera);
  // Not the three fields of view, though it looks like it.
  std::fprintf(file, "%lf,%lf,%lf\n", handle.fov[kUltraWide], handle.fov[kTele], param.camera[kWide].param5);
  std::fprintf(file, "%lf\n", handle.minViewRatio);
  const PerPair<float>& ratios = handle.mappedFovRatios;
  std::fprintf(file, "%lf,%lf,%lf\n", ratios[0], ratios[1], ratios[2]);
  std::fprintf(file, "%d,%d,%d\n", word(handle.cameraIds[0]), word(handle.cameraIds[1]), word(handle.cameraIds[2]));
  for (int pair = 0; pair < kPairCount; ++pair) {
    std::fprintf(file, "%s,%d%c", handle.hasCalibration(pair) ? kBlobNames[pair] : kNoFile,
                 handle.caliBlobs[pair].count(), pair + 1 < kPairCount ? ',' : '\n');
  }
  for (const ImageSizeInfo& size : handle.sizes) {
    std::fprintf(file, "%d,%d,%d,%d\n", word(size.activeWidth), word(size.activeHeight), word(size.imageWidth),
                 word(size.imageHeight));
  }
}

void printFrameParams(std::FILE* file, const FrameParam& param) {
  using Long = long long;
  for (int index = 0; index < kCameraCount; ++index) {
    const CameraFrameInfo& camera = param.camera[index];
    // The text ends in a comma because printRectLine completes the line with the crop. param9 is
    // split into its low and high 32 bits, low first: 0x100000002 prints as 2,1.
    std::fprintf(file, "%d,%lld,%lld,%lld,%lld,%lf,%d,%d,%d,%d,", word(camera.param0), Long{camera.param1},
                 Long{camera.param2}, Long{camera.param3}, Long{camera.param4}, camera.param5, word(camera.param7),
                 word(camera.param8), word(camera.param9), word(camera.param9 >> 32));
    printRectLine(file, param.cropRect[index]);
  }
  std::fprintf(file, "%d\n", word(param.orientation));
  for (const CameraFrameInfo& camera : param.camera) {
    const int32_t count = faceCountOf(camera);
    std::fprintf(file, "%d,", count);
    // Only the first face is written. faceCountOf gives at most 0 when the pointer is null, so a
    // count of 1 or more means that faces can be read.
    printRectLine(file, count >= 1 ? camera.faces[0] : CallerRect{});
  }
}

void printImages(std::FILE* file, const fusion::CameraImages& images, const PerCamera<DumpFileName>& names) {
  for (int camera = 0; camera < kCameraCount; ++camera) {
    const bool present = images[camera] != nullptr;
    const PlanarImage image = present ? *images[camera] : PlanarImage{};
    std::fprintf(file, "%s,%d,%d,%d,%d\n", present ? names[camera].data() : kNoFile, image.pitch[0], image.pitch[1],
                 image.pitch[2], image.pitch[3]);
  }
}

}  // namespace

DumpPath::DumpPath(const Handle& handle) {
  std::snprintf(folder_.data(), folder_.size(), "%s/mvndump", handle.dumpFolder.data());
}

void runSimulationDump(const Handle& handle, const DumpedFrame& frame) {
  (void)dumpFrame(DumpPath(handle), handle, frame);
}

Status dumpFrame(const DumpPath& path, const Handle& handle, const DumpedFrame& frame) {
  // Has to come before the clearing: with an empty folder name the path would be "/mvndump" at the
  // file system root, and the files there would be removed.
  if (handle.dumpFolder[0] == '\0') return Status::kBadArgument;
  clearDumpFolder(path);

  // Taken once, so that the images and the text of a frame carry the same stamp.
  const std::tm time = timeStamp();
  const int32_t number = frameCounter;
  PerCamera<DumpFileName> names = {};
  for (int camera = 0; camera < kCameraCount; ++camera) {
    const PlanarImage* image = frame.images[camera];
    if (image == nullptr) continue;
    names[camera] = imageName(*image, camera, handle.zoomFrame.camZoom[camera], frame.rawZoom, number, time);
    RETURN_IF_FAILED(writeRawImage(path, *image, names[camera].data()));
  }
  // Advances only after all images are written; a dump that fails on an image leaves its number
  // for the next one.
  ++frameCounter;

  RETURN_IF_FAILED(writeParamText(path, handle, frame, names, time));
  return writeCaliBlob(path, handle);
}

bool clearDumpFolder(const DumpPath& path) {
  DIR* folder = opendir(path.folder());
  if (folder == nullptr) return false;
  while (const dirent* entry = readdir(folder)) {
    struct stat info;
    // Without AT_SYMLINK_NOFOLLOW a link to a regular file would pass as one and be removed.
    // Directories, "." and ".." among them, fail the S_ISREG test. A file that cannot be examined
    // or removed is passed over, and the result is still true.
    if (fstatat(dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
      unlinkat(dirfd(folder), entry->d_name, 0);
    }
  }
  closedir(folder);
  return true;
}

Status writeRawImage(const DumpPath& path, const PlanarImage& image, const char* name) {
  return writeFile(path, name, [&](std::FILE* file) {
    const auto height = static_cast<size_t>(image.height);
    std::fwrite(image.plane[0], 1, image.pitch[0] * height, file);
    if (!hasChromaPlane(image)) return;

    // An odd height leaves half a chroma row in the file that the image does not have.
    const auto pitch = static_cast<size_t>(image.pitch[1]);
    std::fwrite(image.plane[1], 1, pitch * (height / 2), file);
    // Zeros bring the chroma up to pitch * height / 2 bytes. For pitch 1920 and height 1081, 540
    // rows give 1036800 bytes of the 1037760, so 960 zeros follow; an even height adds none.
    for (size_t filled = pitch * (height / 2); filled < pitch * height / 2; ++filled) std::fputc(0, file);
  });
}

Status writeParamText(const DumpPath& path, const Handle& handle, const DumpedFrame& frame,
                      const PerCamera<DumpFileName>& imageNames, const std::tm& time) {
  DumpFileName name;
  std::snprintf(name.data(), name.size(), "data_%02d%02d%02d_%02d%02d%02d.txt", time.tm_year, time.tm_mon, time.tm_mday,
                time.tm_hour, time.tm_min, time.tm_sec);
  return writeFile(path, name.data(), [&](std::FILE* file) {
    printConfiguration(file, handle, frame.param);
    // The requested view comes first, then the current crop of each camera.
    for (const CallerRect& rect : frame.rects) printRectLine(file, rect);
    printFrameParams(file, frame.param);
    printImages(file, frame.images, imageNames);
  });
}

Status writeCaliBlob(const DumpPath& path, const Handle& handle) {
  for (int pair = 0; pair < kPairCount; ++pair) {
    // A pair without calibration gets no file; the text shows kNoFile in its place.
    if (!handle.hasCalibration(pair)) continue;
    const Buffer<uint8_t>& blob = handle.caliBlobs[pair];
    RETURN_IF_FAILED(
        writeFile(path, kBlobNames[pair], [&](std::FILE* file) { std::fwrite(blob.data(), 1, blob.size(), file); }));
  }
  return Status::kOk;
}

}  // namespace zelvorin::zoom
