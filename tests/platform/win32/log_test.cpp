// The library's debug categories, one per layer: silent by default, and
// when asked, each fallback and refusal says why, in its layer's category.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "comptr.h"
#include "mfplatform.h"
#include "support/x11_window.h"
#include "x11_surface.h"

namespace {

// Collects the library's messages at up to `level` instead of printing
// them, each line as "category: message".
class LogCapture {
 public:
  explicit LogCapture(GstDebugLevel level) {
    gst_debug_remove_log_function(gst_debug_log_default);
    gst_debug_add_log_function(&LogCapture::Log, this, nullptr);
    gst_debug_set_threshold_for_name("windowplay-*", level);
  }
  ~LogCapture() {
    gst_debug_unset_threshold_for_name("windowplay-*");
    gst_debug_remove_log_function(&LogCapture::Log);
    gst_debug_add_log_function(gst_debug_log_default, nullptr, nullptr);
  }
  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  static void Log(GstDebugCategory* category, GstDebugLevel, const gchar*, const gchar*, gint,
                  GObject*, GstDebugMessage* message, gpointer data) {
    const std::string name = gst_debug_category_get_name(category);
    if (name.rfind("windowplay-", 0) != 0) return;
    auto* self = static_cast<LogCapture*>(data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->text_ += name + ": " + gst_debug_message_get(message);
    self->text_ += '\n';
  }

  std::mutex mutex_;
  std::string text_;
};

void OpenMissingFile() {
  wp::ComPtr<IMFSourceResolver> resolver;
  ASSERT_EQ(MFCreateSourceResolver(resolver.put()), S_OK);
  MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
  wp::ComPtr<IUnknown> object;
  EXPECT_EQ(resolver->CreateObjectFromURL(L"/no-such-clip.mp4", MF_RESOLUTION_MEDIASOURCE,
                                          nullptr, &type, object.put()),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

void OpenSurfaceWithoutSharedMemory() {
  auto window = wp::test::X11Window::Create(64, 48, {0, 0, 0});
  ASSERT_TRUE(window);
  wp::X11Surface::Options options;
  options.sharedMemory = false;
  EXPECT_TRUE(wp::X11Surface::Open(window->id(), options));
}

struct LogCase {
  const char* name;
  std::function<void()> act;
  const char* category;  // the layer's, which says it
  const char* says;
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class Says : public testing::TestWithParam<LogCase> {
 protected:
  void SetUp() override { ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK); }
  void TearDown() override { MFShutdown(); }
};

TEST_P(Says, WhyWhenAskedAndNothingOtherwise) {
  {
    LogCapture quiet(GST_LEVEL_NONE);
    GetParam().act();
    EXPECT_EQ(quiet.Text(), "");
  }
  LogCapture capture(GST_LEVEL_DEBUG);
  GetParam().act();
  std::istringstream lines(capture.Text());
  bool said = false;
  for (std::string line; std::getline(lines, line);)
    said = said || (line.rfind(std::string(GetParam().category) + ": ", 0) == 0 &&
                    line.find(GetParam().says) != std::string::npos);
  EXPECT_TRUE(said) << GetParam().category << " did not say \"" << GetParam().says << "\":\n"
                    << capture.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Says,
    testing::Values(
        LogCase{"RefusedOpen", OpenMissingFile, "windowplay-source", "not opened: 0x80070002"},
        LogCase{"NoSharedMemory", OpenSurfaceWithoutSharedMemory, "windowplay-x11", "no MIT-SHM"}),
    [](const testing::TestParamInfo<LogCase>& info) { return std::string(info.param.name); });

}  // namespace
