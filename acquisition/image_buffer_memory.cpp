/*
 * Allocates and frees descriptors, channel arrays and pixel blocks with calloc, malloc and free
 * only, so any of them can be released by any function here. copyDescriptor builds on
 * newDescriptor and newChannelArray and gets all of its memory before it changes the destination.
 */
#include "acquisition/image_buffer_memory.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace kt {

ImageBuffer* newDescriptor() {
  void* p = std::calloc(1, sizeof(ImageBuffer));
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<ImageBuffer*>(p);
}

ChannelData* newChannelArray(int32_t count) {
  if (count <= 0) return nullptr;
  // calloc refuses a product that overflows.
  void* p = std::calloc(static_cast<std::size_t>(count), sizeof(ChannelData));
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<ChannelData*>(p);
}

void freeChannelArray(ChannelData* channels) noexcept { std::free(channels); }

void freeDescriptor(ImageBuffer* buffer) noexcept {
  if (buffer == nullptr) return;
  std::free(buffer->pChannelData);
  std::free(buffer);
}

void* newPixelData(int32_t size) {
  // A size of 0 or less allocates one byte, so malloc is never asked for zero bytes and a null
  // result can only mean failure.
  void* p = std::malloc(size > 0 ? static_cast<std::size_t>(size) : 1u);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void freePixelData(void* data) noexcept { std::free(data); }

void copyDescriptor(const ImageBuffer& src, ImageBuffer** ppDst) {
  // A self-copy returns early; otherwise the destination's channel array would be freed before
  // being read as the source.
  if (*ppDst == &src) return;
  struct DescriptorDeleter {
    void operator()(ImageBuffer* b) const noexcept { freeDescriptor(b); }
  };
  std::unique_ptr<ImageBuffer, DescriptorDeleter> created;
  // A new descriptor is held by the deleter until the end, so if newChannelArray throws, it is
  // freed and *ppDst is untouched.
  if (*ppDst == nullptr) created.reset(newDescriptor());
  ChannelData* channels = newChannelArray(src.iChannelCount);
  if (channels != nullptr) {
    std::memcpy(channels, src.pChannelData, static_cast<std::size_t>(src.iChannelCount) * sizeof(ChannelData));
  }
  ImageBuffer* dst = created ? created.release() : *ppDst;
  // The old array is freed only after the new one exists; assigning src then overwrites every
  // field, including the pixel pointer, before the channel pointer is replaced. For example,
  // copying a 3-channel source gives dst a fresh 3-record array.
  freeChannelArray(dst->pChannelData);
  *dst = src;
  dst->pChannelData = channels;
  *ppDst = dst;
}

}  // namespace kt
