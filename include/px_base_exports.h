/* The export table of libpx_base: every function the library publishes, with
 * its ordinal. The build derives the linker's version script (the library
 * exports these names and nothing else) and the Windows module-definition
 * file from it, and a test compares the library's dynamic symbols with it.
 *
 * PX_BASE_EXPORTS(X) expands X(name, ordinal) once per function.
 * Keep one entry per line: the build script reads the lines "X(name, n)". */
#ifndef PX_BASE_EXPORTS_H
#define PX_BASE_EXPORTS_H

#define PX_BASE_EXPORTS(X)   \
  X(IPL_BufAlloc, 1)         \
  X(IPL_BufAlloc2D, 2)       \
  X(IPL_BufControl, 3)       \
  X(IPL_BufInquire, 4)       \
  X(IPL_PutBufDataEx, 5)     \
  X(IPL_BufFree, 6)          \
  X(IPL_GetErrorCode, 7)     \
  X(IPL_GetPtrEx, 8)         \
  X(IPL_ReleasePtrEx, 9)

#endif /* PX_BASE_EXPORTS_H */
