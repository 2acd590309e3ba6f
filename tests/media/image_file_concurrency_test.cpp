// Image files saved from several threads at once, starting without a loaded
// FreeImage: the threads race to create the adapter, and every save must
// still succeed with a correct file.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/media_objects.h"
#include "image_file_support.h"
#include "media/freeimage_adapter.h"

namespace {

TEST(ImageFileConcurrency, FirstSavesFromManyThreads) {
  constexpr int kThreads = 4;
  kt_test::ScratchFolder folder;
  std::vector<std::unique_ptr<kt_test::TestBuffer>> images;
  for (int i = 0; i < kThreads; ++i) {
    images.push_back(std::make_unique<kt_test::TestBuffer>(ibpfRGB888Packed, 6, 4));
    // Each buffer gets its own seed, so a file written from another thread's pixels would not
    // match.
    kt_test::fillRandom(images.back()->data, static_cast<uint32_t>(i + 1));
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Each round starts without an adapter, so all four first saves race to create it.
    kt::mediaObjects().destroyAll();
    // Threads count themselves in waiting and spin until go, so their saves start as close
    // together as possible.
    std::atomic<int> waiting{0};
    std::atomic<bool> go{false};
    std::vector<int> results(kThreads, 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        const std::string file = folder.file("thread" + std::to_string(i) + ".png");
        waiting.fetch_add(1);
        while (!go.load()) std::this_thread::yield();
        results[static_cast<size_t>(i)] = DMR_SaveImageBuffer(&images[static_cast<size_t>(i)]->buffer, file.c_str(),
                                                               iffAuto);
      });
    }
    while (waiting.load() < kThreads) std::this_thread::yield();
    // Set only once every thread has counted itself, so none has started saving before the others
    // are ready.
    go.store(true);
    for (std::thread& t : threads) t.join();

    // After the race the slot holds an adapter that the saves created.
    EXPECT_NE(kt::mediaObjects().find<kt::FreeImageAdapter>(kt::MediaSlot::imageFileAdapter), nullptr);
    for (int i = 0; i < kThreads; ++i) {
      EXPECT_EQ(results[static_cast<size_t>(i)], DMR_NO_ERROR) << "thread " << i;
      const kt_test::DecodedImage got = kt_test::decodeImage(folder.file("thread" + std::to_string(i) + ".png"));
      ASSERT_TRUE(got.ok);
      // First pixel: the buffer holds blue, green, red.
      EXPECT_EQ(got.rgb[0], images[static_cast<size_t>(i)]->data[2]);
      EXPECT_EQ(got.rgb[2], images[static_cast<size_t>(i)]->data[0]);
    }
  }
}

}  // namespace
