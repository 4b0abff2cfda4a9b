// Writes a frame's inputs to a folder, so that it can be replayed offline. The tools that read these files fix their
// names and layout, down to the spelling. A file that cannot be written gives kBadArgument and ends the dump.
#pragma once

#include <array>
#include <ctime>

#include "fusion/frame_front.h"
#include "zoom/handle.h"

namespace zelvorin::zoom {

// The arguments of one MVN_ZLVRN_Process.
struct DumpedFrame {
  const fusion::CameraImages& images;
  FrameRects rects;
  const FrameParam& param;
  float rawZoom;  // of the request, on the reference camera
};

// The folder that the files go into: "mvndump" below the one that the caller named. It must exist.
class DumpPath {
 public:
  explicit DumpPath(const Handle& handle);
  const char* folder() const { return folder_.data(); }

 private:
  std::array<char, kMaxDumpFolderLength + sizeof("/mvndump")> folder_;
};

using DumpFileName = std::array<char, 128>;

// A failure is not reported: the frame goes on either way.
void runSimulationDump(const Handle& handle, const DumpedFrame& frame);

// Replaces the folder's files by those of this frame.
Status dumpFrame(const DumpPath& path, const Handle& handle, const DumpedFrame& frame);

// Removes the regular files and nothing else. False when the folder cannot be opened.
bool clearDumpFolder(const DumpPath& path);

// Planes 0 and 1 with their row padding, and no header.
Status writeRawImage(const DumpPath& path, const PlanarImage& image, const char* name);

Status writeParamText(const DumpPath& path, const Handle& handle, const DumpedFrame& frame,
                      const PerCamera<DumpFileName>& imageNames, const std::tm& time);

Status writeCaliBlob(const DumpPath& path, const Handle& handle);

}  // namespace zelvorin::zoom
