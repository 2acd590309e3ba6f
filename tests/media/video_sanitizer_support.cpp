// The video tests load and unload FFmpeg many times. FFmpeg's encoders and
// the libraries they pull in keep process-wide allocations that they never
// free; once their code is unmapped, LeakSanitizer reports those as leaks
// from an unknown module. Keeping the libraries mapped for the whole test
// process leaves them reachable, and the reports stay about our code.
#include <dlfcn.h>

#include <string>

extern "C" {
#include <libavcodec/version_major.h>
#include <libavformat/version_major.h>
#include <libavutil/version.h>
}

namespace {

struct KeepFFmpegMapped {
  KeepFFmpegMapped() {
    const std::string names[] = {"libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR),
                                 "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR),
                                 "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR)};
    for (const std::string& name : names) dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  }
};
const KeepFFmpegMapped keepFFmpegMapped;

}  // namespace

// Leaks inside the encoder libraries themselves: libx265 keeps one
// allocation for the process's life, and libx264 loses the texts of its
// parameters when its encoder fails to open (an odd width for 4:2:2), after
// FFmpeg has released everything it holds.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\nleak:libx264.so\n"; }
