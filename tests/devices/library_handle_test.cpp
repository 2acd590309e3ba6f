/*
 * Tests the library layer: how LibraryHandle turns a name and an append flag into a file name,
 * loads it, binds exports, reads the four-part file version and keeps the loader's message when
 * loading fails. Plain names are searched in the loader's default places, then in directories
 * registered through addLibraryDirectory, then in the program's directory. locateLibrary answers
 * the same question without loading, and moduleFileContaining maps an address to the file it lies
 * in. The test libraries export ktTestAnswer, which returns 42, and most also export
 * ktTestLibraryName, which tells which copy was loaded.
 */
#include "devices/library_handle.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/dynamic_library.h"
#include "platform/process_info.h"

namespace {

namespace fs = std::filesystem;
using kt::LibraryHandle;

// The version a handle reports when there is none or nothing loaded: every part is the largest
// uint32_t, which fileVersionText prints as 4294967295.
constexpr std::array<uint32_t, 4> kNoVersion{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};

using AnswerFn = int (*)();

// Returns -1 when the export is absent, so only a loaded test library can produce the expected 42.
int callAnswer(const LibraryHandle& lib) {
  auto fn = reinterpret_cast<AnswerFn>(lib.symbol("ktTestAnswer"));
  return fn != nullptr ? fn() : -1;
}

// A scratch directory of this test process.
fs::path scratchDir(const std::string& leaf) {
  // The data directory variable wins over the temporary directory; the process id keeps parallel
  // test processes apart and the leaf keeps tests apart.
  const char* data = std::getenv("KTTORVEX_DURUVEZ_DATA_DIR");
  fs::path dir = fs::path(data != nullptr ? data : fs::temp_directory_path().string()) /
                 ("library-" + std::to_string(kt::platform::processId())) / leaf;
  fs::create_directories(dir);
  return dir;
}

// Removes an added directory again when the test ends, also on failure.
class AddedDirectory {
 public:
  // The cookie is nullptr when the path is refused; the destructor passes it on anyway, since
  // removing nullptr removes nothing. Copying is deleted so each cookie is removed once.
  explicit AddedDirectory(const std::string& path) : cookie_(kt::addLibraryDirectory(path)) {}
  ~AddedDirectory() { kt::removeLibraryDirectory(cookie_); }
  AddedDirectory(const AddedDirectory&) = delete;
  AddedDirectory& operator=(const AddedDirectory&) = delete;
  void* cookie() const { return cookie_; }

 private:
  void* cookie_;
};

// ".so" is appended only when asked and when the whole name does not already end in exactly ".so";
// the check is case-sensitive, so "libfoo.SO" becomes "libfoo.SO.so", and a ".so" inside a
// directory part does not count.
TEST(LibraryHandle, ExtensionRule) {
  static const struct {
    const char* name;
    bool append;
    const char* expected;
  } kCases[] = {
      {"libfoo", true, "libfoo.so"},
      {"libfoo.so", true, "libfoo.so"},
      {"libfoo.SO", true, "libfoo.SO.so"},
      {"libfoo.So", true, "libfoo.So.so"},
      {"libfoo.so.so", true, "libfoo.so.so"},
      {"libfoo", false, "libfoo"},
      {"libfoo.so", false, "libfoo.so"},
      // A versioned name is complete; asking for the extension appends it
      // all the same, which is why callers load such names without it.
      {"libkt_absent.so.59", false, "libkt_absent.so.59"},
      {"libkt_absent.so.59", true, "libkt_absent.so.59.so"},
      {"dir.so/libfoo", true, "dir.so/libfoo.so"},
      {"so", true, "so.so"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + (c.append ? " +ext" : ""));
    EXPECT_EQ(kt::libraryFileName(c.name, c.append), c.expected);
    // None of these names load, yet the handle still reports the file name it computed.
    LibraryHandle lib(c.name, c.append);
    EXPECT_EQ(lib.libraryName(), c.expected);
  }
}

TEST(LibraryHandle, LoadsByPathBindsExportsAndReadsTheFileVersion) {
  LibraryHandle lib(KT_VERSIONED_LIBRARY, false);
  ASSERT_TRUE(lib.isLoaded()) << lib.loadError();
  EXPECT_TRUE(lib.loadError().empty());
  EXPECT_EQ(callAnswer(lib), 42);
  EXPECT_EQ(lib.symbol("noSuchExport"), nullptr);
  // Looking up the same export twice yields the same address.
  EXPECT_EQ(lib.symbol("ktTestLibraryName"), lib.symbol("ktTestLibraryName"));
  EXPECT_EQ(lib.fileVersion(), (std::array<uint32_t, 4>{2, 50, 1, 3768}));
  EXPECT_EQ(lib.fileVersionText("."), "2.50.1.3768");
  EXPECT_EQ(lib.fileVersionText(", "), "2, 50, 1, 3768");
  // The module's path equals the library's fully resolved path.
  EXPECT_EQ(fs::path(kt::modulePath(lib.module())), fs::canonical(KT_VERSIONED_LIBRARY));
}

TEST(LibraryHandle, LibraryWithoutVersionHasNone) {
  LibraryHandle lib(KT_UNVERSIONED_LIBRARY, false);
  ASSERT_TRUE(lib.isLoaded()) << lib.loadError();
  EXPECT_EQ(callAnswer(lib), 42);
  EXPECT_EQ(lib.fileVersion(), kNoVersion);
  EXPECT_EQ(lib.fileVersionText("."), "4294967295.4294967295.4294967295.4294967295");
}

TEST(LibraryHandle, ModulePathOfNoModuleIsTheProgram) {
  // A null module stands for the running program itself.
  EXPECT_EQ(fs::path(kt::modulePath(nullptr)), fs::canonical("/proc/self/exe"));
}

// The safe directory "where this library was loaded from" is found from the
// address of one of its own objects.
TEST(LibraryHandle, FileContainingAnAddress) {
  // The handle must stay alive through the loop so the address of its export still lies inside a
  // mapped file.
  LibraryHandle lib(KT_VERSIONED_LIBRARY, false);
  ASSERT_TRUE(lib.isLoaded()) << lib.loadError();
  static const int kInProgram = 0;
  const int onStack = 0;
  const auto onHeap = std::make_unique<int>(0);
  const struct {
    const char* label;
    const void* address;
    std::string file;  // empty: no file
  } kCases[] = {
      {"code of a loaded library", lib.symbol("ktTestAnswer"), fs::canonical(KT_VERSIONED_LIBRARY).string()},
      {"data of the program", &kInProgram, fs::canonical("/proc/self/exe").string()},
      {"the stack", &onStack, ""},
      {"the heap", onHeap.get(), ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    ASSERT_NE(c.address, nullptr);
    // Stack and heap addresses belong to no file, so the lookup returns an empty string for them.
    const std::string file = kt::platform::moduleFileContaining(c.address);
    if (c.file.empty()) {
      EXPECT_EQ(file, "");
    } else {
      EXPECT_EQ(fs::path(file), fs::path(c.file));
    }
  }
}

class NotLoaded : public ::testing::Test {
 protected:
  // A failed handle still answers every query without loading anything: no exports, even for a
  // null name, the no-version value and a non-empty reason.
  static void expectNotLoaded(LibraryHandle& lib) {
    EXPECT_FALSE(lib.isLoaded());
    EXPECT_EQ(lib.fileVersion(), kNoVersion);
    EXPECT_FALSE(lib.loadError().empty()) << "the loader's reason is kept";
    EXPECT_EQ(lib.symbol("ktTestAnswer"), nullptr);
    EXPECT_EQ(lib.symbol(nullptr), nullptr);
  }
};

TEST_F(NotLoaded, MissingFilesAndFilesThatAreNoLibraries) {
  const fs::path dir = scratchDir("not-libraries");
  {
    // The files are written inside a block so both streams are closed before any load is tried.
    std::ofstream(dir / "libtext.so") << "this is text, not a shared library\n";
    std::ofstream(dir / "libempty.so");
  }
  // A directory whose name looks like a library.
  fs::create_directories(dir / "libdir.so");
  const std::string cases[] = {
      "/nonexistent-kt-dir/libnothing.so",
      (dir / "libtext.so").string(),
      (dir / "libempty.so").string(),
      (dir / "libdir.so").string(),
      "libkt_no_such_library_anywhere.so",
  };
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    LibraryHandle lib(path, false);
    expectNotLoaded(lib);
  }
}

TEST_F(NotLoaded, TextFileInAnAddedDirectoryReportsWhyItFailed) {
  const fs::path dir = scratchDir("text-in-added-dir");
  // The temporary stream is destroyed, and so flushed and closed, at the end of this statement,
  // before the load.
  std::ofstream(dir / "libkt_text_library.so") << "no ELF here\n";
  AddedDirectory added(dir.string());
  // With append the name becomes libkt_text_library.so, which is found in the added directory but
  // is not a library; the error must name that file rather than say nothing was found.
  LibraryHandle lib("libkt_text_library", true);
  expectNotLoaded(lib);
  EXPECT_NE(lib.loadError().find("libkt_text_library.so"), std::string::npos)
      << "the message of the file that failed, not 'not found': " << lib.loadError();
}

TEST(LibraryHandle, LibraryOnlyInAnAddedDirectoryLoadsAfterTheDirectoryIsAdded) {
  const std::string name = "libkt_test_added";
  // Before the directory is added neither loading nor locating finds the library; after the block
  // the destructor removes the directory and both fail again.
  EXPECT_FALSE(LibraryHandle(name, true).isLoaded());
  EXPECT_FALSE(kt::locateLibrary(name, true));
  {
    AddedDirectory added(KT_ADDED_LIBRARY_DIR);
    ASSERT_NE(added.cookie(), nullptr);
    EXPECT_TRUE(kt::locateLibrary(name, true));
    LibraryHandle lib(name, true);
    ASSERT_TRUE(lib.isLoaded()) << lib.loadError();
    EXPECT_EQ(callAnswer(lib), 42);
    // The copy came from the added directory, not from somewhere else on the search path.
    EXPECT_EQ(fs::path(kt::modulePath(lib.module())).parent_path(), fs::canonical(KT_ADDED_LIBRARY_DIR));
  }
  EXPECT_FALSE(kt::locateLibrary(name, true)) << "removed with its cookie";
  EXPECT_FALSE(LibraryHandle(name, true).isLoaded());
}

TEST(LibraryHandle, LibraryBesideTheProgramLoadsByName) {
  // No directory is added here, so only the program's own directory can supply this library.
  LibraryHandle lib("libkt_test_beside_program", true);
  ASSERT_TRUE(lib.isLoaded()) << lib.loadError();
  EXPECT_EQ(callAnswer(lib), 42);
  EXPECT_TRUE(kt::locateLibrary("libkt_test_beside_program", true));
}

// Where a plain name is found: the loader's default search first, then the
// added directories, then the program's directory. Each case places one file
// in a directory of its own, adds that directory and loads by name; the
// library that answers tells which copy was taken.
TEST(LibraryHandle, DefaultSearchFirstThenAddedDirectoriesThenTheProgramsDirectory) {
  // First case: a copy named libm.so.6 is in the added directory, but the default search finds the
  // system one first, which has no ktTestLibraryName. Second: a copy of the versioned library
  // under the beside-program name wins over the program's directory and answers kt_test_versioned.
  // Third: a text file under that name fails, and the search goes on to the program's directory,
  // answering kt_test_beside_program.
  enum class Content { CopyOfVersioned, Text };
  static const struct {
    const char* label;
    const char* fileName;  // placed in the added directory
    Content content;
    const char* loadName;
    bool appendExtension;
    const char* answeredBy;  // ktTestLibraryName() of the loaded copy; null: not one of ours
  } kCases[] = {
      {"default search before the added directory", "libm.so.6", Content::CopyOfVersioned, "libm.so.6", false,
       nullptr},
      {"added directory before the program's", "libkt_test_beside_program.so", Content::CopyOfVersioned,
       "libkt_test_beside_program", true, "kt_test_versioned"},
      {"a file that does not load does not end the search", "libkt_test_beside_program.so", Content::Text,
       "libkt_test_beside_program", true, "kt_test_beside_program"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    // The case's index in kCases gives each case its own directory, for example search-order-0, so
    // files of one case cannot affect another.
    const fs::path dir = scratchDir(std::string("search-order-") + std::to_string(&c - kCases));
    const fs::path file = dir / c.fileName;
    if (c.content == Content::CopyOfVersioned) {
      fs::copy_file(KT_VERSIONED_LIBRARY, file, fs::copy_options::overwrite_existing);
    } else {
      std::ofstream(file) << "not a library\n";
    }
    AddedDirectory added(dir.string());
    ASSERT_NE(added.cookie(), nullptr);
    LibraryHandle lib(c.loadName, c.appendExtension);
    ASSERT_TRUE(lib.isLoaded()) << lib.loadError();
    // A candidate that failed earlier in the search leaves no error once a later one loads.
    EXPECT_TRUE(lib.loadError().empty()) << lib.loadError();
    using NameFn = const char* (*)();
    auto nameFn = reinterpret_cast<NameFn>(lib.symbol("ktTestLibraryName"));
    if (c.answeredBy == nullptr) {
      EXPECT_EQ(nameFn, nullptr) << "loaded from " << kt::modulePath(lib.module());
      EXPECT_NE(fs::path(kt::modulePath(lib.module())).parent_path(), dir);
    } else {
      ASSERT_NE(nameFn, nullptr) << "loaded from " << kt::modulePath(lib.module());
      EXPECT_STREQ(nameFn(), c.answeredBy);
    }
  }
}

TEST(LibraryHandle, EachHandleUnloadsOnlyItsOwnReference) {
  auto first = std::make_unique<LibraryHandle>(KT_VERSIONED_LIBRARY, false);
  LibraryHandle second(KT_VERSIONED_LIBRARY, false);
  ASSERT_TRUE(first->isLoaded());
  ASSERT_TRUE(second.isLoaded());
  // Releasing one handle drops only its reference; the library stays mapped for the second.
  first.reset();
  EXPECT_EQ(callAnswer(second), 42) << "still loaded through the second handle";
}

TEST(LibraryDirectories, CookiesAreCheckedNotTrusted) {
  // Only absolute paths are accepted; anything else yields nullptr.
  for (const char* notAbsolute : {"", "relative/dir", "./test-libs"}) {
    EXPECT_EQ(kt::addLibraryDirectory(notAbsolute), nullptr) << notAbsolute;
  }
  void* cookie = kt::addLibraryDirectory(KT_ADDED_LIBRARY_DIR);
  ASSERT_NE(cookie, nullptr);
  int unrelated = 0;
  // Null and unknown pointers are ignored; the test below shows the real directory is still
  // registered.
  kt::removeLibraryDirectory(nullptr);
  kt::removeLibraryDirectory(&unrelated);
  EXPECT_TRUE(kt::locateLibrary("libkt_test_added", true)) << "unknown cookies remove nothing";
  kt::removeLibraryDirectory(cookie);
  EXPECT_FALSE(kt::locateLibrary("libkt_test_added", true));
  kt::removeLibraryDirectory(cookie);  // a second removal is harmless
}

// A system directory, the program's directory and a direct path are found; a library lying only in
// a directory that is never searched, a missing path and an empty name are not.
TEST(LocateLibrary, LooksWhereTheLoaderWouldLook) {
  static const struct {
    std::string name;
    bool append;
    bool found;
  } kCases[] = {
      {"libc.so.6", false, true},                  // a system directory
      {"libkt_test_beside_program", true, true},   // the program's directory
      {"libkt_no_such_library_anywhere", true, false},
      {KT_VERSIONED_LIBRARY, false, true},         // a path
      {"/nonexistent-kt-dir/libc.so.6", false, false},
      {"libkt_test_versioned", true, false},       // only in a directory nobody searches
      {"", false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kt::locateLibrary(c.name, c.append), c.found);
  }
}

TEST(LocateLibrary, SearchesEveryDirectoryOfLdLibraryPath) {
  std::string saved;
  const bool wasSet = kt::platform::getEnv("LD_LIBRARY_PATH", saved);
  const std::string versionedDir = fs::path(KT_VERSIONED_LIBRARY).parent_path().string();
  // An empty element and a missing directory come before the real one, so the search must go past
  // both; the original value, or its absence, is restored afterwards.
  kt::platform::setEnv("LD_LIBRARY_PATH", ("/nonexistent-kt-dir::" + versionedDir).c_str());
  EXPECT_TRUE(kt::locateLibrary("libkt_test_versioned", true));
  kt::platform::setEnv("LD_LIBRARY_PATH", "/nonexistent-kt-dir");
  EXPECT_FALSE(kt::locateLibrary("libkt_test_versioned", true));
  if (wasSet) {
    kt::platform::setEnv("LD_LIBRARY_PATH", saved.c_str());
  } else {
    kt::platform::unsetEnv("LD_LIBRARY_PATH");
  }
}

}  // namespace
