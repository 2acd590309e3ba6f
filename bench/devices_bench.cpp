// Device lookup, counting and an open/close pair with 64 devices of the
// environment-driven test driver. The program runs beside that driver (it is
// built into the driver's directory).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "ktDeviceManager.h"

namespace {

constexpr int kDevices = 64;

// Initialises the device manager once for all benchmarks of the program.
class DeviceManagerSession {
 public:
  DeviceManagerSession() {
    std::string records;
    for (int i = 0; i < kDevices; ++i) {
      records += (i ? ";" : "") + std::string("SN") + std::to_string(10000 + i) + ",Family,Product," +
                 std::to_string(i) + ",1";
    }
    setenv("KTTEST_ktBirch_DEVICES", records.c_str(), 1);
    ok = DMR_Init(&hDmr) == 0;
  }
  ~DeviceManagerSession() {
    if (ok) DMR_Close();
  }
  HDMR hDmr = INVALID_ID;
  bool ok = false;
};

DeviceManagerSession& session() {
  static DeviceManagerSession s;
  return s;
}

void BM_GetDeviceBySerialAmong64(benchmark::State& state) {
  if (!session().ok) return state.SkipWithError("DMR_Init failed");
  // The last device: the search walks the whole list.
  const std::string serial = "SN" + std::to_string(10000 + kDevices - 1);
  for (auto _ : state) {
    HDEV hDev = INVALID_ID;
    if (DMR_GetDevice(&hDev, dmdsmSerial, serial.c_str(), 0, '*') != 0) return state.SkipWithError("not found");
    benchmark::DoNotOptimize(hDev);
  }
}
BENCHMARK(BM_GetDeviceBySerialAmong64);

void BM_GetDeviceCount(benchmark::State& state) {
  if (!session().ok) return state.SkipWithError("DMR_Init failed");
  for (auto _ : state) {
    unsigned count = 0;
    DMR_GetDeviceCount(&count);
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_GetDeviceCount);

void BM_OpenCloseDevice(benchmark::State& state) {
  if (!session().ok) return state.SkipWithError("DMR_Init failed");
  HDEV hDev = INVALID_ID;
  if (DMR_GetDevice(&hDev, dmdsmSerial, "SN10000", 0, '*') != 0) return state.SkipWithError("not found");
  for (auto _ : state) {
    HDRV hDrv = INVALID_ID;
    if (DMR_OpenDevice(hDev, &hDrv) != 0) return state.SkipWithError("open failed");
    DMR_CloseDevice(hDrv, hDev);
  }
}
BENCHMARK(BM_OpenCloseDevice);

}  // namespace

BENCHMARK_MAIN();
