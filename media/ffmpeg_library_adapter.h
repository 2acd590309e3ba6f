// The FFmpeg libraries (libavcodec, libavformat, libavutil), loaded at run
// time and offered to the video streams as a table of entry points.
//
// FFmpeg is never linked: the adapter finds the three libraries of the major
// versions that the build's FFmpeg headers belong to, loads them and binds
// every entry point the streams use by name. The headers give the types of
// the entry points and of the records they exchange.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
}

namespace kt {

class LibraryHandle;
class LogMsgWriter;

namespace ffmpeg {

// The FFmpeg versions this build loads: the package's major version, then
// the major versions of avcodec, avformat and avutil, all from the headers.
// The package major follows from avcodec's (58 is FFmpeg 4, 59 is FFmpeg 5,
// and so on).
struct VersionRow {
  uint32_t packageMajor;
  uint32_t avcodecMajor;
  uint32_t avformatMajor;
  uint32_t avutilMajor;
};
inline constexpr VersionRow kHeaderVersionRow{LIBAVCODEC_VERSION_MAJOR - 54, LIBAVCODEC_VERSION_MAJOR,
                                              LIBAVFORMAT_VERSION_MAJOR, LIBAVUTIL_VERSION_MAJOR};

// The environment variables the directory search reads.
inline constexpr const char* kFFmpegDirVariable = "KTTORVEX_DURUVEZ_FFMPEG_DIR";
inline constexpr const char* kInstallDirVariable = "KTTORVEX_DURUVEZ_DIR";
inline constexpr const char* kSourceDirVariable = "KTTORVEX_DURUVEZ_SOURCE_DIR";

class LibraryAdapter {
 public:
  enum State : int { kLoaded = 0, kLoadFailed = 1, kNotTried = 2 };

  LibraryAdapter();
  // Unloads the libraries.
  ~LibraryAdapter();
  LibraryAdapter(const LibraryAdapter&) = delete;
  LibraryAdapter& operator=(const LibraryAdapter&) = delete;

  // The adapter of this process, created on first use; it lives until the
  // last DMR_Close, which closes the video streams first and then unloads
  // it. The holder keeps it alive while the caller uses it.
  static std::shared_ptr<LibraryAdapter> instance();

  // (Re)loads the three libraries and binds every entry point. Throws
  // EFeatureNotAvailable when no directory of the search holds all three
  // libraries (the text reports every directory tried), and
  // EExportedSymbolNotFound when a loaded library lacks an entry point; the
  // state is then kLoadFailed.
  void load(LogMsgWriter& logWriter);
  // Clears every entry point and the version row, frees the libraries and
  // returns to kNotTried.
  void unload() noexcept;
  State state() const noexcept;

  // The directories the next load tries, in order; "" stands for the
  // system's default library search.
  std::vector<std::string> searchDirectories() const;

  // FFmpeg's description of an FFmpeg error code; when FFmpeg cannot
  // describe it, the name of the code.
  std::string getFFmpegErrorString(int code) const;

  const VersionRow& versionRow() const noexcept { return versionRow_; }

  // Whether the last entry of the search, the system's default library
  // search, is tried. Tests turn it off to see the libraries missing on a
  // machine that has them installed.
  static void setSystemSearchEnabled(bool enabled) noexcept;

  // The entry points, named after the FFmpeg functions. avcodec_register_all
  // exists only before avcodec 58; it is bound and called only when the
  // loaded avcodec is older, and stays null otherwise.
  void (*pavcodec_register_all_)(void) = nullptr;
  decltype(&::avcodec_find_encoder) pavcodec_find_encoder_ = nullptr;
  decltype(&::avcodec_alloc_context3) pavcodec_alloc_context3_ = nullptr;
  decltype(&::avcodec_free_context) pavcodec_free_context_ = nullptr;
  decltype(&::avcodec_parameters_to_context) pavcodec_parameters_to_context_ = nullptr;
  decltype(&::av_packet_alloc) pav_packet_alloc_ = nullptr;
  decltype(&::av_packet_free) pav_packet_free_ = nullptr;
  decltype(&::av_packet_unref) pav_packet_unref_ = nullptr;
  decltype(&::avcodec_open2) pavcodec_open2_ = nullptr;
  decltype(&::avcodec_send_frame) pavcodec_send_frame_ = nullptr;
  decltype(&::avcodec_receive_packet) pavcodec_receive_packet_ = nullptr;
  decltype(&::avcodec_version) pavcodec_version_ = nullptr;
  decltype(&::av_guess_format) pav_guess_format_ = nullptr;
  decltype(&::avformat_alloc_output_context2) pavformat_alloc_output_context2_ = nullptr;
  decltype(&::avformat_free_context) pavformat_free_context_ = nullptr;
  decltype(&::avformat_new_stream) pavformat_new_stream_ = nullptr;
  decltype(&::avio_open) pavio_open_ = nullptr;
  decltype(&::avio_close) pavio_close_ = nullptr;
  decltype(&::avformat_write_header) pavformat_write_header_ = nullptr;
  decltype(&::av_write_trailer) pav_write_trailer_ = nullptr;
  decltype(&::av_dump_format) pav_dump_format_ = nullptr;
  decltype(&::av_interleaved_write_frame) pav_interleaved_write_frame_ = nullptr;
  decltype(&::av_strerror) pav_strerror_ = nullptr;
  decltype(&::av_dict_free) pav_dict_free_ = nullptr;
  decltype(&::av_dict_set) pav_dict_set_ = nullptr;
  decltype(&::av_opt_set) pav_opt_set_ = nullptr;
  decltype(&::av_frame_alloc) pav_frame_alloc_ = nullptr;
  decltype(&::av_frame_free) pav_frame_free_ = nullptr;
  decltype(&::av_frame_get_buffer) pav_frame_get_buffer_ = nullptr;
  decltype(&::av_frame_make_writable) pav_frame_make_writable_ = nullptr;
  decltype(&::av_rescale_q) pav_rescale_q_ = nullptr;

 private:
  void tryToLoadLibraries();
  void bindEntryPoints();

  LogMsgWriter* logWriter_ = nullptr;
  std::unique_ptr<LibraryHandle> avcodec_;
  std::unique_ptr<LibraryHandle> avformat_;
  std::unique_ptr<LibraryHandle> avutil_;
  bool loaded_ = false;
  bool loadFailed_ = false;
  VersionRow versionRow_{0, 0, 0, 0};
};

// The macro name of an FFmpeg error code ("AVERROR_EOF", ...); for any
// other value "UNKNOWN ERROR CODE(0x...)" in a buffer of the calling thread
// that the next such call overwrites.
const char* errorCodeName(int code) noexcept;
// The name of a pixel format the streams use ("AV_PIX_FMT_YUV422P", ...);
// for any other value "UNKNOWN/UNSUPPORTED PIXEL FORMAT(...)" in a buffer of
// the calling thread that the next such call overwrites.
const char* pixelFormatName(int format) noexcept;

}  // namespace ffmpeg
}  // namespace kt
