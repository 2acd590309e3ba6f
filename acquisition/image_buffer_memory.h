// Memory of image-buffer descriptors. Descriptors cross the library
// boundary and are released only by this library's release functions, so
// every descriptor, channel array and pixel block of an allocated buffer is
// made and freed here, with one allocator.
#pragma once

#include <cstdint>

#include "ktDeviceManager.h"

namespace kt {

// The most channel records a descriptor filled from a driver may carry. A
// driver that publishes more (or a negative count) is refused rather than
// trusted with an allocation of its choosing.
inline constexpr int32_t kMaxDriverChannelCount = 1024;

// A zeroed descriptor; throws std::bad_alloc.
ImageBuffer* newDescriptor();
// `count` zeroed channel records, or null for a count of 0 or less; throws
// std::bad_alloc (also when count x 8204 bytes cannot be represented).
ChannelData* newChannelArray(int32_t count);
void freeChannelArray(ChannelData* channels) noexcept;
// Frees the channel array and the descriptor, never the pixel data.
void freeDescriptor(ImageBuffer* buffer) noexcept;

// Pixel data of allocated buffers: `size` bytes, not initialised; throws
// std::bad_alloc.
void* newPixelData(int32_t size);
void freePixelData(void* data) noexcept;

// Makes `*ppDst` a copy of `src` (the 48 bytes and the channel records; the
// pixel pointer is shared). A null `*ppDst` gets a new descriptor. A
// self-copy does nothing. All memory is allocated before anything is
// changed or published, so a failed allocation leaves `*ppDst` as it was.
void copyDescriptor(const ImageBuffer& src, ImageBuffer** ppDst);

}  // namespace kt
