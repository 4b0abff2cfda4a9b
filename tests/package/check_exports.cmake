# Fails unless LIBRARY defines these dynamic symbols and no others.
set(expected
    MVN_ZLVN_SetDump
    MVN_ZLVRN_ConvertCropROIForDC
    MVN_ZLVRN_ConvertImageShiftFromActiveRangeToFectchWin
    MVN_ZLVRN_EnableDistortionCorrection
    MVN_ZLVRN_GetCaliInfo
    MVN_ZLVRN_GetCameraType
    MVN_ZLVRN_GetCamraID
    MVN_ZLVRN_GetDebugInfo
    MVN_ZLVRN_GetInputCropROI
    MVN_ZLVRN_GetMetaData
    MVN_ZLVRN_GetVersion
    MVN_ZLVRN_GetVersionStatus
    MVN_ZLVRN_GetZoomVal
    MVN_ZLVRN_Init
    MVN_ZLVRN_Process
    MVN_ZLVRN_SetDCCaliData
    MVN_ZLVRN_SetDCCaliMapInfo
    MVN_ZLVRN_SetDCFrameInfo2
    MVN_ZLVRN_SetImageSize
    MVN_ZLVRN_SetMappedFOVRatio
    MVN_ZLVRN_SetMinViewRatio
    MVN_ZLVRN_SetSimulationDump
    MVN_ZLVRN_SetZoomList
    MVN_ZLVRN_SetZoomListByPrecision
    MVN_ZLVRN_Uninit)

execute_process(COMMAND ${NM} --dynamic --defined-only ${LIBRARY} OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[^ \n]+\n" exported "${listing}")
list(TRANSFORM exported STRIP)
list(SORT exported)
list(SORT expected)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "Exported: ${exported}\nExpected: ${expected}")
endif()
