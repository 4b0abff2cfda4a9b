/* A program in plain C that knows nothing but the installed package. */
#include <stdio.h>
#include <zelvorin_fuse.h>

int main(void) {
  const VersionInfo* version = MVN_ZLVRN_GetVersion();
  const InitParam uncalibrated = {.fovUltraWide = 120, .fovWide = 80, .fovTele = 40};
  ZoomFusionHandle* handle = NULL;
  const int32_t status = MVN_ZLVRN_Init(&handle, &uncalibrated);

  printf("%s answers %d without a calibration\n", version->version, (int)status);
  return version->build == 358 && status == ZLVRN_BAD_ARGUMENT && handle == NULL ? 0 : 1;
}
