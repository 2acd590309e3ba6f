// Video streams used from several threads at once: the first use loads
// FFmpeg once, two streams are written side by side, and a stream closed by
// one thread while another writes to it is refused, never touched.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ktDeviceManager.h"
#include "media/video_test_support.h"

namespace {

using kt_test::fillYuyv;
using kt_test::probeStream;
using kt_test::ScratchDir;
using kt_test::TestImage;

// Lets every thread pass at the same moment.
class StartGate {
 public:
  explicit StartGate(int count) : waiting_(count) {}
  void arriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--waiting_ == 0) {
      cv_.notify_all();
      return;
    }
    cv_.wait(lock, [this] { return waiting_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int waiting_;
};

TEST(VideoThreads, TwoStreamsWrittenAtOnceGiveTwoCompleteFiles) {
  ScratchDir dir;
  constexpr int kFrames = 15;
  StartGate gate(2);
  const TVideoCodec codecs[2] = {vcH264, vcMPEG2};
  const std::string names[2] = {dir.file("one"), dir.file("two")};
  int results[2] = {-1, -1};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      TestImage image(ibpfYUV422Packed, 48, 32);
      gate.arriveAndWait();
      // Both threads make the first stream of the process at once.
      HVIDEOSTREAM stream = nullptr;
      int result = DMR_OpenVideoStream(names[t].c_str(), 48, 32, codecs[t], 60, 3000, &stream);
      for (int n = 0; n < kFrames && result == DMR_NO_ERROR; ++n) {
        fillYuyv(image, n + 10 * t);
        result = DMR_SaveImageBufferToVideoStream(stream, &image.buffer, n * 40000);
        if (result == DMR_NO_ERROR && n == kFrames / 2) {
          result = DMR_PauseVideoStream(stream);
          if (result == DMR_NO_ERROR) result = DMR_ResumeVideoStream(stream);
        }
      }
      if (result == DMR_NO_ERROR) result = DMR_CloseVideoStream(stream);
      results[t] = result;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(results[0], DMR_NO_ERROR);
  EXPECT_EQ(results[1], DMR_NO_ERROR);
  EXPECT_EQ(probeStream(names[0] + ".mp4", "nb_read_frames"), std::to_string(kFrames));
  EXPECT_EQ(probeStream(names[1] + ".m2v", "nb_read_frames"), std::to_string(kFrames));
}

TEST(VideoThreads, AStreamClosedWhileAnotherThreadWritesIsRefusedThere) {
  ScratchDir dir;
  const std::string file = dir.file("shared.mp4");
  HVIDEOSTREAM stream = nullptr;
  ASSERT_EQ(DMR_OpenVideoStream(file.c_str(), 32, 16, vcH264, 50, 0, &stream), DMR_NO_ERROR);
  StartGate gate(2);
  std::atomic<int> written{0};
  std::atomic<int> unexpected{0};
  std::thread writer([&] {
    TestImage image(ibpfYUV422Packed, 32, 16);
    gate.arriveAndWait();
    for (int n = 0; n < 400; ++n) {
      fillYuyv(image, n);
      const int result = DMR_SaveImageBufferToVideoStream(stream, &image.buffer, n * 40000);
      if (result == DMR_NO_ERROR) {
        ++written;
      } else if (result == PH_INVALID_INPUT_PARAMETER) {
        break;  // closed: every later call is refused the same way
      } else {
        ++unexpected;
      }
    }
  });
  gate.arriveAndWait();
  // Close once the writer has made progress, while it is still writing.
  while (written.load() < 3) std::this_thread::yield();
  EXPECT_EQ(DMR_CloseVideoStream(stream), DMR_NO_ERROR);
  writer.join();
  EXPECT_EQ(unexpected.load(), 0);
  // Every frame accepted before the close is in the file.
  EXPECT_EQ(probeStream(file, "nb_read_frames"), std::to_string(written.load()));
}

}  // namespace
