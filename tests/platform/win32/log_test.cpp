// The library's debug categories: silent by default, and when asked, each
// fallback and refusal says why, in the category of the layer that made it.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "comptr.h"
#include "mfplatform.h"
#include "support/x11_window.h"
#include "x11_surface.h"

namespace {

// Collects the library's messages at up to `level`, category by category,
// instead of printing them.
class LogCapture {
 public:
  // The handler gets a bare pointer to this object, so the object must stay in place until the
  // destructor unregisters it. The default handler goes first, or the messages would be printed
  // too.
  explicit LogCapture(GstDebugLevel level) {
    gst_debug_remove_log_function(gst_debug_log_default);
    gst_debug_add_log_function(&LogCapture::Log, this, nullptr);
    gst_debug_set_threshold_for_name("windowplay*", level);
  }
  // Unregisters before the mutex and the map are destroyed, then gives later tests the default
  // output back. Removal goes by function, not by object, so two captures must not be alive at
  // once.
  ~LogCapture() {
    gst_debug_unset_threshold_for_name("windowplay*");
    gst_debug_remove_log_function(&LogCapture::Log);
    gst_debug_add_log_function(gst_debug_log_default, nullptr, nullptr);
  }
  // What `category` said; every category's when empty.
  std::string Text(const std::string& category = "") {
    std::lock_guard<std::mutex> lock(mutex_);
    // A category that said nothing gets an empty entry here and reads as "". As this can insert,
    // it needs the lock as much as Log does.
    if (!category.empty()) return text_[category];
    std::string all;
    for (const auto& [name, text] : text_) all += name + ": " + text;
    return all;
  }

 private:
  // GStreamer calls this on whichever thread logs, hence the lock around the map.
  static void Log(GstDebugCategory* category, GstDebugLevel, const gchar*, const gchar*, gint,
                  GObject*, GstDebugMessage* message, gpointer data) {
    const std::string name = gst_debug_category_get_name(category);
    // The handler sees the messages of every category that passes its own threshold, GStreamer's
    // own included. rfind from position 0 matches a prefix only.
    if (name.rfind("windowplay", 0) != 0) return;
    auto* self = static_cast<LogCapture*>(data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->text_[name] += gst_debug_message_get(message);
    self->text_[name] += '\n';
  }

  std::mutex mutex_;
  std::map<std::string, std::string> text_;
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
  // The surface is a temporary: it closes at the end of this statement, before the window goes.
  EXPECT_TRUE(wp::X11Surface::Open(window->id(), options));
}

// An empty topology is ready at once; waits until the session says so.
void ReadyAnEmptyTopology() {
  wp::ComPtr<IMFMediaSession> session;
  ASSERT_EQ(MFCreateMediaSession(nullptr, session.put()), S_OK);
  wp::ComPtr<IMFTopology> topology;
  ASSERT_EQ(MFCreateTopology(topology.put()), S_OK);
  ASSERT_EQ(session->SetTopology(0, topology.get()), S_OK);
  MediaEventType type = MEUnknown;
  // GetEvent without flags blocks until an event comes, so the loop does not spin; events of other
  // types are dropped. A failing call returns through ASSERT_EQ.
  while (type != MESessionTopologyStatus) {
    wp::ComPtr<IMFMediaEvent> event;
    ASSERT_EQ(session->GetEvent(0, event.put()), S_OK);
    ASSERT_EQ(event->GetType(&type), S_OK);
  }
  EXPECT_EQ(session->Shutdown(), S_OK);
}

struct LogCase {
  const char* name;
  std::function<void()> act;
  const char* category;  // the layer's
  const char* says;
};

// googletest finds this by the type's namespace and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class Says : public testing::TestWithParam<LogCase> {
 protected:
  void SetUp() override { ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK); }
  void TearDown() override { MFShutdown(); }
};

// The action runs twice, first with the categories off and then at debug level, so it must be
// repeatable and leave nothing behind that changes the second run.
TEST_P(Says, WhyWhenAskedAndNothingOtherwise) {
  {
    // The inner block ends this capture before the next one begins; otherwise its destructor would
    // undo the other's threshold and handler.
    LogCapture quiet(GST_LEVEL_NONE);
    GetParam().act();
    EXPECT_EQ(quiet.Text(), "");
  }
  LogCapture capture(GST_LEVEL_DEBUG);
  GetParam().act();
  // Only the expected category is searched, but a failure prints all of them, which shows a
  // message that went to the wrong layer.
  EXPECT_NE(capture.Text(GetParam().category).find(GetParam().says), std::string::npos)
      << capture.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Says,
    testing::Values(
        LogCase{"RefusedOpen", OpenMissingFile, "windowplay-source", "not opened: 0x80070002"},
        LogCase{"NoSharedMemory", OpenSurfaceWithoutSharedMemory, "windowplay-x11", "no MIT-SHM"},
        LogCase{"SessionReady", ReadyAnEmptyTopology, "windowplay-session", ": none -> ready"}),
    [](const testing::TestParamInfo<LogCase>& info) { return std::string(info.param.name); });

}  // namespace
