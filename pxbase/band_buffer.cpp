/*
 * Holds the samples of one multi-band image, either in zeroed memory it allocates itself or in
 * memory the application supplies, and hands out addresses into it. Bands are stored one after
 * another, each as height lines of pitch_ samples, so a sample lies on line band * height + y. A
 * mutex serialises access to the memory, bit depth, parity and the list of addresses handed out,
 * and the memory cannot be replaced while any address is out.
 */
#include "pxbase/band_buffer.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "px_base.h"

namespace px {

namespace {

// Lines of own memory start at multiples of this many bytes from the band's
// start, so that applications see a pitch they must honour.
constexpr size_t kLineAlignment = 64;

// Returns false when a * b overflows size_t, computing the product with the compiler builtin.
bool multiply(size_t a, size_t b, size_t& product) { return !__builtin_mul_overflow(a, b, &product); }

}  // namespace

size_t sampleSize(int32_t dataType) noexcept {
  switch (dataType) {
    case IPL_DT_UINT8:
      return 1;
    case IPL_DT_UINT16:
      return 2;
    case IPL_DT_INT32:
      return 4;
    default:
      return 0;
  }
}

BandBuffer::BandBuffer(const Geometry& geometry, void* external, int32_t externalPitch)
    : geometry_(geometry),
      sampleBytes_(sampleSize(geometry.dataType)),
      bitsPerSample_(static_cast<int32_t>(sampleBytes_ * 8)) {
  if (external == nullptr) {
    useOwnMemory();
    return;
  }
  // A pitch below the width would make lines overlap. -1 stands for contiguous lines of exactly
  // width samples.
  if (externalPitch != -1 && externalPitch < geometry.width) throw Failure{IPL_ERR_INVALID_ARGUMENT};
  data_ = static_cast<uint8_t*>(external);
  pitch_ = static_cast<size_t>(externalPitch == -1 ? geometry.width : externalPitch);
}

BandBuffer::~BandBuffer() {
  if (ownsData_) std::free(data_);
}

void BandBuffer::useOwnMemory() {
  const size_t lineBytes = static_cast<size_t>(geometry_.width) * sampleBytes_;
  // Each line is rounded up to whole multiples of 64 bytes. For example, width 100 of
  // IPL_DT_UINT16 is 200 bytes, which pads to 256, giving a pitch of 128 samples.
  const size_t paddedLineBytes = (lineBytes + kLineAlignment - 1) / kLineAlignment * kLineAlignment;
  size_t bandBytes = 0;
  size_t total = 0;
  // Overflow of either product, a total above 2^46 bytes, or a pitch too large for the int32 line
  // pitch that acquire reports all count as out of memory.
  if (!multiply(paddedLineBytes, static_cast<size_t>(geometry_.height), bandBytes) ||
      !multiply(bandBytes, static_cast<size_t>(geometry_.bands), total) ||
      total > (size_t{1} << 46) || paddedLineBytes / sampleBytes_ > INT32_MAX)
    throw Failure{IPL_ERR_OUT_OF_MEMORY};
  void* memory = std::calloc(total, 1);
  if (memory == nullptr) throw Failure{IPL_ERR_OUT_OF_MEMORY};
  // The old memory is freed only after the new allocation succeeds, so a failure leaves the buffer
  // with its previous memory.
  if (ownsData_) std::free(data_);
  data_ = static_cast<uint8_t*>(memory);
  ownsData_ = true;
  pitch_ = paddedLineBytes / sampleBytes_;
}

int32_t BandBuffer::bitsPerSample() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bitsPerSample_;
}

void BandBuffer::setBitsPerSample(int32_t bits) {
  // Checked before locking because sampleBytes_ never changes. For example, IPL_DT_UINT8 accepts 1
  // to 8.
  if (bits < 1 || static_cast<size_t>(bits) > sampleBytes_ * 8) throw Failure{IPL_ERR_OUT_OF_RANGE};
  std::lock_guard<std::mutex> lock(mutex_);
  bitsPerSample_ = bits;
}

int32_t BandBuffer::bayerParity() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bayerParity_;
}

void BandBuffer::setBayerParity(int32_t parity) {
  // Parity is accepted only for Bayer buffers, in the range 0 to 3. It reads -1 until it is set.
  if (geometry_.usageType != IPL_UT_BAYER) throw Failure{IPL_ERR_INVALID_ARGUMENT};
  if (parity < 0 || parity > 3) throw Failure{IPL_ERR_OUT_OF_RANGE};
  std::lock_guard<std::mutex> lock(mutex_);
  bayerParity_ = parity;
}

void BandBuffer::setDataPointer(void* data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!handedOut_.empty()) throw Failure{IPL_ERR_BUSY};
  if (data == nullptr) {
    useOwnMemory();
    return;
  }
  if (ownsData_) std::free(data_);
  ownsData_ = false;
  data_ = static_cast<uint8_t*>(data);
  // Memory given here is taken to have contiguous lines, so the pitch becomes the width.
  pitch_ = static_cast<size_t>(geometry_.width);
}

uint8_t* BandBuffer::address(int32_t band, int32_t x, int32_t y) const {
  const size_t line = static_cast<size_t>(band) * static_cast<size_t>(geometry_.height) +
                      static_cast<size_t>(y);
  // For example, with pitch 128, height 10, band 1, y 2 and x 3, the line is 12 and the offset is
  // (12 * 128 + 3) * sampleBytes_.
  return data_ + (line * pitch_ + static_cast<size_t>(x)) * sampleBytes_;
}

void BandBuffer::putData(int32_t band, int32_t x, int32_t y, int32_t width, int32_t height,
                         const uint8_t* source, size_t sourceLineBytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t rowBytes = static_cast<size_t>(width) * sampleBytes_;
  const size_t pitchBytes = pitch_ * sampleBytes_;
  uint8_t* target = address(band, x, y);
  // When the rows fill whole pitch-wide lines in both target and source, a single memcpy copies
  // every row at once.
  if (rowBytes == pitchBytes && rowBytes == sourceLineBytes) {
    std::memcpy(target, source, rowBytes * static_cast<size_t>(height));
    return;
  }
  for (int32_t row = 0; row < height; ++row) {
    std::memcpy(target, source, rowBytes);
    target += pitchBytes;
    source += sourceLineBytes;
  }
}

void* BandBuffer::acquire(int32_t band, int32_t x, int32_t y, int32_t& linePitch) {
  std::lock_guard<std::mutex> lock(mutex_);
  void* pointer = address(band, x, y);
  // The same address may be acquired more than once. Each acquire needs its own release, since
  // release removes one entry.
  handedOut_.push_back(pointer);
  linePitch = static_cast<int32_t>(pitch_);
  return pointer;
}

void BandBuffer::release(void* pointer) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = std::find(handedOut_.begin(), handedOut_.end(), pointer);
  // An address that is not in the list fails with IPL_ERR_NOT_HANDED_OUT and changes nothing.
  if (it == handedOut_.end()) throw Failure{IPL_ERR_NOT_HANDED_OUT};
  handedOut_.erase(it);
}

bool BandBuffer::pointersHandedOut() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !handedOut_.empty();
}

}  // namespace px
