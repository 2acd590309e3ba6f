// A fixture for running ktdm with the simulated camera: each test gets a
// data folder and device entry names of its own, so tests that run side by
// side neither share stored settings nor lock each other's cameras.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ktdm/ktdm_runner.h"

namespace ktdm_test {

namespace fs = std::filesystem;

class KtdmDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = ktdm_test::makeScratchDir(name);
    options_.env["KTTORVEX_DURUVEZ_DATA_DIR"] = dir_ + "/data";
    options_.env["KTGORSE_DEVICE_COUNT"] = "2";
    // Device locks are named after the entries: a prefix of this test's own
    // keeps tests that run side by side apart.
    options_.env["KTGORSE_ENTRY_PREFIX"] = name + "_";
    options_.workDir = dir_;
  }
  void TearDown() override {
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(dir_, ec);
  }

  Outcome ktdm(const std::vector<std::string>& args) { return runKtdm(args, options_); }

  // FFmpeg's encoders keep allocations that LeakSanitizer reports as leaks
  // once DMR_Close has unloaded the library, with no frame left to name
  // them. Children that write video run without leak detection in sanitizer
  // builds; memory errors are still caught. Other builds ignore the variable.
  void withoutLeakDetection() { options_.env["ASAN_OPTIONS"] = "detect_leaks=0"; }

  static nlohmann::json parse(const std::string& text) {
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << "not JSON: " << text;
    return value;
  }

  // Frames in a video, counted by ffprobe decoding it; -1 when it cannot.
  int videoFrames(const std::string& file) {
    const Outcome probe = runShell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                   "stream=nb_read_frames -of csv=p=0 '" + file + "'");
    if (probe.status != 0 || probe.out.empty()) return -1;
    return std::stoi(probe.out);
  }

  // The video stream's duration in seconds as ffprobe reads it; -1 when unreadable.
  double videoDuration(const std::string& file) {
    const Outcome probe = runShell("ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 '" +
                                   file + "'");
    if (probe.status != 0 || probe.out.empty()) return -1;
    return std::stod(probe.out);
  }

  Outcome checkFrames(const std::string& folder, const std::string& ext, const std::string& mode, int width,
                      int height, int count) {
    return runShell("/usr/bin/python3 '" KTDM_TEST_SOURCE_DIR "/check_frames.py' '" + folder + "' " + ext + " " + mode + " " +
                    std::to_string(width) + " " + std::to_string(height) + " " + std::to_string(count));
  }

  std::string dir_;
  RunOptions options_;
};

// Carriage returns, escape sequences and other control characters (line
// feeds and tabs aside).
inline bool hasControlCharacters(const std::string& text) {
  for (char c : text) {
    if (c == '\r' || c == '\x1b' || (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t')) return true;
  }
  return false;
}

struct BadValueCase {
  const char* label;
  std::vector<std::string> args;
  int status;
  const char* message;
};

// Names the case in test output instead of dumping its bytes.
inline void PrintTo(const BadValueCase& c, std::ostream* os) { *os << c.label; }

class KtdmBadValues : public KtdmDevice, public ::testing::WithParamInterface<BadValueCase> {};

}  // namespace ktdm_test
