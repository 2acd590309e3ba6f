// One band image of libpx_base: its geometry, its memory (own or the
// application's) and the pointers handed out into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace px {

// The reason of a failure, as IPL_GetErrorCode reports it.
struct Failure {
  int code;
};

struct Geometry {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bands = 0;
  int32_t dataType = 0;
  int32_t usageType = 0;
};

// Bytes of one sample of a data type; 0 for an unknown type.
size_t sampleSize(int32_t dataType) noexcept;

class BandBuffer {
 public:
  // Own memory (zeroed) when external is null, else the application's memory
  // with the given line pitch in samples (-1: the width). Throws Failure.
  BandBuffer(const Geometry& geometry, void* external, int32_t externalPitch);
  ~BandBuffer();
  BandBuffer(const BandBuffer&) = delete;
  BandBuffer& operator=(const BandBuffer&) = delete;

  const Geometry& geometry() const { return geometry_; }
  size_t sampleBytes() const { return sampleBytes_; }

  int32_t bitsPerSample() const;
  void setBitsPerSample(int32_t bits);
  int32_t bayerParity() const;
  void setBayerParity(int32_t parity);
  // New application memory with contiguous lines, or own memory for null.
  void setDataPointer(void* data);

  // Copies a region of samples into a band; arguments checked by the caller.
  void putData(int32_t band, int32_t x, int32_t y, int32_t width, int32_t height,
               const uint8_t* source, size_t sourceLineBytes);

  // Address of (x, y) in `band` and the line pitch in samples; counted as
  // handed out until release() with the same address.
  void* acquire(int32_t band, int32_t x, int32_t y, int32_t& linePitch);
  void release(void* pointer);
  bool pointersHandedOut() const;

 private:
  uint8_t* address(int32_t band, int32_t x, int32_t y) const;
  void useOwnMemory();

  Geometry geometry_;
  size_t sampleBytes_;
  mutable std::mutex mutex_;  // guards everything below
  uint8_t* data_ = nullptr;
  bool ownsData_ = false;
  size_t pitch_ = 0;  // in samples
  int32_t bitsPerSample_;
  int32_t bayerParity_ = -1;
  std::vector<void*> handedOut_;
};

}  // namespace px
