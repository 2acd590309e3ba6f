// Bad input at the exported boundary: every acquisition function called with
// a null pointer in each of its pointer arguments in turn. Required pointers
// are answered at once; optional ones get past the check and meet a driver
// handle that belongs to no open device.
#include "frame/null_pointer_cases.h"

namespace {

using kt_test::NullPointerCase;

// A driver handle under which these tests open no device. Every case that gets past its pointer
// checks ends here with DMR_DEV_NOT_FOUND, and every row with that code expects no message
// (nullptr). A DMR_DEV_NOT_FOUND row therefore marks the named pointer as optional.
constexpr HDRV kNotOpen = 0x7AB00001u;

// Each row holds five things: the function, the argument left null, the call, the code that must
// come back, and the expected message. A required pointer returns its own code even though
// kNotOpen names no device, so those checks come before the handle lookup. DMR_FindList answers a
// null pHList with the component-tree code PH_INVALID_INPUT_PARAMETER rather than a DMR code.
// DMR_DeleteSetting and DMR_IsSettingAvailable take no driver handle and answer a null pName the
// same way.
TEST(AcquisitionNullPointerArguments, AreAnsweredWithTheirCodeAndMessage) {
  // Output for the DMR_FindList and DMR_CreateSetting rows. These rows pass &list so that the
  // named argument is the only null one. Each of those calls is refused, so nothing should be
  // written to it.
  HLIST list = 0;
  // Stays null throughout. The Copy rows pass &buffer as a valid destination pointer. The Release
  // rows pass it as a non-null ppBuffer whose pointee is null, which is the case the '*ppBuffer'
  // message names.
  ImageBuffer* buffer = nullptr;
  // A value-initialised descriptor used only as a non-null source. Passing it lets the ppDst rows
  // of both Copy functions reach their destination check.
  ImageBuffer descriptor{};
  // Lambdas that need list, buffer or descriptor capture by reference, and the rest capture
  // nothing. The array lives inside this test body, so those references stay valid while the cases
  // run. A DMR_FindList call with ltDriverLibrary treats a null pName as an error, while
  // DMR_DeleteList lets a null pName through to the handle lookup.
  const NullPointerCase cases[] = {
      // Lists.
      {"DMR_FindList", "pHList", [] { return DMR_FindList(kNotOpen, nullptr, ltSetting, 0, nullptr); },
       PH_INVALID_INPUT_PARAMETER, "'pHList' is invalid(NULL)"},
      {"DMR_FindList", "pName", [&] { return DMR_FindList(kNotOpen, nullptr, ltDriverLibrary, 0, &list); },
       DMR_INVALID_PARAMETER, "Invalid value for 'pName'(NULL)"},
      {"DMR_DeleteList", "pName", [] { return DMR_DeleteList(kNotOpen, nullptr, ltSetting); }, DMR_DEV_NOT_FOUND,
       nullptr},
      // Request cycle: the two required outputs, the optional one.
      {"DMR_ImageRequestSingle", "pUsedRequestNr", [] { return DMR_ImageRequestSingle(kNotOpen, 0, nullptr); },
       DMR_DEV_NOT_FOUND, nullptr},
      {"DMR_ImageRequestWaitFor", "pReadyRequestNr", [] { return DMR_ImageRequestWaitFor(kNotOpen, 0, 0, nullptr); },
       DMR_INVALID_PARAMETER, "Invalid value for 'pReadyRequestNr'(NULL)"},
      {"DMR_ImageRequestResultQueueElementCount", "pQueueCount",
       [] { return DMR_ImageRequestResultQueueElementCount(kNotOpen, 0, nullptr); }, DMR_INVALID_PARAMETER,
       "Invalid value for 'pQueueCount'(NULL)"},
      {"DMR_ImageRequestConfigure", "pReserved", [] { return DMR_ImageRequestConfigure(kNotOpen, 0, 0, nullptr); },
       DMR_DEV_NOT_FOUND, nullptr},
      // Request data.
      {"DMR_GetImageRequestResult", "pResult", [] { return DMR_GetImageRequestResult(kNotOpen, 0, nullptr); },
       DMR_INVALID_PARAMETER, "Invalid value for 'pResult'(NULL)"},
      {"DMR_GetImageRequestResultEx", "pResult",
       [] { return DMR_GetImageRequestResultEx(kNotOpen, 0, nullptr, 8, 0, 0); }, DMR_INVALID_PARAMETER,
       "Invalid value for 'pResult'(NULL)"},
      {"DMR_GetImageRequestInfo", "pInfo", [] { return DMR_GetImageRequestInfo(kNotOpen, 0, nullptr); },
       DMR_INVALID_PARAMETER, "Invalid value for 'pInfo'(NULL)"},
      {"DMR_GetImageRequestInfoEx", "pInfo", [] { return DMR_GetImageRequestInfoEx(kNotOpen, 0, nullptr, 72, 0, 0); },
       DMR_INVALID_PARAMETER, "Invalid value for 'pInfo'(NULL)"},
      {"DMR_GetImageRequestParamS", "pBuf",
       [] { return DMR_GetImageRequestParamS(kNotOpen, 0, rqpResult, nullptr, 16); }, DMR_DEV_NOT_FOUND, nullptr},
      // Request image.
      {"DMR_GetImageRequestBuffer", "ppBuffer", [] { return DMR_GetImageRequestBuffer(kNotOpen, 0, nullptr); },
       DMR_INVALID_PARAMETER, "Invalid value for 'ppBuffer'(NULL)"},
      {"DMR_GetImageRequestBufferData", "all outputs",
       [] {
         // Every output pointer of this call is null at once, and the call still reaches the
         // handle lookup. This shows that none of its outputs is required.
         return DMR_GetImageRequestBufferData(kNotOpen, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr);
       },
       DMR_DEV_NOT_FOUND, nullptr},
      {"DMR_GetImageRequestBufferChannelData", "all outputs",
       [] { return DMR_GetImageRequestBufferChannelData(kNotOpen, 0, 0, nullptr, nullptr, nullptr, nullptr, 8); },
       DMR_DEV_NOT_FOUND, nullptr},
      {"DMR_GetImageRequestBufferImageData", "pBuf",
       [] { return DMR_GetImageRequestBufferImageData(kNotOpen, 0, 0, 0, 1, 1, nullptr, 1); }, DMR_DEV_NOT_FOUND,
       nullptr},
      {"DMR_SetImageRequestBufferImageData", "pImageData",
       [] { return DMR_SetImageRequestBufferImageData(kNotOpen, 0, 0, 0, 1, 1, nullptr); }, DMR_DEV_NOT_FOUND,
       nullptr},
      // Descriptors and buffers.
      {"DMR_AllocImageRequestBufferDesc", "ppBuffer", [] { return DMR_AllocImageRequestBufferDesc(nullptr, 1); },
       DMR_INVALID_PARAMETER, "Invalid value for 'ppBuffer'(NULL)"},
      {"DMR_CopyImageRequestBufferDesc", "pSrc", [&] { return DMR_CopyImageRequestBufferDesc(nullptr, &buffer, 0); },
       DMR_INVALID_PARAMETER, "Invalid value for 'pSrc'(NULL)"},
      {"DMR_CopyImageRequestBufferDesc", "ppDst",
       [&] { return DMR_CopyImageRequestBufferDesc(&descriptor, nullptr, 0); }, DMR_INVALID_PARAMETER,
       "Invalid value for 'ppDst'(NULL)"},
      {"DMR_ReleaseImageRequestBufferDesc", "ppBuffer", [] { return DMR_ReleaseImageRequestBufferDesc(nullptr); },
       DMR_INVALID_PARAMETER, "Invalid value for 'ppBuffer'(NULL)"},
      {"DMR_ReleaseImageRequestBufferDesc", "*ppBuffer", [&] { return DMR_ReleaseImageRequestBufferDesc(&buffer); },
       DMR_INVALID_PARAMETER, "Invalid value for '*ppBuffer'(NULL)"},
      {"DMR_AllocImageBuffer", "ppBuffer", [] { return DMR_AllocImageBuffer(nullptr, ibpfMono8, 4, 4); },
       DMR_INVALID_PARAMETER, "Invalid value for 'ppBuffer'(NULL)"},
      {"DMR_CopyImageBuffer", "pSrc", [&] { return DMR_CopyImageBuffer(nullptr, &buffer, 0); }, DMR_INVALID_PARAMETER,
       "Invalid value for 'pSrc'(NULL)"},
      {"DMR_CopyImageBuffer", "ppDst", [&] { return DMR_CopyImageBuffer(&descriptor, nullptr, 0); },
       DMR_INVALID_PARAMETER, "Invalid value for 'ppDst'(NULL)"},
      {"DMR_ReleaseImageBuffer", "ppBuffer", [] { return DMR_ReleaseImageBuffer(nullptr); }, DMR_INVALID_PARAMETER,
       "Invalid value for 'ppBuffer'(NULL)"},
      {"DMR_ReleaseImageBuffer", "*ppBuffer", [&] { return DMR_ReleaseImageBuffer(&buffer); }, DMR_INVALID_PARAMETER,
       "Invalid value for '*ppBuffer'(NULL)"},
      // Settings: texts go to the driver or to the component-tree library,
      // which answers for itself.
      {"DMR_CreateSetting", "pName", [&] { return DMR_CreateSetting(kNotOpen, nullptr, "Base", &list); },
       DMR_DEV_NOT_FOUND, nullptr},
      {"DMR_CreateRequestControl", "pNewHandle", [] { return DMR_CreateRequestControl(kNotOpen, "a", "Base", nullptr); },
       DMR_DEV_NOT_FOUND, nullptr},
      {"DMR_LoadSetting", "pName", [] { return DMR_LoadSetting(kNotOpen, nullptr, sfFile, sUser); }, DMR_DEV_NOT_FOUND,
       nullptr},
      {"DMR_SaveSetting", "pName", [] { return DMR_SaveSetting(kNotOpen, nullptr, sfFile, sUser); }, DMR_DEV_NOT_FOUND,
       nullptr},
      {"DMR_DeleteSetting", "pName", [] { return DMR_DeleteSetting(nullptr, sfRAM, sUser); },
       PH_INVALID_INPUT_PARAMETER, "Invalid value for 'pName'(NULL)"},
      {"DMR_IsSettingAvailable", "pName", [] { return DMR_IsSettingAvailable(nullptr, sfRAM, sUser); },
       PH_INVALID_INPUT_PARAMETER, "Invalid value for 'pName'(NULL)"},
      {"DMR_CopyCameraDescription", "pNewName", [] { return DMR_CopyCameraDescription(kNotOpen, 1, nullptr); },
       DMR_DEV_NOT_FOUND, nullptr},
  };
  // The whole table goes to the shared helper in one call. Nothing here resets list, buffer or
  // descriptor between rows, so every row must leave them as it found them.
  kt_test::expectNullPointerAnswers(cases);
}

}  // namespace
