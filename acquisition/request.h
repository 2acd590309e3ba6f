// One entry of an opened device's "Requests" list, as the device manager
// tracks it: the handles of the request's image, information and result
// properties, looked up once, and the values last read from them. Values are
// read again only when the driver has changed something below the entry
// since the last read (the tree's changed counters tell), so a capture loop
// that reads an unchanged request costs one query.
//
// A request object is used only under its device's request lock.
#pragma once

#include <array>
#include <cstdint>

#include "ktDeviceManager.h"
#include "kt_types.h"

namespace kt {

class Request {
 public:
  // The image properties, in the order in which they are looked up.
  enum ImageProperty : int {
    kPixelFormat,
    kData,
    kSize,
    kChannelCount,
    kBytesPerPixel,
    kWidth,
    kHeight,
    kBayerMosaicParity,
    kPixelPitch,
    kLinePitch,
    kChannelDesc,
    kChannelOffset,
    kImagePropertyCount
  };
  // The information properties; the first five are required.
  enum InfoProperty : int {
    kFrameNr,
    kTimeStamp_us,
    kFrameID,
    kExposeStart_us,
    kTransferDelay_us,
    kExposeTime_us,
    kImageAverage,
    kGain_dB,
    kVideoChannel,
    kCameraOutputUsed,
    kLineCounter,
    kMissingData_pc,
    kInfoPropertyCount
  };

  // hRequest is the request's entry in the "Requests" list, or INVALID_ID
  // when the driver has no usable entry at that index.
  explicit Request(HOBJ hRequest);
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  HOBJ handle() const { return hRequest_; }

  // Looks up the request's properties once, when the request is first
  // used, so that one broken entry fails only the calls that use it. Throws
  // the translated exception when a required property is missing (also for
  // an entry INVALID_ID); a later call tries again.
  void bind();

  // The values, read again first when the driver changed them. The image's
  // pChannelData holds iChannelCount records.
  const ImageBuffer& image();
  const RequestInfo& info();
  const RequestResult& result();

  HOBJ imageProperty(ImageProperty p) const { return imageProps_[p]; }
  HOBJ infoProperty(InfoProperty p) const { return infoProps_[p]; }
  HOBJ stateProperty() const { return hState_; }
  HOBJ resultProperty() const { return hResult_; }

  // The value of "BayerMosaicParity", or -1 when the driver has none.
  int32_t bayerMosaicParity() const;

 private:
  void refreshImage();
  void refreshInfo();
  void refreshResult();

  HOBJ hRequest_;
  bool bound_ = false;

  // Image part.
  HOBJ hImage_ = INVALID_ID;
  std::array<HOBJ, kImagePropertyCount> imageProps_;
  ImageBuffer image_{};
  uint32_t imageCounter_ = 0;
  bool imageRead_ = false;

  // Information part.
  RequestInfo info_{};
  HOBJ hInfo_ = INVALID_ID;
  std::array<HOBJ, kInfoPropertyCount> infoProps_;
  // Which of the counters are 64-bit properties (read whole, kept as their
  // low 32 bits).
  bool frameNr64_ = false;
  bool frameID64_ = false;
  bool timeStamp64_ = false;
  uint32_t infoCounter_ = 0;
  bool infoRead_ = false;

  // Result part.
  RequestResult result_{};
  HOBJ hState_ = INVALID_ID;
  HOBJ hResult_ = INVALID_ID;
  uint32_t resultCounter_ = 0;
  bool resultRead_ = false;
};

}  // namespace kt
