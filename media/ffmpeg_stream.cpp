/*
 * Writes one video file through the FFmpeg entry points of a LibraryAdapter. The constructor
 * builds the output context, the stream, the encoder, the file and its header, then one reusable
 * frame, and any failure goes through fail(), which frees everything and throws. storeImage checks
 * an ImageBuffer, copies its YUV 4:2:2 data into that frame and encodes it with a time from
 * nextPts, which turns capture times (less paused time) into stream times. cleanUp, run by the
 * destructor, drains the encoder, writes the trailer and frees all FFmpeg objects. The pause clock
 * is shared by every stream of the process and guarded by a mutex.
 */
#include "media/ffmpeg_stream.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "acquisition/pixel_formats.h"
#include "frame/exceptions.h"
#include "logging/log_msg_writer.h"
#include "media/video_yuv422_conversion.h"

namespace kt {

namespace {

// Function names put in front of log lines; with kEntryPointPrefix, a logged failure reads like a
// call on the adapter's entry point.
constexpr const char* kConstructor = "kt::FFmpegStream::FFmpegStream";
constexpr const char* kStoreImage = "kt::FFmpegStream::storeImage";
constexpr const char* kEntryPointPrefix = "ffmpeg::LibraryAdapter::instance()->";

// The frame rate every stream declares; a frame without a capture time
// follows the one before by one period of it.
constexpr AVRational kFrameRate{25, 1};
// 40,000 us, one frame period at 25 frames/s; kMicroseconds is the time base that capture times
// come in.
constexpr int64_t kFramePeriod_us = 1000000 / 25;
constexpr AVRational kMicroseconds{1, 1000000};

// One clock for the whole process: the mutex keeps setPauseClock from replacing it while a stream
// on another thread calls it.
std::mutex pauseClockMutex;
PauseClock pauseClock;

// Nanoseconds from the installed pause clock if one is set, otherwise from steady_clock; the lock
// is held only while the installed clock is checked and called.
int64_t pauseClockNow() {
  {
    std::lock_guard<std::mutex> lock(pauseClockMutex);
    if (pauseClock) return pauseClock();
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// printf-style text in a 1024-byte buffer; longer text is cut short by vsnprintf, which always
// ends it with a NUL.
std::string format(const char* fmt, ...) KT_PRINTF_MEMBER(1, 2);
std::string format(const char* fmt, ...) {
  char text[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

// a - b, clamped on overflow: subtracting a negative b can only overflow upwards, so INT64_MAX;
// otherwise INT64_MIN, e.g. INT64_MIN - 1 gives INT64_MIN.
int64_t saturatingSub(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
}

}  // namespace

// Any value other than the three codecs is printed into a thread-local buffer that the next
// unknown value on the same thread overwrites.
const char* videoCodecName(int codec) noexcept {
  switch (codec) {
    case vcMPEG2:
      return "vcMPEG2";
    case vcH264:
      return "vcH264";
    case vcH265:
      return "vcH265";
    default:
      break;
  }
  thread_local char buffer[64];
  std::snprintf(buffer, sizeof buffer, "UNKNOWN TVideoCodec(%d)", codec);
  return buffer;
}

// Appends ".m2v" for MPEG-2 and ".mp4" for H.264/H.265 unless the name already ends with it: "run"
// becomes "run.mp4", "run.mp4" stays. The compare is case-sensitive, so "run.MP4" becomes
// "run.MP4.mp4".
std::string videoFileName(const std::string& fileName, int codec) {
  const char* extension = codec == vcMPEG2 ? ".m2v" : (codec == vcH264 || codec == vcH265) ? ".mp4" : "";
  const size_t n = std::strlen(extension);
  if (fileName.size() >= n && fileName.compare(fileName.size() - n, n, extension) == 0) return fileName;
  return fileName + extension;
}

// Maps 0..100 % onto CRF 51..0, values above 100 counting as 100, the product being truncated: 80
// % gives 51 - 40 = 11, 0 % gives 51, 100 % gives 0.
std::string qualityInPercentToCRFString(unsigned int quality_pc) {
  const unsigned int crf = 51u - static_cast<unsigned int>(std::min(quality_pc, 100u) * 0.51);
  char text[16];
  std::snprintf(text, sizeof text, "%u", crf);
  return text;
}

// Every stream's pause timer reads this clock; an empty function brings back steady_clock.
void setPauseClock(PauseClock clock) {
  std::lock_guard<std::mutex> lock(pauseClockMutex);
  pauseClock = std::move(clock);
}

IVideoStream::~IVideoStream() = default;

// The error text comes from the adapter, which falls back to the code's name when FFmpeg cannot
// describe it.
void FFmpegStream::logCallFailure(const char* function, const char* entryPoint, const char* arguments,
                                  int result) {
  log_.logError("%s: Call to '%s%s%s' failed. Error: %d(%s).\n", function, kEntryPointPrefix, entryPoint,
                arguments, result, ff_.getFFmpegErrorString(result).c_str());
}

// fileOpened_ is read before cleanUp, which resets it. The throw means construction never
// completes, so the destructor does not run and cleanUp here is the only one.
void FFmpegStream::fail(const std::string& message) {
  const bool createdFile = fileOpened_;
  cleanUp();
  if (createdFile) {
    // The file was created (or truncated) for this stream and holds no
    // playable video: it does not stay behind looking like one.
    if (std::remove(fullFileName_.c_str()) == 0) {
      log_.logError("%s(%d): Removed the incomplete file '%s'.\n", kConstructor, __LINE__, fullFileName_.c_str());
    } else {
      log_.logError("%s(%d): The file '%s' is incomplete and could not be removed.\n", kConstructor, __LINE__,
                    fullFileName_.c_str());
    }
  }
  throw EDeviceManager(message, DEV_INTERNAL_ERROR);
}

FFmpegStream::FFmpegStream(ffmpeg::LibraryAdapter& adapter, LogMsgWriter& log, const std::string& fileName,
                           int width, int height, int codec, unsigned int quality_pc, unsigned int bitrate)
    : ff_(adapter), log_(log), fileName_(fileName), width_(width), height_(height), codec_(codec) {
  const char* codecName = videoCodecName(codec);
  log_.logInfo("%s(%d): Stream '%s'(%dx%d, %s) created(%p).\n", kConstructor, __LINE__, fileName.c_str(), width,
               height, codecName, static_cast<void*>(this));
  // The full name is built before the codec check so the error message names the file that would
  // have been written.
  fullFileName_ = videoFileName(fileName, codec);
  const char* file = fullFileName_.c_str();
  if (codec != vcMPEG2 && codec != vcH264 && codec != vcH265) {
    throw EInvalidInputParameter(format("Unsupported video codec(%s(%d)) for '%s'", codecName, codec, file));
  }
  // MPEG-2 counts time in 1/25 s ticks, so two frames less than 40 ms apart can land on the same
  // tick and the later one is left out in nextPts; the other codecs keep microseconds and take
  // capture times as they are.
  timeBase_ = codec == vcMPEG2 ? AVRational{1, 25} : kMicroseconds;

  // The output format is guessed from the extension that videoFileName added; pOFormat is handed
  // on whether or not a format was found.
  const AVOutputFormat* pOFormat = ff_.pav_guess_format_(nullptr, file, nullptr);
  int result = ff_.pavformat_alloc_output_context2_(&pFormatContext_, pOFormat, nullptr, file);
  if (result < 0 || pFormatContext_ == nullptr) {
    logCallFailure(kConstructor, "pavformat_alloc_output_context2_",
                   "( &pFormatContext_, pOFormat, 0, fullFileName.c_str() )", result);
    fail(format("Failed to allocated output context for '%s' with desired codec '%s'", file, codecName));
  }

  // The codec value is used directly as FFmpeg's codec ID.
  const AVCodec* pCodec = ff_.pavcodec_find_encoder_(static_cast<AVCodecID>(codec));
  if (pCodec == nullptr) fail(format("Failed to locate codec '%s' needed for '%s'", codecName, file));

  pVideoStream_ = ff_.pavformat_new_stream_(pFormatContext_, pCodec);
  if (pVideoStream_ == nullptr) fail(format("Failed to add a video stream to '%s' for codec '%s'", file, codecName));
  // The muxer may replace this time base when the header is written, which is why writePackets
  // rescales every packet.
  pVideoStream_->time_base = timeBase_;
  pVideoStream_->avg_frame_rate = kFrameRate;
  pVideoStream_->id = 0;
  AVCodecParameters* par = pVideoStream_->codecpar;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = static_cast<AVCodecID>(codec);
  par->width = width;
  par->height = height;
  par->format = targetPixelFormat_;
  // In bit/s, 64 bits wide: kbit/s values above 4,294,967 do not wrap.
  if (codec == vcMPEG2) par->bit_rate = static_cast<int64_t>(bitrate) * 1000;

  pCodecContext_ = ff_.pavcodec_alloc_context3_(pCodec);
  if (pCodecContext_ == nullptr) {
    fail(format("Failed to allocate video codec context for codec '%s' needed for '%s'", codecName, file));
  }
  // The encoder counts in the stream's time base as set above, the same timeBase_ that nextPts
  // computes in.
  pCodecContext_->max_b_frames = 1;
  pCodecContext_->time_base = pVideoStream_->time_base;
  pCodecContext_->framerate = kFrameRate;

  if (codec == vcH264 || codec == vcH265) {
    // Option failures are only logged; the encoder then keeps its own value for that option.
    result = ff_.pav_opt_set_(pCodecContext_->priv_data, "preset", "fast", 0);
    if (result < 0) {
      logCallFailure(kConstructor, "pav_opt_set_", "( pCodecContext_->priv_data, \"preset\", \"fast\", 0 )", result);
    }
    result = ff_.pav_opt_set_(pCodecContext_->priv_data, "crf", qualityInPercentToCRFString(quality_pc).c_str(), 0);
    if (result < 0) {
      logCallFailure(kConstructor, "pav_opt_set_",
                     "( pCodecContext_->priv_data, \"crf\", qualityInPercentToCRFString( quality_pc ).c_str(), 0 )",
                     result);
    }
  }
  // A failure here is only logged; width, height, pixel format and bit rate are set on the context
  // again further down before the encoder is opened.
  result = ff_.pavcodec_parameters_to_context_(pCodecContext_, pVideoStream_->codecpar);
  if (result < 0) {
    logCallFailure(kConstructor, "pavcodec_parameters_to_context_", "( pCodecContext_, pVideoStream->codecpar )",
                   result);
  }

  // Formats flagged AVFMT_NOFILE do their own output, so no file is opened and fileOpened_ stays
  // false.
  if ((pFormatContext_->oformat->flags & AVFMT_NOFILE) == 0) {
    // As a "file:" URL, a name that contains ':' (such as "cam1:x.mp4") is
    // never taken for a protocol.
    const std::string url = "file:" + fullFileName_;
    result = ff_.pavio_open_(&pFormatContext_->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (result < 0) {
      logCallFailure(kConstructor, "pavio_open_", "( &pFormatContext_->pb, fullFileName.c_str(), 2 )", result);
      fail(format("Failed to write to file '%s'. Please check if the folder exists and is writeable.", file));
    }
    // From here on fail() removes the file and cleanUp closes it.
    fileOpened_ = true;
  }
  // Prints the stream layout through FFmpeg's own logging; the last argument marks the context as
  // an output.
  ff_.pav_dump_format_(pFormatContext_, 0, file, 1);

  pPacket_ = ff_.pav_packet_alloc_();
  if (pPacket_ == nullptr) {
    fail(format("Failed to allocate 'AVPacket' structure for file '%s' using codec '%s'", file, codecName));
  }

  pCodecContext_->width = par->width;
  pCodecContext_->height = par->height;
  // At most 10 frames between key frames.
  pCodecContext_->gop_size = 10;
  pCodecContext_->pix_fmt = static_cast<AVPixelFormat>(targetPixelFormat_);
  pCodecContext_->bit_rate = par->bit_rate;
  // Lets the encoder accept settings that FFmpeg marks as unofficial extensions.
  pCodecContext_->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;

  result = ff_.pavcodec_open2_(pCodecContext_, pCodec, nullptr);
  if (result < 0) {
    logCallFailure(kConstructor, "pavcodec_open2_", "( pCodecContext_, pCodec, 0 )", result);
    fail(format("Failed to open codec '%s'. Supported Codecs: libx264, libx265, mpeg2video", pCodec->name));
  }

  // write_header may hand back the options it did not use; they are freed whatever the result.
  AVDictionary* pOptParams = nullptr;
  result = ff_.pavformat_write_header_(pFormatContext_, &pOptParams);
  if (pOptParams != nullptr) ff_.pav_dict_free_(&pOptParams);
  if (result < 0) {
    logCallFailure(kConstructor, "pavformat_write_header_", "( pFormatContext_, &pOptParams )", result);
    fail(format("Failed to write header for file '%s' using codec '%s'", file, codecName));
  }
  // Draining the encoder and writing the trailer in cleanUp both need this flag.
  headerWritten_ = true;

  pFrame_ = ff_.pav_frame_alloc_();
  if (pFrame_ == nullptr) fail(format("Failed to allocate video frame for file '%s' using codec '%s'", file, codecName));
  pFrame_->format = pCodecContext_->pix_fmt;
  pFrame_->width = pCodecContext_->width;
  pFrame_->height = pCodecContext_->height;
  // A start value only; encode sets each frame's pts before sending it.
  pFrame_->pts = 0;
  // Lines aligned to 32 bytes, so linesize may be larger than a line's bytes; fillFrame copies by
  // linesize.
  result = ff_.pav_frame_get_buffer_(pFrame_, 32);
  if (result < 0) {
    logCallFailure(kConstructor, "pav_frame_get_buffer_", "( pFrame_, 32 )", result);
    fail(format("Failed to allocate video frame buffer for file '%s' using codec '%s'", file, codecName));
  }
}

FFmpegStream::~FFmpegStream() { cleanUp(); }

// Can run more than once: every pointer is nulled and every flag reset, so a second call does
// nothing.
void FFmpegStream::cleanUp() noexcept {
  static const char* const kFunction = "kt::FFmpegStream::cleanUp";
  // Draining needs an encoder that was opened, which the header's success
  // implies; the trailer needs a header (FFmpeg crashes on one without).
  if (pFormatContext_ != nullptr && pCodecContext_ != nullptr && headerWritten_) {
    // A null frame starts draining: writePackets then writes the encoder's held-back packets until
    // it reports AVERROR_EOF. The timestamp is not used for a null frame.
    encode(pCodecContext_, nullptr, INT64_MIN);
  }
  if (fileOpened_) {
    if (headerWritten_) {
      const int result = ff_.pav_write_trailer_(pFormatContext_);
      if (result < 0) logCallFailure(kFunction, "pav_write_trailer_", "( pFormatContext_ )", result);
    }
    // The I/O context is closed and nulled before the format context is freed.
    const int result = ff_.pavio_close_(pFormatContext_->pb);
    if (result < 0) logCallFailure(kFunction, "pavio_close_", "( pFormatContext_->pb )", result);
    pFormatContext_->pb = nullptr;
    fileOpened_ = false;
  }
  headerWritten_ = false;
  // The context free function nulls pCodecContext_ through its address; the format context is
  // passed by value and nulled by hand below.
  if (pCodecContext_ != nullptr) ff_.pavcodec_free_context_(&pCodecContext_);
  if (pFormatContext_ != nullptr) ff_.pavformat_free_context_(pFormatContext_);
  pFormatContext_ = nullptr;
  pVideoStream_ = nullptr;
  if (pFrame_ != nullptr) ff_.pav_frame_free_(&pFrame_);
  if (pPacket_ != nullptr) ff_.pav_packet_free_(&pPacket_);
  pCodecContext_ = nullptr;
  pFrame_ = nullptr;
  pPacket_ = nullptr;
}

// Turns a capture time in us into a pts in timeBase_; lastTime_us_ is the previous frame's place
// in us. Returns false when the frame is to be left out. MPEG-2 example: capture 1,000,000 gives
// time 0 and pts 0, 1,040,000 gives 40,000 us and pts 1, then 1,050,000 gives 50,000 us, which
// rounds to pts 1 again and is left out.
bool FFmpegStream::nextPts(int64_t timestamp_us, int64_t& pts) {
  static const char* const kFunction = "kt::FFmpegStream::encode";
  int64_t time_us = 0;
  // INT64_MIN is the caller's mark for a frame without a capture time.
  if (timestamp_us == INT64_MIN) {
    // No capture time: one frame period after the frame before.
    time_us = anyFrameSent_ ? lastTime_us_ + kFramePeriod_us : 0;
  } else {
    if (!originSet_) {
      originSet_ = true;
      // Paused time from before the first timed frame is dropped.
      pausedTime_us_ = 0;
      // Frames sent before without a capture time keep their place: this
      // one follows them by one period.
      firstTimestamp_ =
          anyFrameSent_ ? saturatingSub(timestamp_us, lastTime_us_ + kFramePeriod_us) : timestamp_us;
    }
    // Paused time is taken off so the video shows no gap for the pause.
    time_us = saturatingSub(saturatingSub(timestamp_us, firstTimestamp_), pausedTime_us_);
  }
  // Example: after a frame at 80,000 us, another at 80,000 gets lastPTS_ + 1, and lastTime_us_
  // moves to that pts in us, which later frames must exceed.
  if (anyFrameSent_ && time_us <= lastTime_us_) {
    // The capture time repeats or goes back: the frame is kept right after
    // the one before, since the encoder refuses a repeated time.
    pts = lastPTS_ + 1;
    lastTime_us_ = ff_.pav_rescale_q_(pts, timeBase_, kMicroseconds);
    log_.logWarning("%s(%d): Time stamp %" PRId64 " of stream %p is not after the previous frame's.\n", kFunction,
                    __LINE__, timestamp_us, static_cast<void*>(this));
  } else {
    pts = ff_.pav_rescale_q_(time_us, kMicroseconds, timeBase_);
    if (anyFrameSent_ && pts <= lastPTS_) {
      // Frames come faster than the stream's time base can tell apart.
      ++framesDropped_;
      log_.logWarning("%s(%d): Frame at %" PRId64 " us of stream %p falls on the time of the frame before "
                      "and is left out (%" PRIu64 " so far).\n",
                      kFunction, __LINE__, time_us, static_cast<void*>(this), framesDropped_);
      return false;
    }
    lastTime_us_ = time_us;
  }
  lastPTS_ = pts;
  anyFrameSent_ = true;
  return true;
}

// A null pFrame drains the encoder. A frame left out by nextPts is never sent; when sending fails,
// nothing is received either. framesEncoded_ counts only frames the encoder took.
void FFmpegStream::encode(AVCodecContext* pEncCtx, AVFrame* pFrame, int64_t timestamp_us) {
  static const char* const kFunction = "kt::FFmpegStream::encode";
  if (pFrame != nullptr) {
    int64_t pts = 0;
    if (!nextPts(timestamp_us, pts)) return;
    pFrame->pts = pts;
  }
  const int result = ff_.pavcodec_send_frame_(pEncCtx, pFrame);
  if (result < 0) {
    logCallFailure(kFunction, "pavcodec_send_frame_", "( pEncCtx, pFrame )", result);
    return;
  }
  if (pFrame != nullptr) ++framesEncoded_;
  writePackets(pEncCtx);
}

// Receives every packet the encoder has ready: EAGAIN means it wants more input, AVERROR_EOF that
// draining is done. After a receive or write error the loop stops, and what the encoder still
// holds waits for the next call.
void FFmpegStream::writePackets(AVCodecContext* pEncCtx) {
  static const char* const kFunction = "kt::FFmpegStream::encode";
  for (;;) {
    int result = ff_.pavcodec_receive_packet_(pEncCtx, pPacket_);
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
    if (result < 0) {
      log_.logError("%s(%d): Failed to encode frame for stream %p(%s(%d)).\n", kFunction, __LINE__,
                    static_cast<void*>(this), ff_.getFFmpegErrorString(result).c_str(), result);
      return;
    }
    // The muxer may have chosen its own time base for the stream.
    const AVRational to = pVideoStream_->time_base;
    // AV_NOPTS_VALUE is left as is, since rescaling it would destroy the marker.
    if (pPacket_->pts != AV_NOPTS_VALUE) pPacket_->pts = ff_.pav_rescale_q_(pPacket_->pts, pEncCtx->time_base, to);
    if (pPacket_->dts != AV_NOPTS_VALUE) pPacket_->dts = ff_.pav_rescale_q_(pPacket_->dts, pEncCtx->time_base, to);
    if (pPacket_->duration > 0) pPacket_->duration = ff_.pav_rescale_q_(pPacket_->duration, pEncCtx->time_base, to);
    // The file has a single stream, index 0.
    pPacket_->stream_index = 0;
    result = ff_.pav_interleaved_write_frame_(pFormatContext_, pPacket_);
    if (result < 0) {
      log_.logError("%s(%d): Failed to write packet for stream %p(%s(%d)).\n", kFunction, __LINE__,
                    static_cast<void*>(this), ff_.getFFmpegErrorString(result).c_str(), result);
      ff_.pav_packet_unref_(pPacket_);
      return;
    }
    // Unreferencing leaves pPacket_ empty for the next receive, whatever the write left in it.
    ff_.pav_packet_unref_(pPacket_);
  }
}

// Returns 0 or the code it logged and stored with setLastError, checking format, size, data
// pointer, channel records and finally that every channel's lines fit in iDataSize. Example:
// planar 640x480 with Y at offset 0 and pitch 640 ends at 479 * 640 + 640 = 307,200 bytes.
int FFmpegStream::validate(const ImageBuffer& b) const {
  auto refuse = [&](int code, const std::string& message) {
    log_.logError("%s(%d): %s.\n", kStoreImage, __LINE__, message.c_str());
    setLastError(code, message);
    return code;
  };
  if (b.iPixelFormat != ibpfYUV422Packed && b.iPixelFormat != ibpfYUV422Planar) {
    return refuse(DEV_INPUT_PARAM_INVALID,
                  format("Unsupported pixel format value(%s(%d))! No conversion implemented to format %s(%d) of "
                         "FFmpeg so far",
                         pixelFormatName(b.iPixelFormat), b.iPixelFormat, ffmpeg::pixelFormatName(targetPixelFormat_),
                         targetPixelFormat_));
  }
  if (b.iWidth != width_ || b.iHeight != height_) {
    return refuse(DEV_INPUT_PARAM_INVALID,
                  format("The buffer's size(%dx%d) differs from the size of the video stream(%dx%d)", b.iWidth,
                         b.iHeight, width_, height_));
  }
  if (b.vpData == nullptr) return refuse(DMR_INVALID_PARAMETER, "Invalid value for 'pBuffer->vpData'(NULL)");
  const bool packed = b.iPixelFormat == ibpfYUV422Packed;
  const int channelsNeeded = packed ? 1 : 3;
  if (b.iChannelCount < channelsNeeded) {
    return refuse(DEV_INPUT_PARAM_INVALID, format("A buffer of format %s needs %d channel records, this one has %d",
                                                  pixelFormatName(b.iPixelFormat), channelsNeeded, b.iChannelCount));
  }
  if (b.pChannelData == nullptr) {
    return refuse(DMR_INVALID_PARAMETER, "Invalid value for 'pBuffer->pChannelData'(NULL)");
  }
  for (int c = 0; c < channelsNeeded; ++c) {
    const ChannelData& channel = b.pChannelData[c];
    // Packed YUYV has 2 bytes per pixel; the planar U and V planes are half as wide, rounded down
    // for odd widths, at full height.
    const int64_t lineBytes = packed ? 2 * static_cast<int64_t>(width_) : c == 0 ? width_ : width_ / 2;
    // The packed layout starts at the data's first byte; each plane at its
    // channel's offset.
    const int64_t offset = packed ? 0 : channel.iChannelOffset;
    if (channel.iLinePitch < lineBytes) {
      return refuse(DEV_INPUT_PARAM_INVALID,
                    format("The line pitch(%d) of channel %d is shorter than a line of %" PRId64 " bytes",
                           channel.iLinePitch, c, lineBytes));
    }
    // 64-bit so offset plus height times pitch cannot overflow int; the last line needs only its
    // own bytes, not a full pitch.
    const int64_t end = offset + static_cast<int64_t>(height_ - 1) * channel.iLinePitch + lineBytes;
    if (offset < 0 || end > b.iDataSize) {
      return refuse(DEV_INPUT_PARAM_INVALID,
                    format("The lines of channel %d (offset %" PRId64 ", line pitch %d) do not fit into 'iDataSize'(%d)",
                           c, offset, channel.iLinePitch, b.iDataSize));
    }
  }
  return DMR_NO_ERROR;
}

// Expects a buffer that validate accepted and a writable frame. Planes are copied line by line
// because the buffer's pitch and the frame's linesize may differ.
void FFmpegStream::fillFrame(const ImageBuffer& b) {
  const uint8_t* data = static_cast<const uint8_t*>(b.vpData);
  if (b.iPixelFormat == ibpfYUV422Packed) {
    convertYuyvToYuv422Planar(data, b.pChannelData[0].iLinePitch, width_, height_, pFrame_->data,
                              pFrame_->linesize);
    return;
  }
  for (int p = 0; p < 3; ++p) {
    const ChannelData& channel = b.pChannelData[p];
    const size_t lineBytes = static_cast<size_t>(p == 0 ? width_ : width_ / 2);
    for (int line = 0; line < height_; ++line) {
      std::memcpy(pFrame_->data[p] + static_cast<ptrdiff_t>(line) * pFrame_->linesize[p],
                  data + channel.iChannelOffset + static_cast<ptrdiff_t>(line) * channel.iLinePitch, lineBytes);
    }
  }
}

// Returns DMR_NO_ERROR also when the frame is left out by nextPts or encoding fails; those cases
// are only logged.
int FFmpegStream::storeImage(const ImageBuffer* pBuffer, int64_t timestamp_us) {
  if (isPaused()) {
    static const char* const kText = "This stream is paused right now thus you cannot write image data into it";
    log_.logError("%s(%d): %s.\n", kStoreImage, __LINE__, kText);
    setLastError(DMR_EXECUTION_PROHIBITED, kText);
    return DMR_EXECUTION_PROHIBITED;
  }
  if (const int refused = validate(*pBuffer)) return refused;
  // The encoder may still hold a reference to the frame's buffer from the last send; making it
  // writable keeps the copy from changing that frame.
  const int result = ff_.pav_frame_make_writable_(pFrame_);
  if (result != 0) {
    logCallFailure(kStoreImage, "pav_frame_make_writable_", "( pFrame_ )", result);
    setLastError(DMR_INTERNAL_ERROR, "Failed to call 'av_frame_make_writable'. See log-file for details");
    return DMR_INTERNAL_ERROR;
  }
  fillFrame(*pBuffer);
  encode(pCodecContext_, pFrame_, timestamp_us);
  return DMR_NO_ERROR;
}

int FFmpegStream::startPauseTimer() {
  if (isPaused()) {
    static const char* const kText = "This stream in paused mode already";
    log_.logError("%s(%d): %s.\n", "kt::FFmpegStream::startPauseTimer", __LINE__, kText);
    setLastError(DMR_BUSY, kText);
    return DMR_BUSY;
  }
  // The start stays in pauseStart_ns_ until stopPauseTimer adds the elapsed time to
  // pausedTime_us_.
  pauseStart_ns_ = pauseClockNow();
  return DMR_NO_ERROR;
}

int FFmpegStream::stopPauseTimer() {
  if (!isPaused()) {
    static const char* const kText = "This stream is not paused right now thus it cannot be resumed";
    log_.logError("%s(%d): %s.\n", "kt::FFmpegStream::stopPauseTimer", __LINE__, kText);
    setLastError(DMR_EXECUTION_PROHIBITED, kText);
    return DMR_EXECUTION_PROHIBITED;
  }
  // A clock going back adds nothing; nanoseconds are truncated to us, e.g. 1,500,999 ns adds 1,500
  // us, shifting every later capture time back by that much in nextPts.
  const int64_t elapsed_ns = pauseClockNow() - *pauseStart_ns_;
  pausedTime_us_ += std::max<int64_t>(elapsed_ns, 0) / 1000;
  pauseStart_ns_.reset();
  return DMR_NO_ERROR;
}

}  // namespace kt
