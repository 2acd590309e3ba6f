// Finding and loading FreeImage: the installation folders before the
// system's search, a library that cannot be found or lacks an entry point,
// trying again on the next call, and the last DMR_Close letting go of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "devices/library_handle.h"
#include "devices/media_objects.h"
#include "frame/library_globals.h"
#include "logging/log_msg_writer.h"
#include "image_file_support.h"
#include "media/freeimage_adapter.h"

namespace {

using kt_test::ScratchFolder;
using kt_test::TestBuffer;

std::shared_ptr<kt::FreeImageAdapter> currentAdapter() {
  return kt::mediaObjects().find<kt::FreeImageAdapter>(kt::MediaSlot::imageFileAdapter);
}

// Each test starts without an adapter and without installation folders, and
// leaves the process as it found it.
class ImageFileAdapter : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"KTTORVEX_DURUVEZ_SOURCE_DIR", "KTTORVEX_DURUVEZ_DIR"}) ::unsetenv(name);
    kt::mediaObjects().destroyAll();
    image_ = std::make_unique<TestBuffer>(ibpfMono8, 4, 2);
  }
  void TearDown() override {
    kt::setFreeImageSystemLibraryName("");
    for (const char* name : {"KTTORVEX_DURUVEZ_SOURCE_DIR", "KTTORVEX_DURUVEZ_DIR"}) ::unsetenv(name);
    kt::mediaObjects().destroyAll();
  }

  int save() { return DMR_SaveImageBuffer(&image_->buffer, folder_.file("image.png").c_str(), iffAuto); }

  // <base>/Toolkits/FreeImage3160/lib/libfreeimage.so.3 as a link to `target`.
  static std::string install(const ScratchFolder& base, const std::string& target) {
    const std::filesystem::path lib = base.path() / "Toolkits/FreeImage3160/lib";
    std::filesystem::create_directories(lib);
    std::filesystem::create_symlink(target, lib / "libfreeimage.so.3");
    return (lib / "libfreeimage.so.3").string();
  }

  static std::string systemFreeImage() {
    kt::LibraryHandle handle("libfreeimage.so.3", false);
    EXPECT_TRUE(handle.isLoaded()) << handle.loadError();
    return kt::modulePath(handle.module());
  }

  ScratchFolder folder_;
  std::unique_ptr<TestBuffer> image_;
};

TEST_F(ImageFileAdapter, MissingLibraryIsReportedAndTriedAgain) {
  kt::setFreeImageSystemLibraryName("libfreeimage-not-installed.so.3");
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(save(), DMR_LIBRARY_NOT_FOUND);
    int code = 0;
    EXPECT_EQ(kt_test::lastErrorMessage(&code), "Dynamic Library FreeImage not found on the system");
    EXPECT_EQ(code, DMR_LIBRARY_NOT_FOUND);
    EXPECT_EQ(currentAdapter(), nullptr);

    ImageBuffer* loaded = nullptr;
    EXPECT_EQ(DMR_LoadImageBuffer(&loaded, folder_.file("image.png").c_str(), iffAuto), DMR_LIBRARY_NOT_FOUND);
    EXPECT_EQ(loaded, nullptr);
    EXPECT_EQ(kt_test::lastErrorMessage(&code), "Dynamic Library FreeImage not found on the system");
  }
  EXPECT_TRUE(folder_.entries().empty());

  kt::setFreeImageSystemLibraryName("");
  EXPECT_DMR_OK(save());
  ASSERT_NE(currentAdapter(), nullptr);
  EXPECT_TRUE(currentAdapter()->isLoaded());
  EXPECT_EQ(currentAdapter()->libraryName(), "libfreeimage.so.3");
}

TEST_F(ImageFileAdapter, InstallationFoldersComeFirst) {
  ScratchFolder source;
  ScratchFolder installed;
  const std::string sourceCopy = install(source, systemFreeImage());
  const std::string installedCopy = install(installed, systemFreeImage());

  // Both set: the source folder wins; a trailing '/' is not doubled.
  ::setenv("KTTORVEX_DURUVEZ_SOURCE_DIR", (source.path().string() + "/").c_str(), 1);
  ::setenv("KTTORVEX_DURUVEZ_DIR", installed.path().c_str(), 1);
  EXPECT_DMR_OK(save());
  ASSERT_NE(currentAdapter(), nullptr);
  EXPECT_EQ(currentAdapter()->libraryName(), sourceCopy);

  // A source folder without the library, or an empty variable, is passed
  // over. (A folder of its own: the loader remembers libraries by the name
  // they were loaded under, even after the file is gone.)
  ScratchFolder empty;
  kt::mediaObjects().destroyAll();
  ::setenv("KTTORVEX_DURUVEZ_SOURCE_DIR", empty.path().c_str(), 1);
  EXPECT_DMR_OK(save());
  ASSERT_NE(currentAdapter(), nullptr);
  EXPECT_EQ(currentAdapter()->libraryName(), installedCopy);

  kt::mediaObjects().destroyAll();
  ::setenv("KTTORVEX_DURUVEZ_SOURCE_DIR", "", 1);
  EXPECT_DMR_OK(save());
  ASSERT_NE(currentAdapter(), nullptr);
  EXPECT_EQ(currentAdapter()->libraryName(), installedCopy);
}

TEST_F(ImageFileAdapter, LibraryWithoutTheEntryPoints) {
  ScratchFolder installed;
  // A library that loads but is not FreeImage.
  const std::string impostor = install(installed, KT_TEST_NOT_FREEIMAGE);
  ::setenv("KTTORVEX_DURUVEZ_DIR", installed.path().c_str(), 1);
  EXPECT_EQ(save(), DMR_EXPORTED_SYMBOL_NOT_FOUND);
  int code = 0;
  EXPECT_EQ(kt_test::lastErrorMessage(&code),
            "The symbol 'FreeImage_SetOutputMessage' couldn't be found in " + impostor);
  EXPECT_EQ(currentAdapter(), nullptr);

  // The next call looks again, and finds the system's library once the
  // installation folder no longer offers the impostor.
  ScratchFolder empty;
  ::setenv("KTTORVEX_DURUVEZ_DIR", empty.path().c_str(), 1);
  EXPECT_DMR_OK(save());
  ASSERT_NE(currentAdapter(), nullptr);
  EXPECT_EQ(currentAdapter()->libraryName(), "libfreeimage.so.3");
}

TEST_F(ImageFileAdapter, LastCloseLetsGoOfTheAdapter) {
  HDMR devices = 0;
  ASSERT_EQ(DMR_Init(&devices), DMR_NO_ERROR);
  ASSERT_EQ(DMR_Init(&devices), DMR_NO_ERROR);
  EXPECT_DMR_OK(save());
  const std::weak_ptr<kt::FreeImageAdapter> adapter = currentAdapter();
  EXPECT_FALSE(adapter.expired());
  EXPECT_EQ(DMR_Close(), DMR_NO_ERROR);
  EXPECT_FALSE(adapter.expired());  // not the last close
  EXPECT_EQ(DMR_Close(), DMR_NO_ERROR);
  EXPECT_TRUE(adapter.expired());
  EXPECT_EQ(currentAdapter(), nullptr);
  // Saving afterwards loads it again.
  EXPECT_DMR_OK(save());
  EXPECT_NE(currentAdapter(), nullptr);
}

// FreeImage's own messages and the builder's refusals reach the library's
// log: the test points the logger at a text file of its own.
TEST_F(ImageFileAdapter, MessagesReachTheLog) {
  char logDirectory[4096] = {0};
  ASSERT_LT(kt::LogMsgWriter::getLogDirectory(logDirectory, sizeof(logDirectory)), sizeof(logDirectory));
  std::filesystem::create_directories(logDirectory);
  const std::filesystem::path logFile = std::filesystem::path(logDirectory) / "imagefiles.txt";
  std::filesystem::remove(logFile);
  std::ofstream(std::filesystem::path(logDirectory) / "ktDebugFlags.ktd")
      << "<?xml version=\"1.0\"?>\n<DebugWriterList>\n"
         "<DebugWriter name=\"ktDeviceManager\" flags=\"111110\" outputmask=\"100\" "
         "outputfile=\"STDLOGDIR/imagefiles\" fileFormat=\"text\" clearFile=\"1\"/>\n</DebugWriterList>\n";
  kt::logger().processDebugData("ktDeviceManager", "ktDebugFlags.ktd");

  const std::string unwritable = folder_.file("missing/x.png");
  EXPECT_EQ(DMR_SaveImageBuffer(&image_->buffer, unwritable.c_str(), iffAuto), DMR_INTERNAL_ERROR);
  // Messages without a known format, and a null message, are logged too.
  kt::FreeImageAdapter::errorHandler(FIF_UNKNOWN, "first");
  kt::FreeImageAdapter::errorHandler(static_cast<FREE_IMAGE_FORMAT>(9999), "second");
  kt::FreeImageAdapter::errorHandler(FIF_TIFF, nullptr);
  image_->buffer.iPixelFormat = ibpfMono32;
  EXPECT_EQ(save(), DEV_INPUT_PARAM_INVALID);

  std::ifstream in(logFile);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const std::string& line :
       {"kt::FreeImageAdapter::errorHandler: Format: 'PNG', Message: 'FreeImage_Save: failed to open file " +
            unwritable + "'.",
        std::string("kt::FreeImageAdapter::errorHandler: Format: 'UNKNOWN', Message: 'first'."),
        std::string("kt::FreeImageAdapter::errorHandler: Format: 'UNKNOWN', Message: 'second'."),
        std::string("kt::FreeImageAdapter::errorHandler: Format: 'TIFF', Message: ''."),
        std::string("kt::FreeImageImageBuilder::saveImageBuffer("),
        std::string("): Unsupported pixel format value(ibpfMono32(11)).")}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\nnot in:\n" << log;
  }
}

}  // namespace
