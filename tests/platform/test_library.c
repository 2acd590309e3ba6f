/* A tiny shared library for the loading tests; built several times, each
   copy in its own place and some of them carrying a file version. */
#define KT_TEST_EXPORT __attribute__((visibility("default")))

KT_TEST_EXPORT const char* ktTestLibraryName(void);
KT_TEST_EXPORT int ktTestAnswer(void);

const char* ktTestLibraryName(void) { return KT_TEST_LIBRARY_NAME; }

int ktTestAnswer(void) { return 42; }
