// The LeakSanitizer of this toolchain (GCC 12 with glibc 2.36) crashes while
// it scans the dynamic thread-local blocks that FreeImage's codecs leave
// behind ("Tracer caught signal 11" after every test has passed). Leaving
// thread-local storage out of its root set avoids that. Without that root
// set it takes for leaks what only thread-local storage points to: the
// dynamic loader's records of loaded libraries (every allocation of the
// loader goes through its rtld-malloc.h) and the OpenMP runtime's per-thread
// state; both are suppressed by those names. Only sanitizer builds ever call
// these.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options();
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:rtld-malloc.h\nleak:libgomp.so\n"; }
