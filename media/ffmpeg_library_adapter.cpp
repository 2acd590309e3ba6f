/*
 * Loads the avcodec, avformat and avutil shared libraries at run time and binds the entry points
 * the library calls through, and names FFmpeg error codes and pixel formats. load unloads first,
 * then tryToLoadLibraries tries the candidate directories from searchDirectories in order and
 * keeps the first one where all three versioned libraries open. bindEntryPoints then resolves
 * every symbol and throws on the first missing one. loaded_ and loadFailed_ make up state(), and
 * unload clears both together with every pointer and library. instance hands out the adapter owned
 * by the VideoStreaming object.
 */
#include "media/ffmpeg_library_adapter.h"

#include <atomic>
#include <cstdio>
#include <vector>

#include "devices/library_handle.h"
#include "frame/exceptions.h"
#include "frame/library_globals.h"
#include "logging/log_msg_writer.h"
#include "media/video_streaming.h"
#include "platform/process_info.h"

namespace kt::ffmpeg {

namespace {

// Stands for the empty directory in log lines and in the failure report.
constexpr const char* kSystemSearchText = "the systems default search path";

// Atomic because setSystemSearchEnabled may run on another thread while searchDirectories reads
// it.
std::atomic<bool> systemSearchEnabled{true};

// A directory taken from the environment ends in a separator.
std::string withSeparator(std::string directory) {
  // "/opt/ff" becomes "/opt/ff/"; an empty directory stays empty so that libraryPath yields a bare
  // name left to the loader's default search.
  if (!directory.empty() && directory.back() != '/' && directory.back() != '\\') directory += '/';
  return directory;
}

// "<directory>lib<base>.so.<major>": the versioned name the loader knows the
// library by.
std::string libraryPath(const std::string& directory, const char* base, uint32_t major) {
  char name[64];
  // With an empty directory, "avcodec" and major 58 this gives "libavcodec.so.58".
  std::snprintf(name, sizeof name, "lib%s.so.%u", base, major);
  return directory + name;
}

std::unique_ptr<LibraryHandle> loadOne(const std::string& directory, const char* base, uint32_t major) {
  const std::string path = libraryPath(directory, base, major);
  auto handle = std::make_unique<LibraryHandle>(path, false);
  // Ends the attempt for this directory; no further library of it is tried.
  if (!handle->isLoaded()) throw ELibraryNotFound("Dynamic Library " + path + " not found on the system");
  return handle;
}

template <typename Pointer>
void bind(Pointer& entryPoint, const LibraryHandle& library, const char* name) {
  void* address = library.symbol(name);
  // entryPoint keeps its old value when the symbol is missing.
  if (address == nullptr) throw EExportedSymbolNotFound(name, library.libraryName());
  entryPoint = reinterpret_cast<Pointer>(address);
}

struct ErrorName {
  int code;
  const char* name;
};

// Stringizing pairs each constant's value with its own spelling.
#define KT_AVERROR_NAME(name) {name, #name}
const ErrorName kErrorNames[] = {
    KT_AVERROR_NAME(AVERROR_BSF_NOT_FOUND),      KT_AVERROR_NAME(AVERROR_BUG),
    KT_AVERROR_NAME(AVERROR_BUFFER_TOO_SMALL),   KT_AVERROR_NAME(AVERROR_DECODER_NOT_FOUND),
    KT_AVERROR_NAME(AVERROR_DEMUXER_NOT_FOUND),  KT_AVERROR_NAME(AVERROR_ENCODER_NOT_FOUND),
    KT_AVERROR_NAME(AVERROR_EOF),                KT_AVERROR_NAME(AVERROR_EXIT),
    KT_AVERROR_NAME(AVERROR_EXTERNAL),           KT_AVERROR_NAME(AVERROR_FILTER_NOT_FOUND),
    KT_AVERROR_NAME(AVERROR_INVALIDDATA),        KT_AVERROR_NAME(AVERROR_MUXER_NOT_FOUND),
    KT_AVERROR_NAME(AVERROR_OPTION_NOT_FOUND),   KT_AVERROR_NAME(AVERROR_PATCHWELCOME),
    KT_AVERROR_NAME(AVERROR_PROTOCOL_NOT_FOUND), KT_AVERROR_NAME(AVERROR_STREAM_NOT_FOUND),
    KT_AVERROR_NAME(AVERROR_BUG2),               KT_AVERROR_NAME(AVERROR_UNKNOWN),
    KT_AVERROR_NAME(AVERROR_EXPERIMENTAL),       KT_AVERROR_NAME(AVERROR_INPUT_CHANGED),
    KT_AVERROR_NAME(AVERROR_OUTPUT_CHANGED),     KT_AVERROR_NAME(AVERROR_HTTP_BAD_REQUEST),
    KT_AVERROR_NAME(AVERROR_HTTP_UNAUTHORIZED),  KT_AVERROR_NAME(AVERROR_HTTP_FORBIDDEN),
    KT_AVERROR_NAME(AVERROR_HTTP_NOT_FOUND),     KT_AVERROR_NAME(AVERROR_HTTP_OTHER_4XX),
    KT_AVERROR_NAME(AVERROR_HTTP_SERVER_ERROR),
};
#undef KT_AVERROR_NAME

}  // namespace

// The first matching entry wins. An unlisted code is formatted into a per-thread buffer, which
// stays valid after return until the same thread asks for another unknown code: -1 gives "UNKNOWN
// ERROR CODE(0xffffffff)".
const char* errorCodeName(int code) noexcept {
  for (const ErrorName& e : kErrorNames) {
    if (e.code == code) return e.name;
  }
  thread_local char buffer[64];
  std::snprintf(buffer, sizeof buffer, "UNKNOWN ERROR CODE(0x%08x)", static_cast<unsigned>(code));
  return buffer;
}

// Only these two formats are named; others get hex and decimal, -1 giving "UNKNOWN/UNSUPPORTED
// PIXEL FORMAT(0xffffffff(-1))", in a per-thread buffer with the same lifetime as errorCodeName's.
const char* pixelFormatName(int format) noexcept {
  if (format == AV_PIX_FMT_YUV420P) return "AV_PIX_FMT_YUV420P";
  if (format == AV_PIX_FMT_YUV422P) return "AV_PIX_FMT_YUV422P";
  thread_local char buffer[64];
  std::snprintf(buffer, sizeof buffer, "UNKNOWN/UNSUPPORTED PIXEL FORMAT(0x%08x(%d))",
                static_cast<unsigned>(format), format);
  return buffer;
}

LibraryAdapter::LibraryAdapter() = default;

LibraryAdapter::~LibraryAdapter() { unload(); }

std::shared_ptr<LibraryAdapter> LibraryAdapter::instance() {
  std::shared_ptr<VideoStreaming> streaming = VideoStreaming::get();
  // Aliasing constructor: the pointer shares ownership of the VideoStreaming object, so the
  // adapter lives as long as any copy.
  return std::shared_ptr<LibraryAdapter>(streaming, &streaming->adapter());
}

void LibraryAdapter::setSystemSearchEnabled(bool enabled) noexcept { systemSearchEnabled = enabled; }

LibraryAdapter::State LibraryAdapter::state() const noexcept {
  // A loaded adapter reports kLoaded whatever loadFailed_ holds.
  if (loaded_) return kLoaded;
  return loadFailed_ ? kLoadFailed : kNotTried;
}

// The order sets the priority: the FFmpeg directory variable as given, then a toolkit subdirectory
// of the install and of the source directory, and last the system search. With install directory
// "/opt/kt" and package major 4 the second candidate is
// "/opt/kt/Toolkits/ffmpeg-4-linux64-shared/lib/".
std::vector<std::string> LibraryAdapter::searchDirectories() const {
  std::vector<std::string> directories;
  std::string value;
  if (platform::getEnv(kFFmpegDirVariable, value)) directories.push_back(withSeparator(value));
  for (const char* variable : {kInstallDirVariable, kSourceDirVariable}) {
    if (!platform::getEnv(variable, value)) continue;
    char toolkit[96];
    std::snprintf(toolkit, sizeof toolkit, "Toolkits/ffmpeg-%u-linux%d-shared/lib/",
                  kHeaderVersionRow.packageMajor, 64);
    directories.push_back(withSeparator(value) + toolkit);
  }
  // The empty entry means the system's default search path.
  if (systemSearchEnabled) directories.emplace_back();
  return directories;
}

void LibraryAdapter::tryToLoadLibraries() {
  static const char* const kFunction = "ffmpeg::LibraryAdapter::tryToLoadLibraries";
  std::string report;
  for (const std::string& directory : searchDirectories()) {
    // Only the header's version row is tried in each directory.
    for (const VersionRow& row : {kHeaderVersionRow}) {
      // A null cookie leaves nothing to remove on either path.
      void* cookie = addLibraryDirectory(directory);
      try {
        avcodec_ = loadOne(directory, "avcodec", row.avcodecMajor);
        avformat_ = loadOne(directory, "avformat", row.avformatMajor);
        avutil_ = loadOne(directory, "avutil", row.avutilMajor);
        versionRow_ = row;
        logWriter_->logInfo("%s(%d): Will use FFmpeg package %u.x from '%s'.\n", kFunction, __LINE__,
                            row.packageMajor, directory.empty() ? kSystemSearchText : directory.c_str());
        if (cookie != nullptr) removeLibraryDirectory(cookie);
        return;
      } catch (const Ekt& e) {
        logWriter_->logError("%s(%d): %s.\n", kFunction, __LINE__, e.getMessage().c_str());
        // unload frees any libraries of this directory that did open and clears loadFailed_, so
        // the flag is set after it.
        unload();
        loadFailed_ = true;
        if (!report.empty()) report += ' ';
        report += "Tried ";
        report += directory.empty() ? std::string(kSystemSearchText) : "'" + directory + "'";
        report += " to find version " + std::to_string(row.packageMajor) + ".x without success.";
        if (cookie != nullptr) removeLibraryDirectory(cookie);
      }
    }
  }
  // Reached when every candidate failed or when there was no candidate. In the second case
  // loadFailed_ is still false.
  throw EFeatureNotAvailable(
      "None of the supported locations did contain a matching version of all the FFmpeg libraries "
      "needed. " +
      report);
}

void LibraryAdapter::bindEntryPoints() {
  const LibraryHandle& c = *avcodec_;
  const LibraryHandle& f = *avformat_;
  const LibraryHandle& u = *avutil_;
  // avcodec_register_all left FFmpeg with avcodec 58; the loaded avcodec's
  // own version decides below whether it is needed.
  bind(pavcodec_find_encoder_, c, "avcodec_find_encoder");
  bind(pavcodec_alloc_context3_, c, "avcodec_alloc_context3");
  bind(pavcodec_free_context_, c, "avcodec_free_context");
  bind(pavcodec_parameters_to_context_, c, "avcodec_parameters_to_context");
  bind(pav_packet_alloc_, c, "av_packet_alloc");
  bind(pav_packet_free_, c, "av_packet_free");
  bind(pav_packet_unref_, c, "av_packet_unref");
  bind(pavcodec_open2_, c, "avcodec_open2");
  bind(pavcodec_send_frame_, c, "avcodec_send_frame");
  bind(pavcodec_receive_packet_, c, "avcodec_receive_packet");
  bind(pavcodec_version_, c, "avcodec_version");
  bind(pav_guess_format_, f, "av_guess_format");
  bind(pavformat_alloc_output_context2_, f, "avformat_alloc_output_context2");
  bind(pavformat_free_context_, f, "avformat_free_context");
  bind(pavformat_new_stream_, f, "avformat_new_stream");
  bind(pavio_open_, f, "avio_open");
  bind(pavio_close_, f, "avio_close");
  bind(pavformat_write_header_, f, "avformat_write_header");
  bind(pav_write_trailer_, f, "av_write_trailer");
  bind(pav_dump_format_, f, "av_dump_format");
  bind(pav_interleaved_write_frame_, f, "av_interleaved_write_frame");
  bind(pav_strerror_, u, "av_strerror");
  bind(pav_dict_free_, u, "av_dict_free");
  bind(pav_dict_set_, u, "av_dict_set");
  bind(pav_opt_set_, u, "av_opt_set");
  bind(pav_frame_alloc_, u, "av_frame_alloc");
  bind(pav_frame_free_, u, "av_frame_free");
  bind(pav_frame_get_buffer_, u, "av_frame_get_buffer");
  bind(pav_frame_make_writable_, u, "av_frame_make_writable");
  bind(pav_rescale_q_, u, "av_rescale_q");
  // The mask keeps the major version: 57.107.100 masks to 57<<16, below 58<<16, so register_all is
  // bound. For 58 and above the pointer stays null from unload, and load skips the call.
  if ((pavcodec_version_() & 0xFFFF0000u) < (58u << 16)) bind(pavcodec_register_all_, c, "avcodec_register_all");
}

void LibraryAdapter::load(LogMsgWriter& logWriter) {
  // Stored before loading because tryToLoadLibraries logs through it.
  logWriter_ = &logWriter;
  // A repeated load starts from nothing, so libraries from an earlier directory are never mixed
  // in.
  unload();
  tryToLoadLibraries();
  // Set before binding so that a throw from bindEntryPoints leaves state() at kLoadFailed; it is
  // cleared only after every step succeeded.
  loadFailed_ = true;
  bindEntryPoints();
  if (pavcodec_register_all_ != nullptr) pavcodec_register_all_();
  loaded_ = true;
  loadFailed_ = false;
}

// Also used by the destructor and by each failed attempt, so it must not throw.
void LibraryAdapter::unload() noexcept {
  pavcodec_register_all_ = nullptr;
  pavcodec_find_encoder_ = nullptr;
  pavcodec_alloc_context3_ = nullptr;
  pavcodec_free_context_ = nullptr;
  pavcodec_parameters_to_context_ = nullptr;
  pav_packet_alloc_ = nullptr;
  pav_packet_free_ = nullptr;
  pav_packet_unref_ = nullptr;
  pavcodec_open2_ = nullptr;
  pavcodec_send_frame_ = nullptr;
  pavcodec_receive_packet_ = nullptr;
  pavcodec_version_ = nullptr;
  pav_guess_format_ = nullptr;
  pavformat_alloc_output_context2_ = nullptr;
  pavformat_free_context_ = nullptr;
  pavformat_new_stream_ = nullptr;
  pavio_open_ = nullptr;
  pavio_close_ = nullptr;
  pavformat_write_header_ = nullptr;
  pav_write_trailer_ = nullptr;
  pav_dump_format_ = nullptr;
  pav_interleaved_write_frame_ = nullptr;
  pav_strerror_ = nullptr;
  pav_dict_free_ = nullptr;
  pav_dict_set_ = nullptr;
  pav_opt_set_ = nullptr;
  pav_frame_alloc_ = nullptr;
  pav_frame_free_ = nullptr;
  pav_frame_get_buffer_ = nullptr;
  pav_frame_make_writable_ = nullptr;
  pav_rescale_q_ = nullptr;
  versionRow_ = VersionRow{0, 0, 0, 0};
  // Freed in the reverse order of loading: avcodec and avformat use avutil.
  avutil_.reset();
  avformat_.reset();
  avcodec_.reset();
  loaded_ = false;
  loadFailed_ = false;
}

std::string LibraryAdapter::getFFmpegErrorString(int code) const {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  // Without a bound av_strerror, as before any load, result is AVERROR_BUG and the name lookup
  // below answers.
  const int result = pav_strerror_ != nullptr ? pav_strerror_(code, buffer, sizeof buffer) : AVERROR_BUG;
  if (result == 0) return buffer;
  // av_strerror still fills the buffer when it has no description; the name
  // of the code asked about is the more useful text then.
  if (logWriter_ != nullptr) {
    logWriter_->logError("%s(%d): Failed to call 'av_strerror'(result: %d(%s)).\n",
                         "ffmpeg::LibraryAdapter::getFFmpegErrorString", __LINE__, result,
                         errorCodeName(result));
  }
  return errorCodeName(code);
}

}  // namespace kt::ffmpeg
