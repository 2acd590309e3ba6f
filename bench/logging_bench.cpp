// Messages per second through the logger for a 60-byte message: a disabled
// level, the silent debug output, an XML file and a text file, on one and two
// threads, beside fwrite+fflush of the same 60 bytes per message.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "logging/log_msg_writer.h"
#include "platform/kernel_objects.h"

namespace {

// 59 characters and the line end.
constexpr char kMessage[] = "frame 0012345 delivered by device GX001234 at 30.00 fps: OK\n";
static_assert(sizeof kMessage - 1 == 60, "the benchmark message is 60 bytes");

// A private data directory and kernel-object namespace, so that the figures
// do not depend on other processes that use the logger at the same time.
struct Environment {
  std::string dir;
  Environment() {
    dir = std::filesystem::temp_directory_path().string() + "/kt_logging_bench";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/Logs");
    std::filesystem::create_directories(dir + "/kobj");
    setenv("KTTORVEX_DURUVEZ_DATA_DIR", dir.c_str(), 1);
    unsetenv("KTTORVEX_DURUVEZ_DEBUG_OUTPUT");
    kt::platform::setKernelObjectRootForTest(dir + "/kobj");
    std::ofstream(dir + "/Logs/bench.ktd")
        << "<DebugWriterList>\n"
           "<DebugWriter name=\"debugSink\" flags=\"0\" outputmask=\"10\"/>\n"
           "<DebugWriter name=\"xmlFile\" flags=\"0\" outputmask=\"100\" outputfile=\"STDLOGDIR/bench\"/>\n"
           "<DebugWriter name=\"textFile\" flags=\"0\" outputmask=\"100\" outputfile=\"STDLOGDIR/bench\""
           " fileFormat=\"text\"/>\n"
           "</DebugWriterList>\n";
  }
};

const Environment& environment() {
  static const Environment env;
  return env;
}

// Writers live for the whole run, so that threads never race their creation
// or destruction.
kt::LogMsgWriter& writer(const char* name) {
  environment();
  static kt::LogMsgWriter debugSink("debugSink", "bench.ktd");
  static kt::LogMsgWriter xmlFile("xmlFile", "bench.ktd");
  static kt::LogMsgWriter textFile("textFile", "bench.ktd");
  const std::string n = name;
  if (n == "xmlFile") return xmlFile;
  if (n == "textFile") return textFile;
  return debugSink;
}

void BM_LevelDisabled(benchmark::State& state) {
  kt::LogMsgWriter& w = writer("debugSink");
  for (auto _ : state) w.logInfo("%s", kMessage);
  state.SetItemsProcessed(state.iterations());
}

// An enabled level through the writer of the given name: its outputs decide
// what is measured.
void BM_Enabled(benchmark::State& state, const char* writerName) {
  kt::LogMsgWriter& w = writer(writerName);
  for (auto _ : state) w.logImportant("%s", kMessage);
  state.SetItemsProcessed(state.iterations());
}

// The baseline: each thread appends the same bytes to its own file with one
// fwrite and one fflush per message.
void BM_FwriteFflush(benchmark::State& state) {
  const std::string path =
      environment().dir + "/Logs/fwrite" + std::to_string(state.thread_index()) + ".txt";
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr) {
    state.SkipWithError("cannot open the baseline file");
    return;
  }
  for (auto _ : state) {
    std::fwrite(kMessage, 1, sizeof kMessage - 1, file);
    std::fflush(file);
  }
  std::fclose(file);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_LevelDisabled)->Threads(1)->Threads(2);
BENCHMARK_CAPTURE(BM_Enabled, SilentDebugOutput, "debugSink")->Threads(1)->Threads(2);
BENCHMARK_CAPTURE(BM_Enabled, XmlFile, "xmlFile")->Threads(1)->Threads(2);
BENCHMARK_CAPTURE(BM_Enabled, TextFile, "textFile")->Threads(1)->Threads(2);
BENCHMARK(BM_FwriteFflush)->Threads(1)->Threads(2);

}  // namespace

BENCHMARK_MAIN();
