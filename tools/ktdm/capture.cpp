// ktdm capture. The acquisition loop waits for filled requests and hands
// each one to the consumers that need it (image-file savers, the video
// writer) through bounded queues; the last consumer unlocks the request and
// queues it again. A full queue drops the frame, which is counted, so slow
// saving never holds the camera back.
#include "tools/ktdm/capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ktDeviceManager.h"
#include "tools/ktdm/bounded_queue.h"
#include "tools/ktdm/commands.h"
#include "tools/ktdm/components.h"
#include "tools/ktdm/device_manager.h"
#include "tools/ktdm/errors.h"
#include "tools/ktdm/video_frames.h"

namespace ktdm {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Set by the signal handler and read by the acquisition loop and by the stop test used with
// --no-drop; volatile sig_atomic_t is the type the C and C++ standards let a handler write.
volatile std::sig_atomic_t gInterrupted = 0;

// C linkage lets sigaction take it as a handler; it only sets the flag, so no other work runs in
// signal context.
extern "C" void onInterrupt(int) { gInterrupted = 1; }

// Ctrl-C asks the capture to stop; a second Ctrl-C ends the process at once
// (the handler is reset after the first one).
class InterruptGuard {
 public:
  // The flag is cleared before the handler goes in, so a flag left by an earlier capture cannot
  // stop this one. SA_RESETHAND puts the default action back after the first delivery, which is
  // why a second Ctrl-C kills the process.
  InterruptGuard() {
    gInterrupted = 0;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousInt_);
    // SIGTERM gets the same handler, so a termination request also stops the capture and lets the
    // queues drain.
    sigaction(SIGTERM, &action, &previousTerm_);
  }
  // Puts back both saved actions when run() leaves the guard's scope, whether it returns or
  // throws, even after the handler has already reset itself.
  ~InterruptGuard() {
    sigaction(SIGINT, &previousInt_, nullptr);
    sigaction(SIGTERM, &previousTerm_, nullptr);
  }
  // Copying is deleted because a copy's destructor would restore the saved actions a second time.
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  struct sigaction previousInt_;
  struct sigaction previousTerm_;
};

struct FileFormat {
  const char* name;
  const char* extension;
  TImageFileFormat format;
};

// There is no entry for "none"; prepare() handles that name before any lookup.
constexpr FileFormat kFileFormats[] = {
    {"png", ".png", iffPNG}, {"tiff", ".tif", iffTIFF}, {"bmp", ".bmp", iffBMP}, {"jpeg", ".jpg", iffJPEG}};

struct VideoCodec {
  const char* name;
  TVideoCodec codec;
  const char* extension;
};

constexpr VideoCodec kVideoCodecs[] = {{"mpeg2", vcMPEG2, ".m2v"}, {"h264", vcH264, ".mp4"}, {"h265", vcH265, ".mp4"}};

// Returns nullptr for an unknown name so that the caller can word the usage error itself.
const FileFormat* fileFormatNamed(const std::string& name) {
  for (const FileFormat& f : kFileFormats) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

// Unlike fileFormatNamed, an unknown name throws a usage error here; the command line already
// limits --codec to these three names.
const VideoCodec& videoCodecNamed(const std::string& name) {
  for (const VideoCodec& c : kVideoCodecs) {
    if (name == c.name) return c;
  }
  throw ToolError(kExitUsage, "unknown codec '" + name + "' (mpeg2, h264 or h265)");
}

// Uses local time to the second and gives a relative name, so prepare() later resolves it against
// the current directory.
std::string defaultOutDir() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[64];
  std::strftime(name, sizeof name, "ktdm-capture-%Y%m%d-%H%M%S", &local);
  return name;
}

// Creates the folder when needed and proves that a file can be made in it.
void prepareFolder(const fs::path& dir) {
  std::error_code ec;
  // create_directories reports no error when the folder already exists; a path that names an
  // existing file passes here and is caught by the is_directory check.
  fs::create_directories(dir, ec);
  if (ec) throw ToolError(kExitFailure, "cannot create folder '" + dir.string() + "': " + ec.message());
  if (!fs::is_directory(dir)) throw ToolError(kExitFailure, "'" + dir.string() + "' is not a folder");
  const fs::path probe = dir / ".ktdm-write-test";
  // A real file is created to test writing; O_TRUNC lets a probe left behind by an earlier run be
  // reused. Any error from removing it afterwards is ignored.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw ToolError(kExitFailure, "cannot write to folder '" + dir.string() + "': " + std::strerror(errno));
  }
  ::close(fd);
  fs::remove(probe, ec);
}

// The name the video library gives the file: the codec's extension is
// appended unless the name already ends with it.
std::string videoFileName(const std::string& name, const VideoCodec& codec) {
  const std::string ext = codec.extension;
  // For example, "run" with h264 becomes "run.mp4", while "run.mp4" stays as it is; the comparison
  // is case-sensitive, so "run.MP4" becomes "run.MP4.mp4".
  if (name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0) return name;
  return name + ext;
}

std::string formatElapsed(double seconds) {
  // Works in whole tenths, truncating: 125.37 s gives 1253, printed as 2:05.3. Minutes are never
  // folded into hours.
  const auto total = static_cast<long>(seconds * 10.0);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld.%ld", total / 600, (total / 10) % 60, total % 10);
  return text;
}

// Shared by the acquisition loop and the saving threads; each thread adds without a lock while the
// progress display and the summary read them.
struct Stats {
  std::atomic<uint64_t> captured{0};
  std::atomic<uint64_t> saved{0};
  std::atomic<uint64_t> videoFrames{0};
  std::atomic<uint64_t> dropped{0};
  std::atomic<uint64_t> errors{0};
};

class ProgressPrinter {
 public:
  // Bar redraws a single line in place, Lines writes one full line per update, and None prints
  // nothing.
  enum class Mode { Bar, Lines, None };

  ProgressPrinter(Mode mode, const CaptureOptions& options) : mode_(mode), options_(options) {}

  // Prints at most every 0.1 s in bar mode or every 1 s in lines mode unless force is set;
  // lastPrint_ starts far in the past, so the first call prints.
  void update(const Stats& stats, double elapsed, bool force = false) {
    if (mode_ == Mode::None) return;
    const double interval = mode_ == Mode::Bar ? 0.1 : 1.0;
    if (!force && elapsed - lastPrint_ < interval) return;
    lastPrint_ = elapsed;
    const uint64_t frames = stats.captured.load();
    // The rate is averaged over the whole run, not over a recent window.
    const double fps = elapsed > 0 ? static_cast<double>(frames) / elapsed : 0.0;
    char figures[160];
    std::snprintf(figures, sizeof figures, "%.1f fps, %llu dropped, %s", fps,
                  static_cast<unsigned long long>(stats.dropped.load()), formatElapsed(elapsed).c_str());
    std::string done = std::to_string(frames);
    if (options_.count) done += "/" + std::to_string(*options_.count);
    if (mode_ == Mode::Lines) {
      std::cerr << "capture: " << done << " frames, " << figures << std::endl;
      return;
    }
    // The fraction comes from --count first and from --duration otherwise; with neither (run until
    // Ctrl-C) it stays -1 and no bar is drawn. For example, 45 of 60 frames gives 0.75 × 30 =
    // 22.5, so 22 cells are filled.
    double fraction = -1.0;
    if (options_.count && *options_.count > 0) {
      fraction = static_cast<double>(frames) / static_cast<double>(*options_.count);
    } else if (options_.duration && *options_.duration > 0) {
      fraction = elapsed / *options_.duration;
    }
    std::string bar;
    if (fraction >= 0) {
      const int width = 30;
      // Clamped at 1 because elapsed time can pass the duration before the loop notices.
      const int filled = static_cast<int>(std::min(1.0, fraction) * width);
      bar = "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '.') + "] ";
    }
    // A carriage return plus the erase-to-end-of-line escape redraws the bar over the previous
    // one.
    std::cerr << "\r\x1b[K" << bar << done << " frames  " << figures << std::flush;
    barShown_ = true;
  }

  void finish() {
    // Ends the bar's line so that the summary starts on a fresh line; lines mode already ends
    // every line.
    if (mode_ == Mode::Bar && barShown_) std::cerr << std::endl;
  }

 private:
  Mode mode_;
  // Held by reference, so the options must outlive the printer; in run() both come from the same
  // Capture.
  const CaptureOptions& options_;
  double lastPrint_ = -1e9;
  bool barShown_ = false;
};

// One filled request shared by its consumers. pending counts the consumers that still hold it, and
// the one that brings it to zero unlocks the request.
struct Frame {
  int request = -1;
  int32_t frameNr = -1;
  int64_t timestamp_us = 0;
  std::atomic<int> pending{0};
};
using FramePtr = std::shared_ptr<Frame>;

// prepare() checks the options and folders, run() queues requests, starts the consumer threads and
// runs the acquisition loop, and release() returns each request to the device once every consumer
// is done with it.
class Capture {
 public:
  Capture(const CaptureOptions& options, HDRV hDrv, std::string serial)
      : options_(options), hDrv_(hDrv), serial_(std::move(serial)) {}

  int run();

 private:
  void prepare();
  void queueRequest();
  void release(Frame& frame);
  void recordFailure(const std::string& message, int status);
  bool failed() const { return failed_.load(); }
  void imageSaver();
  void videoWriter();
  bool saveImage(const Frame& frame, ImageBuffer*& desc);
  int64_t extendTimestamp(int32_t stamp, Clock::time_point now);
  void printSummary(double elapsed) const;

  const CaptureOptions& options_;
  HDRV hDrv_;
  std::string serial_;
  // Null when --format is none; run() treats a null format as "no image files".
  const FileFormat* fileFormat_ = nullptr;
  // Null unless --video was given; run() treats a null codec as "no video".
  const VideoCodec* codec_ = nullptr;
  fs::path outDir_;
  std::string videoFile_;
  unsigned int threads_ = 1;
  size_t queueLength_ = 1;
  std::unique_ptr<BoundedQueue<FramePtr>> imageQueue_;
  std::unique_ptr<BoundedQueue<FramePtr>> videoQueue_;
  Stats stats_;
  // Once set, released requests are no longer handed back to the device for filling.
  std::atomic<bool> stopping_{false};
  // A fast check read by every thread; the message and status under failureMutex_ hold only the
  // first failure.
  std::atomic<bool> failed_{false};
  std::mutex failureMutex_;
  std::string failure_;
  int failureStatus_ = kExitOk;
  bool interrupted_ = false;
  // Written by the video thread and read in printSummary after that thread has been joined.
  bool videoOpened_ = false;
  Clock::time_point start_;
  // Time stamps of the camera are 32-bit microseconds; they are extended to
  // 64 bits across wrap-arounds.
  bool haveStamp_ = false;
  // The last raw stamp seen, used to detect a wrap-around.
  uint32_t lastStamp_ = 0;
  // The number of wraps seen so far, times 2^32, added to every raw stamp.
  int64_t stampBase_ = 0;
};

// Runs before any request is queued, so an unknown name or an unwritable folder fails before
// acquisition starts. The video's folder is checked before the image folder.
void Capture::prepare() {
  if (options_.format != "none") {
    fileFormat_ = fileFormatNamed(options_.format);
    if (fileFormat_ == nullptr) {
      throw ToolError(kExitUsage, "unknown image format '" + options_.format + "' (png, tiff, bmp, jpeg or none)");
    }
  }
  if (!options_.video.empty()) {
    codec_ = &videoCodecNamed(options_.codec);
    if (options_.quality > 100) throw ToolError(kExitUsage, "--quality must be 0 to 100");
    videoFile_ = videoFileName(options_.video, *codec_);
    fs::path parent = fs::path(videoFile_).parent_path();
    // A bare file name has an empty parent path, so the current directory is tested instead.
    if (parent.empty()) parent = ".";
    prepareFolder(parent);
  }
  if (fileFormat_ != nullptr) {
    outDir_ = options_.outDir.empty() ? fs::path(defaultOutDir()) : fs::path(options_.outDir);
    prepareFolder(outDir_);
    // The folder is made absolute only after it exists, so the summary shows a full path;
    // lexically_normal removes "." and ".." parts without touching the filesystem.
    outDir_ = fs::absolute(outDir_).lexically_normal();
  }
  // hardware_concurrency may return 0, hence the max with 1. By default 8 cores give 4 threads and
  // 2 cores give 2.
  const unsigned int cores = std::max(1u, std::thread::hardware_concurrency());
  threads_ = options_.threads > 0 ? options_.threads : std::min(4u, cores);
}

// Also called from the consumer threads, so failures are recorded rather than thrown.
// DEV_NO_FREE_REQUEST_AVAILABLE is not a failure: every request is already queued.
void Capture::queueRequest() {
  const int status = DMR_ImageRequestSingle(hDrv_, 0, nullptr);
  if (status != 0 && status != DEV_NO_FREE_REQUEST_AVAILABLE) {
    recordFailure(DmrError("DMR_ImageRequestSingle", status, lastErrorTextFor(status)).what(), kExitFailure);
  }
}

void Capture::release(Frame& frame) {
  // fetch_sub returns the old value, so only the caller that sees 1 goes on. With pending at 2
  // (images and video), the first release sees 2 and returns, and the second sees 1 and unlocks
  // the request.
  if (frame.pending.fetch_sub(1) > 1) return;
  const int status = DMR_ImageRequestUnlock(hDrv_, frame.request);
  if (status != 0) {
    recordFailure(DmrError("DMR_ImageRequestUnlock", status, lastErrorTextFor(status)).what(), kExitFailure);
    return;
  }
  if (!stopping_.load()) queueRequest();
}

// Later failures still set failed_ but keep the first message and status; the mutex lets any
// thread call this.
void Capture::recordFailure(const std::string& message, int status) {
  std::lock_guard<std::mutex> lock(failureMutex_);
  if (failure_.empty()) {
    failure_ = message;
    failureStatus_ = status;
  }
  failed_.store(true);
}

// desc belongs to one calling thread and is refilled for each request; imageSaver releases it once
// at the end. A false result means the failure has already been recorded.
bool Capture::saveImage(const Frame& frame, ImageBuffer*& desc) {
  int status = DMR_GetImageRequestBuffer(hDrv_, frame.request, &desc);
  if (status != 0) {
    recordFailure(DmrError("DMR_GetImageRequestBuffer", status, lastErrorTextFor(status)).what(), kExitFailure);
    return false;
  }
  char name[64];
  // Pads to six digits, so frame 42 saved as PNG becomes frame_000042.png; larger numbers simply
  // use more digits.
  std::snprintf(name, sizeof name, "frame_%06d%s", frame.frameNr, fileFormat_->extension);
  const fs::path target = outDir_ / name;
  // The image is written under a temporary name and renamed when complete,
  // so the folder only ever holds whole files.
  const fs::path partial = outDir_ / (std::string(".") + name + ".part");
  status = DMR_SaveImageBuffer(desc, partial.c_str(), fileFormat_->format);
  if (status != 0) {
    const std::string detail = lastErrorTextFor(status);
    std::error_code ec;
    fs::remove(partial, ec);
    recordFailure(DmrError("DMR_SaveImageBuffer", status, detail, target.string()).what(), kExitFailure);
    return false;
  }
  std::error_code ec;
  // The rename stays within one folder and replaces an existing file of the target name.
  fs::rename(partial, target, ec);
  if (ec) {
    fs::remove(partial, ec);
    recordFailure("cannot rename '" + partial.string() + "': " + ec.message(), kExitFailure);
    return false;
  }
  return true;
}

// Each saving thread runs this loop until pop() returns empty after close and drain. After a
// failure, frames are still popped and released without saving, so every request is still unlocked
// and the queue empties.
void Capture::imageSaver() {
  ImageBuffer* desc = nullptr;
  while (std::optional<FramePtr> frame = imageQueue_->pop()) {
    if (!failed()) {
      if (saveImage(**frame, desc)) {
        stats_.saved.fetch_add(1);
      } else {
        stats_.errors.fetch_add(1);
      }
    }
    release(**frame);
  }
  if (desc != nullptr) DMR_ReleaseImageRequestBufferDesc(&desc);
}

// Runs on a single thread, so frames reach the stream in queue order. The stream is opened on the
// first usable frame, using that frame's size.
void Capture::videoWriter() {
  ImageBuffer* desc = nullptr;
  ImageBuffer* converted = nullptr;
  HVIDEOSTREAM stream = nullptr;
  while (std::optional<FramePtr> item = videoQueue_->pop()) {
    Frame& frame = **item;
    if (!failed()) {
      int status = DMR_GetImageRequestBuffer(hDrv_, frame.request, &desc);
      if (status != 0) {
        recordFailure(DmrError("DMR_GetImageRequestBuffer", status, lastErrorTextFor(status)).what(), kExitFailure);
      } else if (!videoTakesFormat(desc->iPixelFormat) && !canConvertForVideo(desc->iPixelFormat)) {
        recordFailure("images of pixel format " + std::to_string(desc->iPixelFormat) +
                          " cannot be written to a video; set the camera to YUV422Packed, YUV422Planar, Mono8, "
                          "RGB888Packed, BGR888Packed or RGBx888Packed",
                      kExitFailure);
      } else {
        if (stream == nullptr) {
          status = DMR_OpenVideoStream(options_.video.c_str(), desc->iWidth, desc->iHeight, codec_->codec,
                                       options_.quality, options_.bitrate, &stream);
          if (status != 0) {
            stream = nullptr;
            recordFailure(DmrError("DMR_OpenVideoStream", status, lastErrorTextFor(status), videoFile_).what(),
                          kExitFailure);
          } else {
            videoOpened_ = true;
          }
        }
        // source stays the request's own buffer unless a conversion is needed below.
        const ImageBuffer* source = desc;
        if (stream != nullptr && !videoTakesFormat(desc->iPixelFormat)) {
          // The conversion buffer is reused while the frame size stays the same and is allocated
          // again when the size changes.
          if (converted != nullptr &&
              (converted->iWidth != desc->iWidth || converted->iHeight != desc->iHeight)) {
            DMR_ReleaseImageBuffer(&converted);
          }
          if (converted == nullptr) {
            status = DMR_AllocImageBuffer(&converted, ibpfYUV422Planar, desc->iWidth, desc->iHeight);
            if (status != 0) {
              converted = nullptr;
              recordFailure(DmrError("DMR_AllocImageBuffer", status, lastErrorTextFor(status)).what(), kExitFailure);
            }
          }
          // When the allocation or the conversion fails, source becomes null and the frame is
          // skipped without being counted; a failed conversion records no failure.
          source = converted != nullptr && toYuv422Planar(*desc, *converted) ? converted : nullptr;
        }
        if (stream != nullptr && source != nullptr) {
          // The time stamp comes from extendTimestamp in microseconds, which gives the video its
          // time line.
          status = DMR_SaveImageBufferToVideoStream(stream, source, frame.timestamp_us);
          if (status != 0) {
            stats_.errors.fetch_add(1);
            recordFailure(DmrError("DMR_SaveImageBufferToVideoStream", status, lastErrorTextFor(status), videoFile_)
                              .what(),
                          kExitFailure);
          } else {
            stats_.videoFrames.fetch_add(1);
          }
        }
      }
    }
    release(frame);
  }
  // Closing the stream writes the file's trailer.
  if (stream != nullptr) {
    // The stream is closed only after the queue has drained, so every accepted frame comes before
    // the trailer.
    const int status = DMR_CloseVideoStream(stream);
    if (status != 0) {
      recordFailure(DmrError("DMR_CloseVideoStream", status, lastErrorTextFor(status), videoFile_).what(),
                    kExitFailure);
    }
  }
  // The conversion buffer and descriptor are freed only after the stream is closed.
  if (converted != nullptr) DMR_ReleaseImageBuffer(&converted);
  if (desc != nullptr) DMR_ReleaseImageRequestBufferDesc(&desc);
}

// Called only from the acquisition loop, so the stamp fields need no lock. A negative stamp seen
// before any camera stamp is replaced by the time since start_.
int64_t Capture::extendTimestamp(int32_t stamp, Clock::time_point now) {
  if (stamp < 0 && !haveStamp_) {
    // No time stamp from the camera: the time of arrival stands in.
    return std::chrono::duration_cast<std::chrono::microseconds>(now - start_).count();
  }
  const auto value = static_cast<uint32_t>(stamp);
  // Any value lower than the last one counts as a wrap. For example, last 0xFFFFFF00 then
  // 0x00000100 raises the base by 4294967296, giving 4294967552.
  if (haveStamp_ && value < lastStamp_) stampBase_ += int64_t{1} << 32;
  haveStamp_ = true;
  lastStamp_ = value;
  return stampBase_ + value;
}

int Capture::run() {
  prepare();
  const bool images = fileFormat_ != nullptr;
  const bool video = codec_ != nullptr;

  // The saving queue should hold fewer frames than the device has requests,
  // so that the camera keeps a few to fill while the savers work. A device
  // that publishes its request count gets enough of them for this capture.
  const size_t wantedQueue = options_.queue > 0 ? options_.queue : 2 * static_cast<size_t>(threads_);
  HOBJ hRequestCount = INVALID_ID;
  if ((images || video) && OBJ_GetHandle(hDrv_, "System/RequestCount", &hRequestCount) == 0 &&
      hRequestCount != INVALID_ID) {
    int current = 0;
    // Asks for four more requests than the queue, capped at 256; a queue of 8 asks for 12. The
    // count is only raised, never lowered, and errors from these property calls are ignored.
    const int wanted = static_cast<int>(std::min<size_t>(256, wantedQueue + 4));
    if (OBJ_GetI(hRequestCount, &current, 0) == 0 && current < wanted) OBJ_SetI(hRequestCount, wanted, 0);
  }

  // Queue every request the device has free (bounded, should a device
  // report no limit).
  int requests = 0;
  // Stops at the first DEV_NO_FREE_REQUEST_AVAILABLE; check() throws on any other error. The cap
  // of 1024 ends the loop if the device never reports that it is out of requests.
  for (; requests < 1024; ++requests) {
    const int status = DMR_ImageRequestSingle(hDrv_, 0, nullptr);
    if (status == DEV_NO_FREE_REQUEST_AVAILABLE) break;
    check("DMR_ImageRequestSingle", status);
  }
  if (requests == 0) throw ToolError(kExitFailure, "the device has no free request to capture into");
  // Two requests stay with the camera when the savers lag, so that it keeps
  // delivering and a full queue shows as counted drops.
  queueLength_ = options_.queue > 0 ? options_.queue
                                    : std::min(wantedQueue, static_cast<size_t>(std::max(1, requests - 2)));
  // Both queues are created even when only one is used; an unused queue is simply closed at the
  // end.
  imageQueue_ = std::make_unique<BoundedQueue<FramePtr>>(queueLength_);
  videoQueue_ = std::make_unique<BoundedQueue<FramePtr>>(queueLength_);

  std::vector<std::thread> workers;
  if (images) {
    // Consumers start before acquisition, so the first frames find someone waiting on the queue.
    for (unsigned int i = 0; i < threads_; ++i) workers.emplace_back([this] { imageSaver(); });
  }
  if (video) workers.emplace_back([this] { videoWriter(); });

  const bool tty = ::isatty(STDERR_FILENO) != 0;
  ProgressPrinter::Mode mode = ProgressPrinter::Mode::None;
  // With auto, a terminal on stderr gets the bar and anything else gets lines.
  if (options_.progress == "bar" || (options_.progress == "auto" && tty)) mode = ProgressPrinter::Mode::Bar;
  if (options_.progress == "lines" || (options_.progress == "auto" && !tty)) mode = ProgressPrinter::Mode::Lines;
  ProgressPrinter progress(mode, options_);

  // Installed just before acquisition; its destructor restores the earlier handlers however run()
  // ends.
  InterruptGuard interruptGuard;
  start_ = Clock::now();
  Clock::time_point lastImage = start_;
  // A failed start is recorded, not thrown, so the loop never runs but the threads are still
  // joined and a summary is printed.
  const int startStatus = DMR_AcquisitionStart(hDrv_);
  if (startStatus != 0) {
    recordFailure(DmrError("DMR_AcquisitionStart", startStatus, lastErrorTextFor(startStatus)).what(), kExitFailure);
  }
  auto elapsed = [this] { return std::chrono::duration<double>(Clock::now() - start_).count(); };

  // The stop conditions are checked before each wait, and the 100 ms wait limits how late a Ctrl-C
  // or the duration is noticed.
  while (!failed()) {
    if (gInterrupted != 0) {
      interrupted_ = true;
      break;
    }
    if (options_.count && stats_.captured.load() >= *options_.count) break;
    if (options_.duration && elapsed() >= *options_.duration) break;
    int nr = -1;
    const int status = DMR_ImageRequestWaitFor(hDrv_, 100, 0, &nr);
    const Clock::time_point now = Clock::now();
    if (status == DEV_WAIT_FOR_REQUEST_FAILED || status == DMR_TIMEOUT) {
      // Measured from the last delivered image (or from the start); with --timeout 5, about 50
      // empty waits pass before the capture fails.
      if (std::chrono::duration<double>(now - lastImage).count() > options_.timeout) {
        char text[128];
        std::snprintf(text, sizeof text, "no image from the camera for %.1f s", options_.timeout);
        recordFailure(text, kExitFailure);
      }
      progress.update(stats_, elapsed());
      continue;
    }
    if (status != 0) {
      recordFailure(DmrError("DMR_ImageRequestWaitFor", status, lastErrorTextFor(status)).what(), kExitFailure);
      break;
    }
    lastImage = now;
    auto frame = std::make_shared<Frame>();
    frame->request = nr;
    // A single share, so each early exit below unlocks the request at once through release().
    frame->pending.store(1);
    RequestResult result{};
    const int resultStatus = DMR_GetImageRequestResult(hDrv_, nr, &result);
    // A request that came back with an error counts as an error, not as a captured frame, and goes
    // straight back to the device.
    if (resultStatus != 0 || result.result != 0) {
      stats_.errors.fetch_add(1);
      release(*frame);
      continue;
    }
    RequestInfo info;
    std::memset(&info, 0, sizeof info);
    // The short form leaves the time stamp out: the full record carries the
    // capture time that the video's time line is built from.
    if (DMR_GetImageRequestInfoEx(hDrv_, nr, &info, sizeof info, 0, 0) != 0) info.frameNr = -1, info.timeStamp_us = -1;
    // The count is read before it is raised, so the first fallback number is 0.
    frame->frameNr = info.frameNr >= 0 ? info.frameNr : static_cast<int32_t>(stats_.captured.load());
    frame->timestamp_us = extendTimestamp(info.timeStamp_us, now);
    stats_.captured.fetch_add(1);

    // With neither images nor video, frames are only counted.
    if (!images && !video) {
      release(*frame);
    } else if (options_.noDrop) {
      // pending is set to the number of consumers before any push, so a consumer that finishes
      // early cannot reach zero too soon. A refused push gives up that share. Waiting here holds
      // requests, so the camera waits too.
      frame->pending.store((images ? 1 : 0) + (video ? 1 : 0));
      auto stop = [this] { return gInterrupted != 0 || failed(); };
      if (images && !imageQueue_->pushWaiting(frame, stop)) release(*frame);
      if (video && !videoQueue_->pushWaiting(frame, stop)) release(*frame);
    } else if ((images && !imageQueue_->hasRoom()) || (video && !videoQueue_->hasRoom())) {
      stats_.dropped.fetch_add(1);
      release(*frame);
    } else {
      // Only this loop pushes, so the room just seen is still there.
      frame->pending.store((images ? 1 : 0) + (video ? 1 : 0));
      if (images) imageQueue_->tryPush(frame);
      if (video) videoQueue_->tryPush(frame);
    }
    progress.update(stats_, elapsed());
  }
  // Taken before the backlog is drained, so the rate and summary leave out the time spent saving
  // after acquisition ended.
  const double acquisitionTime = elapsed();

  // Set before acquisition stops so that releases during draining do not queue requests again.
  stopping_.store(true);
  DMR_AcquisitionStop(hDrv_);
  // Every frame that was accepted is saved before the tool ends.
  imageQueue_->close();
  videoQueue_->close();
  for (std::thread& worker : workers) worker.join();
  // Reset only after the joins, when no consumer holds a request any more.
  DMR_ImageRequestReset(hDrv_, 0, 1);
  // The forced update shows the final counts even if the last print was recent.
  progress.update(stats_, acquisitionTime, true);
  progress.finish();
  printSummary(acquisitionTime);
  if (failed()) {
    std::cerr << "ktdm: " << failure_ << std::endl;
    return failureStatus_;
  }
  return kExitOk;
}

void Capture::printSummary(double elapsed) const {
  const uint64_t frames = stats_.captured.load();
  const double fps = elapsed > 0 ? static_cast<double>(frames) / elapsed : 0.0;
  // Counts every saved image plus one file for the video when its stream was opened.
  const uint64_t files = stats_.saved.load() + (videoOpened_ ? 1 : 0);
  if (options_.json) {
    // out_dir and video are JSON null when not used, and saving_threads is 0 without image files.
    nlohmann::json summary = {{"device", serial_},
                              {"frames", frames},
                              {"elapsed_s", elapsed},
                              {"fps", fps},
                              {"saved", stats_.saved.load()},
                              {"dropped", stats_.dropped.load()},
                              {"errors", stats_.errors.load()},
                              {"files_written", files},
                              {"format", options_.format},
                              {"saving_threads", fileFormat_ != nullptr ? threads_ : 0u},
                              {"queue_length", queueLength_},
                              {"interrupted", interrupted_},
                              {"out_dir", fileFormat_ != nullptr ? nlohmann::json(outDir_.string()) : nullptr}};
    if (codec_ != nullptr) {
      summary["video"] = {{"file", videoFile_}, {"codec", codec_->name}, {"frames", stats_.videoFrames.load()}};
    } else {
      summary["video"] = nullptr;
    }
    std::cout << summary.dump(2) << std::endl;
    return;
  }
  std::ostringstream out;
  char line[256];
  std::snprintf(line, sizeof line, "Captured %llu frames from %s in %.2f s (%.1f fps)%s.\n",
                static_cast<unsigned long long>(frames), serial_.c_str(), elapsed, fps,
                interrupted_ ? ", stopped by Ctrl-C" : "");
  out << line;
  std::snprintf(line, sizeof line, "Dropped %llu, errors %llu, files written %llu.\n",
                static_cast<unsigned long long>(stats_.dropped.load()),
                static_cast<unsigned long long>(stats_.errors.load()), static_cast<unsigned long long>(files));
  out << line;
  if (fileFormat_ != nullptr) {
    out << "Images: " << stats_.saved.load() << " " << options_.format << " files in " << outDir_.string() << "\n";
  }
  if (codec_ != nullptr) {
    out << "Video: " << videoFile_ << " (" << codec_->name << ", " << stats_.videoFrames.load() << " frames)\n";
  }
  std::cout << out.str() << std::flush;
}

}  // namespace

// The device is opened by serial or pattern and reset to its default settings, then each --set is
// applied in order, so a later assignment to the same path wins. Only the first '=' splits, so a
// value may contain '='; an empty path is rejected and an empty value is passed through.
int runCapture(const CaptureOptions& options) {
  DeviceManager manager;
  OpenedDevice device(manager.find(options.serial));
  DMR_LoadSettingFromDefault(device.hDrv());
  for (const std::string& assignment : options.settings) {
    const size_t eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0) {
      throw ToolError(kExitUsage, "'" + assignment + "' is not of the form PATH=VALUE");
    }
    const std::string path = assignment.substr(0, eq);
    setValue(resolvePath(device.hDrv(), path), path, assignment.substr(eq + 1));
  }
  Capture capture(options, device.hDrv(), device.summary().serial);
  return capture.run();
}

}  // namespace ktdm

namespace ktdm {

void addCaptureCommand(CLI::App& app, CommandContext& context) {
  auto* capture = app.add_subcommand(
      "capture",
      "Capture images from a device into image files and/or a video. Ctrl-C stops the capture cleanly: every "
      "accepted frame is saved and the video is finished. Without --count or --duration it runs until Ctrl-C.");
  // The storage is shared-owned because the callback runs after this function returns; count and
  // duration are parsed as plain values and turned into optionals only when given.
  auto options = std::make_shared<CaptureOptions>();
  auto serial = std::make_shared<std::string>();
  auto count = std::make_shared<uint64_t>(0);
  auto duration = std::make_shared<double>(0.0);
  capture->add_option("SERIAL", *serial, "Serial number or pattern of the device");
  auto* countOption = capture->add_option("-n,--count", *count, "Number of frames to capture")
                          ->check(CLI::PositiveNumber);
  // Excluding --count means at most one limit is set; with neither, the capture runs until
  // interrupted.
  capture->add_option("-t,--duration", *duration, "Seconds to capture")
      ->check(CLI::PositiveNumber)
      ->excludes(countOption);
  capture->add_option("-o,--out", options->outDir,
                      "Folder for the image files (created when missing; default: ktdm-capture-DATE-TIME)");
  capture->add_option("-f,--format", options->format, "Image file format")
      ->check(CLI::IsMember({"png", "tiff", "bmp", "jpeg", "none"}));
  auto* videoOption = capture->add_option("--video", options->video,
                                          "Also write a video to this file (the codec's extension is appended "
                                          "when missing)");
  capture->add_option("--codec", options->codec, "Video codec")
      ->check(CLI::IsMember({"mpeg2", "h264", "h265"}))
      ->needs(videoOption);
  capture->add_option("--bitrate", options->bitrate, "Video bit rate in kbit/s (MPEG-2)")
      ->check(CLI::PositiveNumber)
      ->needs(videoOption);
  capture->add_option("--quality", options->quality, "Video quality in percent (H.264, H.265)")
      ->check(CLI::Range(0u, 100u))
      ->needs(videoOption);
  capture->add_option("-s,--set", options->settings,
                      "PATH=VALUE applied for this capture only (may be given several times)");
  capture->add_option("--threads", options->threads, "Saving threads (default: up to 4, one per core)")
      ->check(CLI::Range(1u, 64u));
  capture->add_option("--queue", options->queue, "Frames the saving queue holds before frames are dropped")
      ->check(CLI::Range(1u, 4096u));
  capture->add_flag("--no-drop", options->noDrop,
                    "Never drop frames: when the savers lag, wait for them (the camera then waits too)");
  capture->add_option("--timeout", options->timeout, "Seconds without an image after which the capture fails")
      ->check(CLI::PositiveNumber);
  capture->add_option("--progress", options->progress,
                      "Progress display: a bar on a terminal, plain lines otherwise (auto), or as chosen")
      ->check(CLI::IsMember({"auto", "bar", "lines", "none"}));
  capture->add_flag("--json", options->json, "Print the summary as JSON");
  capture->callback([capture, options, serial, count, duration, &context] {
    // Works on a copy, so the parsed values stay as they were; context is captured by reference
    // and must outlive the app.
    CaptureOptions run = *options;
    if (capture->count("SERIAL") > 0) run.serial = *serial;
    if (capture->count("--count") > 0) run.count = *count;
    if (capture->count("--duration") > 0) run.duration = *duration;
    context.status = runCapture(run);
  });
}

}  // namespace ktdm
