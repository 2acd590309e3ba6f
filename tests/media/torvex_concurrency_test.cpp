// Several threads building at once share the builder and its plane caches:
// every build must come out as if it had run alone.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ktDeviceManager.h"
#include "px_base.h"
#include "tests/media/torvex_test_support.h"

namespace {

TEST(TorvexConcurrency, ThreadsBuildingThroughTheSharedCachesGetTheirOwnResults) {
  // Formats whose workers use the 8-bit and the 16-bit caches, at sizes that
  // make the caches change shape between builds.
  const int32_t formats[] = {ibpfYUV422Packed, ibpfRGBx888Packed, ibpfMono12Packed_V2, ibpfRGB888Packed,
                             ibpfYUV422_10Packed, ibpfYUV411_UYYVYY_Packed};
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  std::atomic<int> mismatches{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      int handle = -1;
      for (int round = 0; round < kRounds; ++round) {
        const int32_t format = formats[(t + round) % 6];
        const int32_t w = 8 + 4 * ((t + round) % 5);
        const int32_t h = 3 + t;
        auto src = torvex_test::makeSource(format, w, h, t * 31 + round);
        const std::vector<uint8_t> original = src->bytes;
        if (DMR_BuildTorvexImage(&src->buffer, &handle, round % 2 == 0 ? 0u : 1u, nullptr, 0) != 0) {
          ++failures;
          continue;
        }
        int bands = 0;
        IPL_BufInquire(handle, IPL_NB_BANDS, &bands);
        for (int band = 0; band < bands; ++band) {
          const std::vector<uint32_t> got = torvex_test::readBand(handle, band, w, h);
          for (int32_t i = 0; i < w * h; ++i)
            if (got[static_cast<size_t>(i)] !=
                torvex_test::expectedSample(format, original, src->channels, w, band, i % w, i / w))
              ++mismatches;
        }
        // A buffer over the source's memory goes before the source does.
        IPL_BufFree(handle);
        handle = -1;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
