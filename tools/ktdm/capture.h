// ktdm capture: acquisition from one device into image files and a video,
// with a pool of saving threads behind a bounded queue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ktdm {

struct CaptureOptions {
  std::optional<std::string> serial;
  std::optional<uint64_t> count;    // frames; none: until --duration or Ctrl-C
  std::optional<double> duration;   // seconds
  std::string outDir;               // empty: a new folder named after the time
  std::string format = "png";       // png, tiff, bmp, jpeg or none
  std::string video;                // empty: no video
  std::string codec = "h264";       // mpeg2, h264, h265
  unsigned int bitrate = 10000;     // kbit/s, MPEG-2
  unsigned int quality = 60;        // percent, H.264 and H.265
  std::vector<std::string> settings;  // PATH=VALUE applied for this capture
  unsigned int threads = 0;         // saving threads; 0: chosen from the machine
  unsigned int queue = 0;           // saving queue length; 0: chosen from the device
  bool noDrop = false;              // wait for the savers instead of dropping frames
  double timeout = 10.0;            // seconds without an image that end the capture
  std::string progress = "auto";    // auto, bar, lines, none
  bool json = false;
};

// Runs a capture; returns the exit status. Throws ToolError or DmrError for
// failures before acquisition starts.
int runCapture(const CaptureOptions& options);

}  // namespace ktdm
