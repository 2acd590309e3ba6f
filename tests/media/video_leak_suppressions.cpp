// libx265 keeps process-wide allocations that it never frees; they show as
// leaks once the FFmpeg libraries are unloaded before the process ends. They
// are not ours to free.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
