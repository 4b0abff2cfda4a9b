// The engine's entry for a sequence of frames.
#pragma once

#include "facemask/engine.h"

namespace zelvorin::facemask {

// Like FaceMaskEngine_ProcessFaces, but steady over time. It works at a width of 360 pixels, recognises the faces of
// the last call by their position, starts from their masks and colours, keeps a face's old mask until the new one
// clearly differs, and blends the result with the last.
//
// There are at most 20 faces, and each has a landmark list, which may be empty. The first face that fails ends the
// call. A list without faces makes the engine forget them all. From the first call whose mask has no data on, every
// call points the mask at a new buffer of the engine, which lasts until the engine allocates the next.
MaskStatus FaceMaskEngine_ProcessBatch(FaceMaskEngine* engine, const FaceMaskImage* image, const MaskFaceList* faces,
                                       MaskBuffer* mask);

}  // namespace zelvorin::facemask
