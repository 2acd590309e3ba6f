/*
 * Keeps one request's property handles and the image, information and result values last read from
 * them. bind looks up the handles once and sets bound_ only after every required look-up has
 * succeeded. image(), info() and result() compare the changed counter of the image list, the
 * information list or the request entry with the one stored at the last read. They read every
 * value of that part again only when the counter differs. Each refresh stores its counter and sets
 * its read flag last, so a read that throws halfway leaves the part to be read again on the next
 * call.
 */
#include "acquisition/request.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "acquisition/image_buffer_memory.h"
#include "components/string_lock.h"
#include "components/tree_queries.h"
#include "frame/exceptions.h"
#include "kt_error_codes.h"
#include "ktPropHandling.h"

namespace kt {

namespace {

// Indexed by ImageProperty, so the names must stay in the enumeration's order.
constexpr const char* kImagePropertyNames[Request::kImagePropertyCount] = {
    "PixelFormat",       "Data",       "Size",      "ChannelCount", "BytesPerPixel", "Width",
    "Height",            "BayerMosaicParity", "PixelPitch", "LinePitch",    "ChannelDesc",   "ChannelOffset"};

// Indexed by InfoProperty, so the names follow the enumeration's order rather than which ones are
// required.
constexpr const char* kInfoPropertyNames[Request::kInfoPropertyCount] = {
    "FrameNr",       "TimeStamp_us", "FrameID", "ExposeStart_us", "TransferDelay_us", "ExposeTime_us",
    "ImageAverage",  "Gain_dB",      "VideoChannel", "CameraOutputUsed", "LineCounter", "MissingData_pc"};

// Looked up with queryHandle in bind, so a missing one makes bind throw.
constexpr Request::InfoProperty kRequiredInfo[] = {Request::kExposeStart_us, Request::kExposeTime_us,
                                                   Request::kFrameID, Request::kFrameNr, Request::kGain_dB};
// Looked up with findComponent, so these handles may be INVALID_ID. Every use in this file checks
// for that and for isUsable first.
constexpr Request::InfoProperty kOptionalInfo[] = {
    Request::kTransferDelay_us, Request::kTimeStamp_us,     Request::kImageAverage,  Request::kVideoChannel,
    Request::kCameraOutputUsed, Request::kLineCounter,      Request::kMissingData_pc};

// One value of a property; throws the translated exception on failure.
PHValue readValue(HOBJ property, int32_t type, uint32_t index) {
  // Reads exactly one value at `index` into a zeroed PHValue; the caller then takes the union
  // member that matches `type`.
  PHValue value{};
  ValBuffer buffer{type, 0, 1, &value};
  const int status = phPropGetVal(property, &buffer, index, PH_FLAG_OWNER);
  if (status != 0) throwForStatus(property, status);
  return value;
}

int32_t readInt(HOBJ property, uint32_t index = 0) { return readValue(property, PH_VT_INT32, index).intValue; }
double readDouble(HOBJ property) { return readValue(property, PH_VT_DOUBLE, 0).doubleValue; }

// A counter that the driver may publish as int32 or int64; the records keep
// its low 32 bits.
int32_t readCounter(HOBJ property, bool is64) {
  if (!is64) return readInt(property);
  // Goes through uint64 so that the low 32 bits are kept: 4294967301 (2^32 + 5) becomes 5.
  return static_cast<int32_t>(static_cast<uint64_t>(readValue(property, PH_VT_INT64, 0).int64Value));
}

bool isInt64Property(HOBJ property) { return queryInt(property, PH_QUERY_TYPE) == PH_CT_PROP_INT64; }

uint32_t changedCounter(HOBJ h) { return static_cast<uint32_t>(queryInt(h, PH_QUERY_CHANGED_COUNTER)); }

// Values 0 .. count-1 of an int32 property into the channel records; a
// property with fewer values gives 0 for the remaining channels.
template <typename Field>
void readChannelInts(HOBJ property, ChannelData* channels, int32_t count, Field field) {
  // Example: a pitch property with one value and a count of 3 fills channel 0 and sets channels 1
  // and 2 to 0.
  const int32_t available = std::min(queryInt(property, PH_QUERY_VAL_COUNT), count);
  for (int32_t n = 0; n < count; ++n) {
    channels[n].*field = n < available ? readInt(property, static_cast<uint32_t>(n)) : 0;
  }
}

void readChannelDescriptions(HOBJ property, ChannelData* channels, int32_t count) {
  const int32_t available = std::min(queryInt(property, PH_QUERY_VAL_COUNT), count);
  // Held for the whole loop, so each returned text is copied into its record while the lock is
  // held.
  StringLock lock;
  for (int32_t n = 0; n < count; ++n) {
    char* const desc = channels[n].szChannelDesc;
    // Cleared first, so a channel with no value or with a null text ends up with an empty
    // description.
    desc[0] = '\0';
    if (n >= available) continue;
    const char* text = readValue(property, PH_VT_STRING, static_cast<uint32_t>(n)).textValue;
    if (text == nullptr) continue;
    // Truncated to the field's size less one byte, so the terminator always fits.
    const std::size_t length = std::min(std::strlen(text), sizeof(channels[n].szChannelDesc) - 1);
    std::memcpy(desc, text, length);
    desc[length] = '\0';
  }
}

}  // namespace

Request::Request(HOBJ hRequest) : hRequest_(hRequest) {
  imageProps_.fill(INVALID_ID);
  infoProps_.fill(INVALID_ID);
  // Optional properties that the driver never publishes keep these -1 and 0.0 defaults, since
  // refreshInfo writes them only when present.
  info_.frameID = info_.frameNr = info_.exposeStart_us = info_.exposeTime_us = info_.transferDelay_us = -1;
  info_.gain_dB = -1.0;
  info_.timeStamp_us = -1;
  info_.imageAverage = -1.0;
  info_.videoChannel = info_.cameraOutputUsed = info_.lineCounter = -1;
  info_.missingData_pc = 0.0;
}

void Request::bind() {
  // bound_ is set only after the last look-up, so a throw partway through leaves it false and the
  // next call repeats every look-up.
  if (bound_) return;
  const HOBJ first = queryHandle(hRequest_, PH_QUERY_FIRST_ENTRY);

  // Image part: every property is required.
  hImage_ = queryHandle(first, PH_QUERY_ENTRY_BY_NAME, "Image");
  const HOBJ firstImage = queryHandle(hImage_, PH_QUERY_FIRST_ENTRY);
  for (int p = 0; p < kImagePropertyCount; ++p) {
    imageProps_[p] = queryHandle(firstImage, PH_QUERY_ENTRY_BY_NAME, kImagePropertyNames[p]);
  }

  // Information part: five required properties, the others where present.
  hInfo_ = queryHandle(first, PH_QUERY_ENTRY_BY_NAME, "Info");
  const HOBJ firstInfo = queryHandle(hInfo_, PH_QUERY_FIRST_ENTRY);
  for (const InfoProperty p : kRequiredInfo) {
    infoProps_[p] = queryHandle(firstInfo, PH_QUERY_ENTRY_BY_NAME, kInfoPropertyNames[p]);
  }
  for (const InfoProperty p : kOptionalInfo) infoProps_[p] = findComponent(hInfo_, kInfoPropertyNames[p], 1);
  // A property's type does not change, so it is asked once.
  frameNr64_ = isInt64Property(infoProps_[kFrameNr]);
  frameID64_ = isInt64Property(infoProps_[kFrameID]);
  timeStamp64_ = infoProps_[kTimeStamp_us] != INVALID_ID && isUsable(infoProps_[kTimeStamp_us]) &&
                 isInt64Property(infoProps_[kTimeStamp_us]);

  // Result part.
  hState_ = queryHandle(first, PH_QUERY_ENTRY_BY_NAME, "State");
  hResult_ = queryHandle(first, PH_QUERY_ENTRY_BY_NAME, "Result");
  bound_ = true;
}

Request::~Request() { freeChannelArray(image_.pChannelData); }

const ImageBuffer& Request::image() {
  refreshImage();
  return image_;
}

const RequestInfo& Request::info() {
  refreshInfo();
  return info_;
}

const RequestResult& Request::result() {
  refreshResult();
  return result_;
}

// Read straight from the driver on every call; it is not part of the cached image values.
int32_t Request::bayerMosaicParity() const {
  const HOBJ h = imageProps_[kBayerMosaicParity];
  if (h == INVALID_ID || !isUsable(h)) return -1;
  return readInt(h);
}

// The first read always reads: a counter that happens to equal the initial
// one must not leave a filled request looking empty.
void Request::refreshImage() {
  const uint32_t counter = changedCounter(hImage_);
  if (imageRead_ && counter == imageCounter_) return;

  image_.iBytesPerPixel = readInt(imageProps_[kBytesPerPixel]);
  const int32_t channelCount = readInt(imageProps_[kChannelCount]);
  // Checked before the array is sized from it, so a negative or oversized count never reaches
  // newChannelArray.
  if (channelCount < 0 || channelCount > kMaxDriverChannelCount) {
    char message[96];
    std::snprintf(message, sizeof(message), "The driver reports an invalid channel count: %d", channelCount);
    throw EDeviceManager(message, DMR_INTERNAL_ERROR);
  }
  // The array is replaced only when the count changes. With the same count, the records are
  // overwritten in place below.
  if (channelCount != image_.iChannelCount) {
    // The new array exists before the old one goes, so the cache never
    // holds a count without its records.
    ChannelData* channels = newChannelArray(channelCount);
    freeChannelArray(image_.pChannelData);
    image_.pChannelData = channels;
    image_.iChannelCount = channelCount;
  }
  image_.iHeight = readInt(imageProps_[kHeight]);
  image_.vpData = readValue(imageProps_[kData], PH_VT_POINTER, 0).pointerValue;
  image_.iWidth = readInt(imageProps_[kWidth]);
  image_.iPixelFormat = readInt(imageProps_[kPixelFormat]);
  image_.iDataSize = readInt(imageProps_[kSize]);

  ChannelData* const channels = image_.pChannelData;
  const int32_t count = image_.iChannelCount;
  readChannelInts(imageProps_[kPixelPitch], channels, count, &ChannelData::iPixelPitch);
  readChannelInts(imageProps_[kLinePitch], channels, count, &ChannelData::iLinePitch);
  readChannelInts(imageProps_[kChannelOffset], channels, count, &ChannelData::iChannelOffset);
  readChannelDescriptions(imageProps_[kChannelDesc], channels, count);

  // Stored last: if any read above throws, the old counter or a false imageRead_ makes the next
  // call read everything again.
  imageCounter_ = counter;
  imageRead_ = true;
}

void Request::refreshInfo() {
  const uint32_t counter = changedCounter(hInfo_);
  if (infoRead_ && counter == infoCounter_) return;

  // The five required values are read without checks, because bind already proved their handles
  // exist.
  info_.exposeStart_us = readInt(infoProps_[kExposeStart_us]);
  info_.exposeTime_us = readInt(infoProps_[kExposeTime_us]);
  info_.frameID = readCounter(infoProps_[kFrameID], frameID64_);
  info_.frameNr = readCounter(infoProps_[kFrameNr], frameNr64_);
  info_.gain_dB = readDouble(infoProps_[kGain_dB]);

  const auto present = [this](InfoProperty p) {
    return infoProps_[p] != INVALID_ID && isUsable(infoProps_[p]);
  };
  // An absent optional value keeps whatever was stored before, either the constructor's default or
  // a value read while the property was present.
  if (present(kTransferDelay_us)) info_.transferDelay_us = readInt(infoProps_[kTransferDelay_us]);
  if (present(kTimeStamp_us)) info_.timeStamp_us = readCounter(infoProps_[kTimeStamp_us], timeStamp64_);
  if (present(kImageAverage)) info_.imageAverage = readDouble(infoProps_[kImageAverage]);
  if (present(kVideoChannel)) info_.videoChannel = readInt(infoProps_[kVideoChannel]);
  if (present(kCameraOutputUsed)) info_.cameraOutputUsed = readInt(infoProps_[kCameraOutputUsed]);
  if (present(kLineCounter)) info_.lineCounter = readInt(infoProps_[kLineCounter]);
  if (present(kMissingData_pc)) info_.missingData_pc = readDouble(infoProps_[kMissingData_pc]);

  // As with the image part, the counter and the flag are stored only after every read has
  // succeeded.
  infoCounter_ = counter;
  infoRead_ = true;
}

void Request::refreshResult() {
  // The request entry's own counter covers both State and Result, which sit below it.
  const uint32_t counter = changedCounter(hRequest_);
  if (resultRead_ && counter == resultCounter_) return;
  result_.result = readInt(hResult_);
  result_.requestState = readInt(hState_);
  resultCounter_ = counter;
  resultRead_ = true;
}

}  // namespace kt
