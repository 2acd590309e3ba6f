// A library that stands in for avutil by name but exports none of its
// functions.
extern "C" __attribute__((visibility("default"))) int ktFakeAvutilMarker();
extern "C" int ktFakeAvutilMarker() { return 57; }
