/* libzelvorin_fuse: zoom arithmetic and two-camera fusion for a phone with three rear cameras.
 *
 * Calling order
 *   MVN_ZLVRN_Init, then MVN_ZLVRN_SetImageSize, then any of the other setters.
 *   For each frame: MVN_ZLVRN_GetZoomVal, MVN_ZLVRN_GetInputCropROI, MVN_ZLVRN_Process, MVN_ZLVRN_GetMetaData.
 *   At the end MVN_ZLVRN_Uninit.
 *
 * Cameras and pairs
 *   Arrays of cameras are ordered ultra-wide, wide, tele. Arrays of pairs are ordered ultra-wide/wide,
 *   ultra-wide/tele, wide/tele.
 *
 * Units
 *   A zoom is the size of the whole divided by the size of the part shown: zoom 2 shows half the width. "Active
 *   pixels" are those of a sensor's active array, "image pixels" those of the images that a camera delivers. Each
 *   rectangle says whether its right and bottom are inclusive (the last column and row) or exclusive (just outside).
 *
 * Lifetimes
 *   The library copies whatever it keeps. A pointer that it hands back points into the handle, and is valid until
 *   the next call of the same function or MVN_ZLVRN_Uninit.
 *
 * Threads
 *   No function takes a lock: one handle serves one thread at a time. Different handles, and the functions that take
 *   none, may be used at once.
 *
 * Statuses
 *   Unless it says otherwise, a function answers ZLVRN_BAD_ARGUMENT to a null pointer and writes nothing on failure.
 */
#ifndef ZELVORIN_FUSE_H
#define ZELVORIN_FUSE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZLVRN_API __attribute__((visibility("default")))

/* ---- Constants ---- */

enum { ZLVRN_OK = 0, ZLVRN_NOTHING_TO_DO = 1, ZLVRN_BAD_ARGUMENT = 2, ZLVRN_UNSUPPORTED = 3, ZLVRN_OUT_OF_MEMORY = 4 };

enum { ZLVRN_CAMERA_ULTRA_WIDE = 0, ZLVRN_CAMERA_WIDE = 1, ZLVRN_CAMERA_TELE = 2, ZLVRN_CAMERA_NONE = 3 };

/* 8-bit YUV 4:2:0: a luma plane, then a plane of half the height with U,V (NV12) or V,U (NV21) pairs. */
enum { ZLVRN_FORMAT_NV12 = 2049, ZLVRN_FORMAT_NV21 = 2050 };

/* The modes that MVN_ZLVRN_GetZoomVal accepts. */
enum {
  ZLVRN_ZOOM_MODE_PER_CAMERA = 3, /* each camera crops as close to the request as it can */
  ZLVRN_ZOOM_MODE_FIRST_ENTRY = 7 /* each camera stays at the first entry of its zoom list */
};

/* A bit of FrameParam.orientation: draw a camera letter on fused frames, as a debugging aid. */
enum { ZLVRN_DRAW_CAMERA_LETTER = 0x800 };

/* Values of FusionMetaData.status. */
enum { ZLVRN_ALIGNMENT_FAILED = 3, ZLVRN_RECTIFICATION_FAILED = 5 };

/* Values of FusionMetaData.outcome: whether the output of the frame is fused, and if not, why not. MVN_ZLVRN_Process
 * says after which answers it may be read, and when the output is its fallback, a copy of in[1]. Values 3 and 5 mean
 * what they mean in `status`, but a frame that sets `status` may read otherwise here: ZLVRN_FRAME_OUT_OF_MEMORY, or
 * ZLVRN_FRAME_ONE_CAMERA for a pair without calibration. */
enum {
  ZLVRN_FRAME_FUSED = 0,
  /* Not meant to be fused: the zoom is outside the band or not finite, the output has another size or format than the
   * wider image, the pair has no calibration, a calibration has no focal lengths, the sizes are not given, fewer than
   * two cameras see a whole degree, or the wide image is missing; on a handle where only two cameras see a whole
   * degree, also any image of the pair missing. The output is one camera's picture, the fallback, or nothing, as
   * MVN_ZLVRN_Process says. */
  ZLVRN_FRAME_ONE_CAMERA = 1,
  /* The dense flow, or the warp of the narrower image onto the wider one; also an overlap that the dense flow leaves
   * empty. */
  ZLVRN_FRAME_WARP_FAILED = 2,
  /* The tracks, or the motion fitted to them; also an overlap that the tracks leave empty, and a pair of ratio 1 or
   * less. */
  ZLVRN_FRAME_ALIGNMENT_FAILED = 3,
  /* Memory ran out at any step of a fusion, or in making one camera's picture; except where a pair without calibration
   * was to be fused, which stays ZLVRN_FRAME_ONE_CAMERA. Where it runs out only for work that a fused frame can do
   * without (its sharpening, the polish of its disparities, the special treatment of faces), the frame is fused without
   * it. */
  ZLVRN_FRAME_OUT_OF_MEMORY = 4,
  ZLVRN_FRAME_RECTIFICATION_FAILED = 5, /* among others, a wider camera that lags the zoom, or no window */
  /* The comparison, the masks or the seam. Also, in a scene with depth or motion (not in a flat one), a brightness
   * offset of 80 levels or more between the images, averaged without sign over the cells of the overlap, each cell's
   * offset first held within 50 levels of the whole overlap's. */
  ZLVRN_FRAME_MASK_FAILED = 6,
  /* An empty mask or cell grid; a blend that runs out of memory reads as ZLVRN_FRAME_OUT_OF_MEMORY. */
  ZLVRN_FRAME_BLEND_FAILED = 7
};

/* ---- Records ---- */

typedef struct ZoomFusionHandle ZoomFusionHandle;

typedef struct ImageRect {
  int32_t left, top, right, bottom;
} ImageRect;

/* In image pixels, corners inclusive. */
typedef ImageRect FaceRect;

/* Describes pixels that the caller owns. */
typedef struct PlanarImage {
  uint32_t format; /* ZLVRN_FORMAT_NV12 or ZLVRN_FORMAT_NV21 */
  int32_t width, height;
  uint8_t* plane[4]; /* luma, chroma; each holds pitch bytes for every one of its rows */
  int32_t pitch[4];  /* bytes from one row of a plane to the next */
} PlanarImage;

/* The factory calibration of one camera pair: 760 bytes. A null pointer or a size below 1 means "none". */
typedef struct CaliBlob {
  const void* data;
  int32_t size;
} CaliBlob;

typedef struct InitParam {
  /* The camera in whose active pixels requested views are measured. Outside 0 to 2, every function that takes such a
   * view answers ZLVRN_BAD_ARGUMENT. */
  int32_t referenceCamera;
  /* Degrees, above 0 and not increasing; the fractions are dropped. They give the zoom ratio of a pair only when it
   * has no calibration. */
  float fovUltraWide, fovWide, fovTele;
  uint32_t cameraIdUltraWide, cameraIdWide, cameraIdTele; /* the caller's own numbers */
  /* At least one pair needs a calibration, and a pair without one is never fused. */
  const void* caliBlobUwW;
  int32_t caliBlobUwWSize;
  const void* caliBlobUwT;
  int32_t caliBlobUwTSize;
  const void* caliBlobWT;
  int32_t caliBlobWTSize;
  uint64_t engineParam[2]; /* stored, without effect */
} InitParam;

typedef struct ImageSizeInfo {
  uint32_t activeWidth, activeHeight; /* the sensor's active array */
  uint32_t imageWidth, imageHeight;   /* the images that the camera delivers */
} ImageSizeInfo;

/* The crops that one sensor supports, widest first: active pixels, corners inclusive. */
typedef struct ZoomList {
  int32_t count;
  const ImageRect* rects;
} ZoomList;

/* What one camera reports with a frame. The numbered parameters have no effect on the picture: they are the caller's
 * own, and come back in the metadata and the dump. */
typedef struct CameraFrameInfo {
  uint32_t param0;
  int64_t param1, param2, param3, param4;
  float param5;
  uint32_t param6, param7, param8;
  uint64_t param9;
  int32_t faceCount; /* the first 20 are used */
  const FaceRect* faces;
  uint8_t reserved[16];
} CameraFrameInfo;

typedef struct FrameParam {
  CameraFrameInfo camera[3];
  uint32_t orientation; /* the device's orientation, 1 to 4, and optionally ZLVRN_DRAW_CAMERA_LETTER */
  /* The window that each camera read out, in image pixels, corners inclusive. Only its centre matters, so a window of
   * MVN_ZLVRN_GetInputCropROI serves as it is. The centre places the calibrated principal point: a frame whose wider
   * camera has no window here does not fuse. */
  ImageRect cropRect[3];
} FrameParam;

/* What the engine made of the last frame. An array of two holds the pair's wider camera, then its narrower one. */
typedef struct FusionMetaData {
  uint32_t param1And2[2][2]; /* the low 32 bits of each */
  uint32_t param3And4[2][2];
  uint32_t param0[2];
  float param5[2];
  uint32_t param6[2];
  uint32_t orientation;
  struct {
    uint32_t param8, param7;
    uint8_t param9[8]; /* a uint64_t that is not aligned */
  } param7To9[2];
  struct {
    int32_t count;     /* at most 20 */
    FaceRect rects[4]; /* those beyond the count are left over from earlier frames */
  } faces[2];
  ImageRect cropRect;  /* the wider camera's */
  float ratio;         /* how many times wider the wider camera sees */
  float zoom;          /* the frame's, measured on the wider camera */
  float zoomFallback;  /* the same value */
  float cameraZoom[2]; /* the zoom that each camera delivered */
  int64_t engineVersion[4];
  /* 0, or the last alignment or rectification failure since MVN_ZLVRN_Init: it is never cleared, so it does not tell
   * whether this frame was fused. */
  int32_t status;
  /* Of the last frame that was fused, and so not changed by any other: 1000 times the highest blend weight (0 to 255),
   * plus the percentage of the overlap that took detail from the narrower camera. */
  int32_t maskCoverage;
  /* Written by every call of MVN_ZLVRN_Process but the two kinds that it says write nothing: ZLVRN_FRAME_FUSED exactly
   * when the output is a fused frame, otherwise why it is not. */
  int32_t outcome;
  int32_t pairIndex; /* 0 ultra-wide/wide, 1 wide/tele */
} FusionMetaData;

typedef struct VersionInfo {
  int64_t codebase, major, minor, build;
  const char* version;
  const char* buildDate;
  const char* notice;
} VersionInfo;

/* ---- Life cycle ---- */

/* Creates a handle. On failure *handle is null: ZLVRN_BAD_ARGUMENT for bad fields of view, no calibration or one that
 * cannot be unpacked, or ZLVRN_OUT_OF_MEMORY. A null `param` releases *handle, which must then be null or a handle. */
ZLVRN_API int32_t MVN_ZLVRN_Init(ZoomFusionHandle** handle, const InitParam* param);

/* Releases *handle and sets it to null. Always ZLVRN_OK, also when there is nothing to release. */
ZLVRN_API int32_t MVN_ZLVRN_Uninit(ZoomFusionHandle** handle);

/* ---- Configuration ---- */

/* Gives the cameras' sizes and the zoom mode, and computes the zoom ratio of each pair. Everything about zooms rests
 * on it. It may be repeated, and then undoes MVN_ZLVRN_SetMappedFOVRatio. */
ZLVRN_API int32_t MVN_ZLVRN_SetImageSize(ZoomFusionHandle* handle, const ImageSizeInfo sizes[3], uint32_t mode);

/* Installs the crops to which MVN_ZLVRN_GetZoomVal snaps; a camera with an empty list can crop freely. With fewer than
 * two entries in all the result is ZLVRN_NOTHING_TO_DO, though the lists are installed. Zooms snap downward, and a
 * camera that lags the request by 0.02 is not fused, so keep the steps finer than that. */
ZLVRN_API int32_t MVN_ZLVRN_SetZoomList(ZoomFusionHandle* handle, const ZoomList lists[3]);

/* Generates, but does not install, centred crops from zoom 1 to maxZoom in the given steps. Unless `lists` is null,
 * *lists points to three lists for MVN_ZLVRN_SetZoomList. ZLVRN_NOTHING_TO_DO when fewer than two cameras get one. */
ZLVRN_API int32_t MVN_ZLVRN_SetZoomListByPrecision(ZoomFusionHandle* handle, const float step[3],
                                                   const float maxZoom[3], ZoomList** lists);

/* Names the requested zoom, below 1, that shall show the ultra-wide camera's whole view; requests between it and 1 are
 * spread linearly. 1 or more, or 0.001 or less, turns this off; 0.0001 or less is ZLVRN_BAD_ARGUMENT. */
ZLVRN_API int32_t MVN_ZLVRN_SetMinViewRatio(ZoomFusionHandle* handle, float ratio);

/* Gives the zoom ratio of each pair as the user shall see it, say a round 2 for a real 1.87. Requested zooms are then
 * stretched so that the cameras change at these ratios. An entry below 0.001 means the real ratio. */
ZLVRN_API int32_t MVN_ZLVRN_SetMappedFOVRatio(ZoomFusionHandle* handle, const float ratios[3]);

/* While `flag` is not 0, MVN_ZLVRN_Process writes its images, parameters and calibrations to the existing folder
 * "<folder>/mvndump", after DELETING every regular file there. The first 255 characters of `folder` are used. */
ZLVRN_API int32_t MVN_ZLVRN_SetSimulationDump(ZoomFusionHandle* handle, uint64_t flag, const char* folder);

/* ---- Zoom queries ---- */

/* For a requested view (the reference camera's active pixels, corners inclusive) points crops[c] to the centred crop
 * of camera c, snapped to its zoom list (its active pixels, corners inclusive). The request's zoom is taken as
 * measured on the ultra-wide camera, whichever the reference camera is. ZLVRN_UNSUPPORTED for an unknown zoom mode. */
ZLVRN_API int32_t MVN_ZLVRN_GetZoomVal(ZoomFusionHandle* handle, ImageRect request, ImageRect* crops[3]);

/* Gives the window to read out of each camera. rects[0] is the requested view and rects[1 + c] the current crop of
 * camera c, all zero for a camera that is off (active pixels, corners inclusive). windows[c] points to the window in
 * image pixels, right and bottom EXCLUSIVE, and zooms[c] to its zoom; both are zero for a camera that is off. The
 * window of `camera` is moved by -shiftX and -shiftY. `reserved` is not read. ZLVRN_UNSUPPORTED when the ratios up to
 * the reference camera are missing, or fewer than two cameras see a whole degree. */
ZLVRN_API int32_t MVN_ZLVRN_GetInputCropROI(ZoomFusionHandle* handle, const ImageRect rects[4], const void* reserved,
                                            int32_t camera, int32_t shiftX, int32_t shiftY, ImageRect* windows[3],
                                            float* zooms[3]);

/* Converts a shift, in place, from a camera's active pixels to its image pixels. The divisor is the whole-number part
 * of the ratio between the two sizes. ZLVRN_BAD_ARGUMENT when a size is 0. */
ZLVRN_API int32_t MVN_ZLVRN_ConvertImageShiftFromActiveRangeToFectchWin(ZoomFusionHandle* handle, uint32_t camera,
                                                                        int32_t* dx, int32_t* dy);

/* Moves *rects[camera] from the camera's whole image into a centred part of it that is width x height pixels. */
ZLVRN_API int32_t MVN_ZLVRN_ConvertCropROIForDC(ZoomFusionHandle* handle, ImageRect* const rects[3], int32_t camera,
                                                int32_t width, int32_t height, ImageRect* out);

/* ---- Frames ---- */

/* Makes one output frame.
 *
 * in[c] is the image of camera c, which shows the crop rects[1 + c]; it is null, or has a null plane 0, for a camera
 * that is off. rects[0] is the requested view. Rectangles are in active pixels, corners inclusive, and all zero for a
 * camera that is off. At least two cameras must have an image, and two a rectangle. No input is written, and none may
 * overlap `out`.
 *
 * The pair: on a handle with three cameras, wide/tele when there is a tele image, else ultra-wide/wide; either needs
 * the wide image. On a handle where only two cameras see a whole degree, always ultra-wide/wide, and when one of its
 * images is missing the frame is the other camera's. Where fewer than two do, no frame has a picture of its own.
 *
 * With Z the zoom measured on the pair's wider camera and r the pair's ratio, a frame whose `out` has the wider
 * image's size and format is fused for 0.5 <= Z < 1 and for k * r <= Z < r, where k is 0.7, or 0.4 when r is 3 or
 * more. Such a frame is tried even where it cannot succeed: where the wider camera does not deliver Z to within 0.02,
 * has no window in FrameParam.cropRect, or r is 1 or less, the fusion fails and the frame gets the fallback below.
 * Other frames with a finite zoom are one camera's picture: of the wider below r, of the narrower from r on, where
 * `out` has that camera's format. An `out` of its width gets its digital zoom, stretched to the height of `out`;
 * where the heights differ, only if the camera's own zoom falls 0.05 or more short of Z. An `out` of another width
 * gets the camera's whole image, scaled. Until MVN_ZLVRN_SetImageSize every zoom is 0, and that of wide and tele not
 * finite.
 *
 * The fallback: where the frame's own picture cannot be made, in[1] is copied to `out` if it has the size and format
 * of `out`, and the answer is ZLVRN_OK; otherwise it is ZLVRN_BAD_ARGUMENT. The copy gives `out` the pitches of in[1]
 * where its own are no smaller, so read them back after the call.
 *
 * ZLVRN_OK: `out` holds a picture, and FusionMetaData.outcome says which.
 *
 * ZLVRN_BAD_ARGUMENT: `out` holds no picture. Refused before the frame is tried, with nothing written: too few images
 * or rectangles, a request that is all zero, a malformed image or `out` (a width or height below 1, a plane that its
 * format needs left null, or a pitch shorter than a row), a referenceCamera outside 0 to 2. Otherwise the fallback
 * found no in[1] that fits: the outcome says why, and `out` is unwritten unless a failed fusion of ultra-wide and wide
 * wrote part of it.
 *
 * ZLVRN_UNSUPPORTED: before MVN_ZLVRN_SetImageSize, with nothing written, where the reference camera is the wide or
 * the tele and at least two cameras see a whole degree. Otherwise a calibration has no focal lengths: the outcome is
 * ZLVRN_FRAME_ONE_CAMERA, and in[1] is copied to `out` where it has its size and format.
 *
 * So the outcome is this frame's after every answer but the two kinds that write nothing. The rest of the metadata is
 * this frame's after ZLVRN_OK, except that with fewer than two cameras that see a whole degree only the outcome is
 * written, and with a zoom that is not finite only the outcome and pairIndex. ZLVRN_UNSUPPORTED writes at most the
 * outcome.
 *
 * For the length of the call the calling thread is pinned to processors 4 to 7, where they exist. */
ZLVRN_API int32_t MVN_ZLVRN_Process(ZoomFusionHandle* handle, PlanarImage* const in[3], const ImageRect rects[4],
                                    const FrameParam* param, PlanarImage* out);

/* Points *data to the handle's FusionMetaData and sets *size to its 312 bytes. The record is all zero before the first
 * frame, so that its outcome reads ZLVRN_FRAME_FUSED; MVN_ZLVRN_Process says which of its answers write which
 * fields. */
ZLVRN_API int32_t MVN_ZLVRN_GetMetaData(ZoomFusionHandle* handle, void** data, uint32_t* size);

/* ---- Information ---- */

/* The id of camera `index`; 0xFFFFFFFF for a null handle or an index outside 0 to 2. */
ZLVRN_API uint32_t MVN_ZLVRN_GetCamraID(ZoomFusionHandle* handle, int32_t index);

/* The index of the last camera that has this id; ZLVRN_CAMERA_NONE for a null handle, a negative or an unknown id. */
ZLVRN_API int32_t MVN_ZLVRN_GetCameraType(ZoomFusionHandle* handle, int32_t cameraId);

/* Gives the image sizes at which each pair p was calibrated: sizes[2 * p] of its narrower camera, sizes[2 * p + 1] of
 * its wider one, each with the width in the low 32 bits and the height in the high ones; 0 for a pair without a blob.
 * ZLVRN_NOTHING_TO_DO without any blob, ZLVRN_UNSUPPORTED for one of the wrong size. */
ZLVRN_API int32_t MVN_ZLVRN_GetCaliInfo(const CaliBlob blobs[3], uint64_t sizes[6]);

/* A constant record that lives as long as the library. */
ZLVRN_API const VersionInfo* MVN_ZLVRN_GetVersion(void);

/* Always 128. */
ZLVRN_API int32_t MVN_ZLVRN_GetVersionStatus(void);

/* ---- Entry points without effect ---- */

/* Always 0. */
ZLVRN_API int32_t MVN_ZLVRN_GetDebugInfo(void);
ZLVRN_API int32_t MVN_ZLVN_SetDump(void);

/* There is no distortion correction: these read no argument and answer ZLVRN_UNSUPPORTED. */
ZLVRN_API int32_t MVN_ZLVRN_SetDCCaliData(ZoomFusionHandle* handle, ...);
ZLVRN_API int32_t MVN_ZLVRN_SetDCCaliMapInfo(ZoomFusionHandle* handle, ...);
ZLVRN_API int32_t MVN_ZLVRN_EnableDistortionCorrection(ZoomFusionHandle* handle, ...);
ZLVRN_API int32_t MVN_ZLVRN_SetDCFrameInfo2(ZoomFusionHandle* handle, ...);

/* ---- The binary layout, which a compiler option such as structure packing must not change ---- */

#define ZLVRN_SIZE(type, size) typedef char ZlvrnSizeOf_##type[sizeof(type) == (size) ? 1 : -1]
#define ZLVRN_AT(type, field, offset) typedef char ZlvrnAt_##type##_##field[offsetof(type, field) == (offset) ? 1 : -1]

ZLVRN_SIZE(ImageRect, 16);
ZLVRN_AT(ImageRect, top, 4);
ZLVRN_AT(ImageRect, right, 8);
ZLVRN_AT(ImageRect, bottom, 12);
ZLVRN_SIZE(ImageSizeInfo, 16);
ZLVRN_AT(ImageSizeInfo, activeHeight, 4);
ZLVRN_AT(ImageSizeInfo, imageWidth, 8);
ZLVRN_AT(ImageSizeInfo, imageHeight, 12);
ZLVRN_SIZE(PlanarImage, 64);
ZLVRN_AT(PlanarImage, width, 4);
ZLVRN_AT(PlanarImage, height, 8);
ZLVRN_AT(PlanarImage, plane, 16);
ZLVRN_AT(PlanarImage, pitch, 48);
ZLVRN_SIZE(CaliBlob, 16);
ZLVRN_AT(CaliBlob, size, 8);
ZLVRN_SIZE(ZoomList, 16);
ZLVRN_AT(ZoomList, rects, 8);
ZLVRN_SIZE(InitParam, 96);
ZLVRN_AT(InitParam, fovUltraWide, 4);
ZLVRN_AT(InitParam, fovWide, 8);
ZLVRN_AT(InitParam, fovTele, 12);
ZLVRN_AT(InitParam, cameraIdUltraWide, 16);
ZLVRN_AT(InitParam, cameraIdWide, 20);
ZLVRN_AT(InitParam, cameraIdTele, 24);
ZLVRN_AT(InitParam, caliBlobUwW, 32);
ZLVRN_AT(InitParam, caliBlobUwWSize, 40);
ZLVRN_AT(InitParam, caliBlobUwT, 48);
ZLVRN_AT(InitParam, caliBlobUwTSize, 56);
ZLVRN_AT(InitParam, caliBlobWT, 64);
ZLVRN_AT(InitParam, caliBlobWTSize, 72);
ZLVRN_AT(InitParam, engineParam, 80);
ZLVRN_SIZE(CameraFrameInfo, 96);
ZLVRN_AT(CameraFrameInfo, param1, 8);
ZLVRN_AT(CameraFrameInfo, param2, 16);
ZLVRN_AT(CameraFrameInfo, param3, 24);
ZLVRN_AT(CameraFrameInfo, param4, 32);
ZLVRN_AT(CameraFrameInfo, param5, 40);
ZLVRN_AT(CameraFrameInfo, param6, 44);
ZLVRN_AT(CameraFrameInfo, param7, 48);
ZLVRN_AT(CameraFrameInfo, param8, 52);
ZLVRN_AT(CameraFrameInfo, param9, 56);
ZLVRN_AT(CameraFrameInfo, faceCount, 64);
ZLVRN_AT(CameraFrameInfo, faces, 72);
ZLVRN_SIZE(FrameParam, 344);
ZLVRN_AT(FrameParam, orientation, 288);
ZLVRN_AT(FrameParam, cropRect, 292);
ZLVRN_SIZE(FusionMetaData, 312);
ZLVRN_AT(FusionMetaData, param3And4, 16);
ZLVRN_AT(FusionMetaData, param0, 32);
ZLVRN_AT(FusionMetaData, param5, 40);
ZLVRN_AT(FusionMetaData, param6, 48);
ZLVRN_AT(FusionMetaData, orientation, 56);
ZLVRN_AT(FusionMetaData, param7To9, 60);
ZLVRN_AT(FusionMetaData, faces, 92);
ZLVRN_AT(FusionMetaData, cropRect, 228);
ZLVRN_AT(FusionMetaData, ratio, 244);
ZLVRN_AT(FusionMetaData, zoom, 248);
ZLVRN_AT(FusionMetaData, zoomFallback, 252);
ZLVRN_AT(FusionMetaData, cameraZoom, 256);
ZLVRN_AT(FusionMetaData, engineVersion, 264);
ZLVRN_AT(FusionMetaData, status, 296);
ZLVRN_AT(FusionMetaData, maskCoverage, 300);
ZLVRN_AT(FusionMetaData, outcome, 304);
ZLVRN_AT(FusionMetaData, pairIndex, 308);
ZLVRN_SIZE(VersionInfo, 56);
ZLVRN_AT(VersionInfo, major, 8);
ZLVRN_AT(VersionInfo, minor, 16);
ZLVRN_AT(VersionInfo, build, 24);
ZLVRN_AT(VersionInfo, version, 32);
ZLVRN_AT(VersionInfo, buildDate, 40);
ZLVRN_AT(VersionInfo, notice, 48);

#undef ZLVRN_SIZE
#undef ZLVRN_AT

#ifdef __cplusplus
}
#endif

#endif /* ZELVORIN_FUSE_H */
