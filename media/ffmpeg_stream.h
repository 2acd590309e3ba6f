// One video file being written: an FFmpeg encoder and muxer fed with image
// buffers and their capture times.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ktDeviceManager.h"
#include "media/ffmpeg_library_adapter.h"

namespace kt {

class LogMsgWriter;

// The name of a codec value: "vcMPEG2", "vcH264", "vcH265", or
// "UNKNOWN TVideoCodec(<value>)" in a buffer of the calling thread that the
// next such call overwrites.
const char* videoCodecName(int codec) noexcept;

// The file name a stream writes: `fileName` with the codec's extension
// appended unless it already ends in it (compared case-sensitively).
std::string videoFileName(const std::string& fileName, int codec);

// The x264/x265 constant-rate factor for a quality in percent: 51 for 0, 0
// for 100 (and above).
std::string qualityInPercentToCRFString(unsigned int quality_pc);

// The clock that times pauses, in nanoseconds; replaceable so that tests
// control how long a pause lasts. Null restores the steady clock.
using PauseClock = std::function<int64_t()>;
void setPauseClock(PauseClock clock);

class IVideoStream {
 public:
  virtual ~IVideoStream();
};

class FFmpegStream : public IVideoStream {
 public:
  // Creates the file and opens the encoder. Throws EInvalidInputParameter
  // for a codec other than the three, EDeviceManager with DEV_INTERNAL_ERROR
  // for every other failure; a failed construction leaves no file behind
  // that it created, and logs that it removed it.
  FFmpegStream(ffmpeg::LibraryAdapter& adapter, LogMsgWriter& log, const std::string& fileName, int width,
               int height, int codec, unsigned int quality_pc, unsigned int bitrate);
  // Drains the encoder and finishes the file.
  ~FFmpegStream() override;
  FFmpegStream(const FFmpegStream&) = delete;
  FFmpegStream& operator=(const FFmpegStream&) = delete;

  // Converts and encodes one image captured at timestamp_us (INT64_MIN:
  // unknown, the frame then follows the previous one by one frame period).
  // Returns 0 or the code it recorded as last error: DMR_EXECUTION_PROHIBITED
  // while paused, DMR_INVALID_PARAMETER for a buffer without data or channel
  // records, DEV_INPUT_PARAM_INVALID for a format that cannot be converted
  // or a buffer whose size or layout does not match the stream.
  int storeImage(const ImageBuffer* pBuffer, int64_t timestamp_us);

  int startPauseTimer();
  int stopPauseTimer();
  bool isPaused() const { return pauseStart_ns_.has_value(); }

  const std::string& fullFileName() const { return fullFileName_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // Frames handed to the encoder, and frames left out because their time
  // fell on the time of the frame before in the stream's time base.
  uint64_t framesEncoded() const { return framesEncoded_; }
  uint64_t framesDropped() const { return framesDropped_; }

 private:
  void encode(AVCodecContext* pEncCtx, AVFrame* pFrame, int64_t timestamp_us);
  // The presentation time of the next frame in the stream's time base; false
  // when the frame is to be left out.
  bool nextPts(int64_t timestamp_us, int64_t& pts);
  void writePackets(AVCodecContext* pEncCtx);
  void cleanUp() noexcept;
  [[noreturn]] void fail(const std::string& message);
  void logCallFailure(const char* function, const char* entryPoint, const char* arguments, int result);
  int validate(const ImageBuffer& buffer) const;
  void fillFrame(const ImageBuffer& buffer);

  ffmpeg::LibraryAdapter& ff_;
  LogMsgWriter& log_;
  const int targetPixelFormat_ = AV_PIX_FMT_YUV422P;
  AVFormatContext* pFormatContext_ = nullptr;
  AVCodecContext* pCodecContext_ = nullptr;
  AVPacket* pPacket_ = nullptr;
  bool fileOpened_ = false;
  bool headerWritten_ = false;
  AVFrame* pFrame_ = nullptr;
  AVStream* pVideoStream_ = nullptr;
  AVRational timeBase_{0, 1};

  // The capture time that is time 0 of the file; set by the first frame
  // with a known time, whatever its value.
  bool originSet_ = false;
  int64_t firstTimestamp_ = 0;
  // The last frame sent: its time in µs after the origin (pauses taken
  // off) and its presentation time in the stream's time base.
  bool anyFrameSent_ = false;
  int64_t lastTime_us_ = 0;
  int64_t lastPTS_ = 0;
  int64_t pausedTime_us_ = 0;
  std::optional<int64_t> pauseStart_ns_;

  std::string fileName_;
  std::string fullFileName_;
  int width_;
  int height_;
  int codec_;
  uint64_t framesEncoded_ = 0;
  uint64_t framesDropped_ = 0;
};

}  // namespace kt
