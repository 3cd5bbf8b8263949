// Start-up of the controller window, run in a forked child per case so that
// each starts from a fresh process: class registration, resource acquisition
// and release, and the exit code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "child.h"
#include "controller/controller.h"
#include "kernel/module.h"
#include "kernel/testing.h"
#include "payload_fixture.h"
#include "res/res_image.h"
#include "testing/scripted_backend.h"

namespace fs = std::filesystem;

namespace {

// Serializes an image with one file in its payload and only the resources asked for. The two
// decoys at the end are in each image, so a lookup that matched the type or the id alone would
// find something where the test expects nothing.
std::vector<uint8_t> ImageWith(bool fileInfo, bool fileData, bool title, bool validTitle = true) {
  fixture::Payload payload;
  payload.Add("A.TXT", fixture::bytes_of("text"), 0);
  res::Image image;
  auto add = [&](const char* type, uint16_t id, const std::vector<uint8_t>& bytes) {
    image.put(res::Entry::make(res::Id::from_name(type), res::Id::from_ordinal(id), res::kLanguageEnglishUK, bytes));
  };
  if (fileInfo) add("FILEINFO", 105, payload.fileInfo());
  if (fileData) add("FILEDATA", 104, payload.fileData());
  if (title) add("TITLE", 106, validTitle ? std::vector<uint8_t>{'T', 0} : std::vector<uint8_t>{'T'});
  // A resource of the right type under another id, and the right id under another type.
  add("TITLE", 107, {'X', 0});
  add("OTHER", 106, {'Y', 0});
  return image.serialize();
}

// Runs `body` in a child and returns what it wrote to its result pipe.
std::string InChild(const std::function<std::string()>& body) {
  const quorin::test::ChildResult child = quorin::test::run_forked([&](int out_fd) {
    const std::string out = body();
    (void)!write(out_fd, out.data(), out.size());
    return 0;
  });
  // What the child wrote before a bad end is kept and marked, so that it still shows in the
  // failure message.
  return child.exit_code() == 0 ? child.out : child.out + " [child died]";
}

std::string RunWinMain(const std::vector<uint8_t>& image, bool registerClassFirst = false) {
  return InChild([&]() {
    fixture::StubSandbox sandbox;
    // set_backend takes ownership; the raw pointer stays for reading the transcript after WinMain
    // and is good only while this backend is installed.
    auto* backend = new platform::testing::ScriptedBackend("box ok\n");
    platform::display::set_backend(std::unique_ptr<platform::display::Backend>(backend));
    platform::set_module_image_for_testing(image);
    // Taking the controller's class name here makes its own registration fail as a duplicate.
    if (registerClassFirst) {
      WNDCLASSA taken = {};
      taken.lpfnWndProc = DefWindowProcA;
      taken.lpszClassName = EXTRACTOR_CLASS_NAME;
      RegisterClassA(&taken);
    }
    int result = WinMain(platform::main_module(), NULL, (LPSTR) "--any -options", SW_SHOWNORMAL);
    std::string boxes;
    for (auto& line : backend->transcript())
      if (line.rfind("open box", 0) == 0) boxes += line + "\n";
    // The string is built while sandbox is alive, since its destructor removes the folder being
    // looked at. to_string turns the bool into 1 or 0.
    return "result=" + std::to_string(result) +
           " frees=" + std::to_string(platform::free_resource_calls_for_testing()) +
           " temp_empty=" + std::to_string(fs::is_empty(sandbox.temp())) + "\n" + boxes;
  });
}

const char kMissingBox[] =
    "open box serial=1 caption=\"Setup\" type=0x2010 text=\"Could not find the installation files. You may have an "
    "invalid installation. Please download the software again. Thankyou\"";

}  // namespace

TEST(ControllerStartUp, AMissingResourceIsReportedAndOnlyWhatWasLoadedIsReleased) {
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
    const char* frees;
  };
  // The count of frees tells how far loading came, in the order FILEINFO, FILEDATA, TITLE: without
  // FILEDATA one resource is held and released, without TITLE two. A TITLE lacking its NUL is
  // loaded before it is rejected, so it makes three.
  const Case cases[] = {
      {"no FILEINFO", ImageWith(false, true, true), "frees=0"},
      {"no FILEDATA", ImageWith(true, false, true), "frees=1"},
      {"no TITLE", ImageWith(true, true, false), "frees=2"},
      {"a TITLE without its NUL", ImageWith(true, true, true, false), "frees=3"},
      {"no resources at all", {}, "frees=0"},
  };
  for (const Case& c : cases) {
    std::string out = RunWinMain(c.image);
    EXPECT_NE(out.find("result=0"), std::string::npos) << c.what << ": " << out;
    EXPECT_NE(out.find(c.frees), std::string::npos) << c.what << ": " << out;
    EXPECT_NE(out.find("temp_empty=1"), std::string::npos) << c.what << ": " << out;
    EXPECT_NE(out.find(kMissingBox), std::string::npos) << c.what << ": " << out;
  }
}

TEST(ControllerStartUp, AFailedClassRegistrationEndsWithZeroAndNoMessage) {
  // The image is complete, so the end comes from the taken class name and not from a missing
  // resource, which would open a box.
  std::string out = RunWinMain(ImageWith(true, true, true), /*registerClassFirst=*/true);
  EXPECT_NE(out.find("result=0 frees=0 temp_empty=1"), std::string::npos) << out;
  EXPECT_EQ(out.find("open box"), std::string::npos) << out;
}
