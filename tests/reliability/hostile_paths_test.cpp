// Paths and URLs as a careless or hostile host hands them to letsplayfile.
// Each case opens in a child process of its own, since a case may block on a
// FIFO, read a descriptor of the host's or leave the process with none; the
// child's stderr must stay empty, whatever the case.
#include <fcntl.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "reliability_support.h"

namespace wp::test {
namespace {

CPlayer* const kUntouched = reinterpret_cast<CPlayer*>(0x5eed);
constexpr HRESULT kFileNotFound = (HRESULT)0x80070002;
constexpr HRESULT kPathNotFound = (HRESULT)0x80070003;
constexpr HRESULT kTooManyOpenFiles = (HRESULT)0x80070004;
constexpr HRESULT kAccessDenied = (HRESULT)0x80070005;

// What the process has left when the case's letsplayfile runs.
enum class Descriptors {
  kPlenty,
  kNoneLeft,        // a first player plays on while the process is at its limit
  kFewLeft,         // the same, with fewer left than one open takes
  kNoneAtFirstOpen  // the process's first open, at its limit
};

// What the case makes, in the test's own process, before the child runs.
struct Made {
  std::string url;
  std::vector<int> held;  // descriptors the case needs open until the child is done
};

struct HostileCase {
  const char* name;
  // The path or URL, and the files and links behind it, made in `dir`.
  Made (*make)(const std::string& dir);
  HRESULT expected;  // S_OK: the clip plays
  Descriptors descriptors = Descriptors::kPlenty;
  bool fromDir = false;  // the URL is relative, opened from within `dir`
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

// ---- Making the cases -----------------------------------------------------------

std::string Copy(const std::string& clip, const std::string& to) {
  std::error_code error;
  std::filesystem::copy_file(clip, to, error);
  return error ? "" : to;
}

void Folder(const std::string& path) { mkdir(path.c_str(), 0755); }
void Link(const std::string& target, const std::string& link) {
  if (symlink(target.c_str(), link.c_str()) != 0) std::perror("symlink");
}

// dir/b/clip.mkv is media; dir/a is an empty folder.
void Clip(const std::string& dir) {
  Folder(dir + "/a");
  Folder(dir + "/b");
  Copy(MediaPath("av.mp4"), dir + "/b/clip.mkv");
}

// dir/A/link leads to dir/B/C, so that A/link/.. is B, not A. A/clip.mkv is
// `decoy`; B/clip.mkv is `clip`, or absent for "".
void LinkedFolder(const std::string& dir, const char* decoy, const char* clip) {
  Folder(dir + "/A");
  Folder(dir + "/B");
  Folder(dir + "/B/C");
  Link(dir + "/B/C", dir + "/A/link");
  Copy(MediaPath(decoy), dir + "/A/clip.mkv");
  if (*clip) Copy(MediaPath(clip), dir + "/B/clip.mkv");
}

Made Url(std::string url) { return {std::move(url), {}}; }

const HostileCase kCases[] = {
    // The path as the kernel resolves it, not as text folds it.
    {"double_slash_then_dotdot",
     [](const std::string& d) {
       Clip(d);
       return Url(d + "/a//../b/clip.mkv");
     },
     S_OK},
    {"dotdot_out_of_a_linked_folder",  // A/clip.mkv is text: opening it is the fault
     [](const std::string& d) {
       LinkedFolder(d, "text.txt", "av.mp4");
       return Url(d + "/A/link/../clip.mkv");
     },
     S_OK},
    {"dotdot_out_of_a_linked_folder_relative",
     [](const std::string& d) {
       LinkedFolder(d, "text.txt", "av.mp4");
       return Url("A/link/../clip.mkv");
     },
     S_OK, Descriptors::kPlenty, true},
    {"dotdot_out_of_a_linked_folder_as_uri",
     [](const std::string& d) {
       LinkedFolder(d, "text.txt", "av.mp4");
       return Url("file://" + d + "/A/link/../clip.mkv");
     },
     S_OK},
    {"dotdot_out_of_a_linked_folder_only_the_decoy_exists",
     [](const std::string& d) {
       LinkedFolder(d, "av.mp4", "");
       return Url(d + "/A/link/../clip.mkv");
     },
     kFileNotFound},
    {"missing_folder_then_dotdot",
     [](const std::string& d) {
       Clip(d);
       return Url(d + "/nope/../b/clip.mkv");
     },
     kPathNotFound},
    {"file_as_folder_then_dotdot",
     [](const std::string& d) {
       Clip(d);
       Copy(MediaPath("text.txt"), d + "/f.txt");
       return Url(d + "/f.txt/../b/clip.mkv");
     },
     kPathNotFound},
    {"link_to_the_clip",
     [](const std::string& d) {
       Clip(d);
       Link(d + "/b/clip.mkv", d + "/link.mkv");
       return Url(d + "/link.mkv");
     },
     S_OK},
    {"dangling_link",
     [](const std::string& d) {
       Link(d + "/none", d + "/dead.mp4");
       return Url(d + "/dead.mp4");
     },
     kFileNotFound},
    {"symlink_loop",
     [](const std::string& d) {
       Link(d + "/loop.mp4", d + "/loop.mp4");
       return Url(d + "/loop.mp4");
     },
     kPathNotFound},
    // Files that are no media file to read.
    {"fifo",
     [](const std::string& d) {
       mkfifo((d + "/pipe.mp4").c_str(), 0600);
       return Url(d + "/pipe.mp4");
     },
     MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
    {"dev_zero", [](const std::string&) { return Url("/dev/zero"); },
     MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
    {"proc_file", [](const std::string&) { return Url("/proc/self/status"); },
     MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
    {"empty_file",
     [](const std::string& d) { return Url(Copy(MediaPath("empty.bin"), d + "/empty.mp4")); },
     MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
    {"directory", [](const std::string& d) { return Url(d); }, kAccessDenied},
    {"unreadable_file",
     [](const std::string& d) {
       std::string file = Copy(MediaPath("av.mp4"), d + "/locked.mp4");
       chmod(file.c_str(), 0);
       return Url(file);
     },
     kAccessDenied},
    {"unreadable_folder",
     [](const std::string& d) {
       Clip(d);
       chmod((d + "/b").c_str(), 0);
       return Url(d + "/b/clip.mkv");
     },
     kAccessDenied},
    // Names no file system takes, and URIs that name no local file.
    {"long_path",
     [](const std::string& d) {
       std::string path = d;
       while (path.size() < 5000) path += "/folder";
       return Url(path + "/clip.mp4");
     },
     kPathNotFound},
    {"long_name", [](const std::string& d) { return Url(d + "/" + std::string(300, 'x')); },
     kPathNotFound},
    // File names are bytes: one that is not UTF-8 is looked for as it is.
    {"invalid_utf8", [](const std::string& d) { return Url(d + "/\xff\xfe.mp4"); },
     kFileNotFound},
    {"latin1_name",
     [](const std::string& d) {
       Copy(MediaPath("av.mp4"), d + "/caf\xe9.mkv");
       return Url(d + "/caf\xe9.mkv");
     },
     S_OK},
    {"latin1_name_as_uri",
     [](const std::string& d) {
       Copy(MediaPath("av.mp4"), d + "/caf\xe9.mkv");
       return Url("file://" + d + "/caf%E9.mkv");
     },
     S_OK},
    {"bad_escape", [](const std::string& d) { return Url("file://" + d + "/%zz.mp4"); },
     kPathNotFound},
    {"escaped_nul",
     [](const std::string& d) {
       Clip(d);
       return Url("file://" + d + "/b/clip.mkv%00.txt");
     },
     kPathNotFound},
    {"escaped_dot",
     [](const std::string& d) {
       Clip(d);
       return Url("file://" + d + "/b/clip%2Emkv");
     },
     S_OK},
    {"localhost_uri",
     [](const std::string& d) {
       Clip(d);
       return Url("file://localhost" + d + "/b/clip.mkv");
     },
     S_OK},
    {"remote_host_uri",  // another machine's file, never the local one of that name
     [](const std::string& d) {
       Clip(d);
       return Url("file://elsewhere" + d + "/b/clip.mkv");
     },
     kPathNotFound},
    // Schemes the platform does not read: refused before anything reads them.
    {"fd_of_the_host",
     [](const std::string& d) {
       Clip(d);
       int fd = open((d + "/b/clip.mkv").c_str(), O_RDONLY);
       return Made{"fd://" + std::to_string(fd), {fd}};
     },
     MF_E_UNSUPPORTED_SCHEME},
    {"fd_in_capitals", [](const std::string&) { return Url("FD://0"); }, MF_E_UNSUPPORTED_SCHEME},
    {"udp", [](const std::string&) { return Url("udp://127.0.0.1:5004"); },
     MF_E_UNSUPPORTED_SCHEME},
    {"appsrc", [](const std::string&) { return Url("appsrc://"); }, MF_E_UNSUPPORTED_SCHEME},
    {"testbin", [](const std::string&) { return Url("testbin://video+audio"); },
     MF_E_UNSUPPORTED_SCHEME},
    {"rtsp", [](const std::string&) { return Url("rtsp://127.0.0.1:1/clip"); },
     MF_E_UNSUPPORTED_SCHEME},
    {"unknown_scheme", [](const std::string&) { return Url("nosuchscheme://host/a.mp4"); },
     MF_E_UNSUPPORTED_SCHEME},
    // Out of descriptors: refused at once, with a code that says so.
    {"no_descriptors_left", [](const std::string&) { return Url(MediaPath("av.mp4")); },
     kTooManyOpenFiles, Descriptors::kNoneLeft},
    {"fewer_descriptors_left_than_an_open_takes",
     [](const std::string&) { return Url(MediaPath("av.mp4")); }, kTooManyOpenFiles,
     Descriptors::kFewLeft},
    {"no_descriptors_left_at_the_first_open",
     [](const std::string&) { return Url(MediaPath("av.mp4")); }, kTooManyOpenFiles,
     Descriptors::kNoneAtFirstOpen},
    {"no_descriptors_left_for_http",
     [](const std::string&) { return Url("http://127.0.0.1:9/clip.mp4"); }, kTooManyOpenFiles,
     Descriptors::kNoneLeft},
};

// ---- The child ------------------------------------------------------------------

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  _exit(1);
}

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// Root reads every file: without these it is held to the files' modes.
void DropFileAccessOverride() {
  if (geteuid() != 0) return;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) Fail("capget failed");
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
    data[cap / 32].effective &= ~(1u << (cap % 32));
  if (syscall(SYS_capset, &header, data) != 0) Fail("capset failed");
}

// UBSan (built with ASan here) makes a pipe to test that memory can be read
// each time it checks an object of a type it has not met yet, and reports
// the object as corrupt when it cannot. The first open starts GStreamer, which
// keeps a few descriptors of its own; eight left for both: still fewer than
// an open takes.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSanitizerPipe = 8;
#else
constexpr int kSanitizerPipe = 0;
#endif

void LeaveDescriptors(int left) {
  left += kSanitizerPipe;
  int open = DescriptorCount();
  struct rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(open + left);
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) Fail("setrlimit failed");
}

// Whether an element that reads `url`'s scheme was made: its plugin is then
// loaded. The child's first open loaded nothing before this one.
bool ReaderWasLoaded(const std::string& url) {
  gchar* scheme = gst_uri_get_protocol(url.c_str());
  if (!scheme) return false;
  bool loaded = false;
  GList* sources =
      gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_SRC, GST_RANK_NONE);
  for (GList* l = sources; l; l = l->next) {
    auto* factory = GST_ELEMENT_FACTORY(l->data);
    if (gst_element_factory_get_uri_type(factory) != GST_URI_SRC) continue;
    const gchar* const* protocols = gst_element_factory_get_uri_protocols(factory);
    for (; protocols && *protocols; ++protocols) {
      if (g_ascii_strcasecmp(*protocols, scheme) != 0) continue;
      GstPlugin* plugin = gst_plugin_feature_get_plugin(GST_PLUGIN_FEATURE(factory));
      if (plugin) {
        loaded = loaded || gst_plugin_is_loaded(plugin);
        gst_object_unref(plugin);
      }
    }
  }
  gst_plugin_feature_list_free(sources);
  g_free(scheme);
  return loaded;
}

[[noreturn]] void OpenInChild(const HostileCase& c, const Made& made, const std::string& dir) {
  DropFileAccessOverride();
  if (c.fromDir && chdir(dir.c_str()) != 0) Fail("chdir failed");
  CPlayer* first = nullptr;
  if (c.descriptors == Descriptors::kNoneLeft || c.descriptors == Descriptors::kFewLeft) {
    if (letsplayfile(MediaPath("av.mp4").c_str(), nullptr, &first) != S_OK ||
        !WaitForState(first, Playing, std::chrono::seconds(10) * kSlowdown))
      Fail("the first player does not play");
  }
  if (c.descriptors != Descriptors::kPlenty)
    LeaveDescriptors(c.descriptors == Descriptors::kFewLeft ? 4 : 0);

  CPlayer* player = kUntouched;
  HRESULT hr = letsplayfile(made.url.c_str(), nullptr, &player);
  if (hr != c.expected) Fail("letsplayfile gave " + Hex(hr) + ", not " + Hex(c.expected));
  if (FAILED(hr) && player != kUntouched) Fail("a failed open wrote the handle");
  if (SUCCEEDED(hr) && !WaitForState(player, Playing, std::chrono::seconds(10) * kSlowdown))
    Fail("opened, but in state " + std::to_string(getstate(player)) + ", not playing");
  if (hr == MF_E_UNSUPPORTED_SCHEME && ReaderWasLoaded(made.url))
    Fail("an element that reads the scheme was made");
  for (int fd : made.held)
    if (made.url.rfind("fd://", 0) == 0 && lseek(fd, 0, SEEK_CUR) != 0)
      Fail("the host's descriptor was read");
  if (first && !Advances(first)) Fail("the player that was already open stopped playing");
  _exit(0);
}

// ---- The table ------------------------------------------------------------------

class HostilePaths : public testing::TestWithParam<HostileCase> {};

TEST_P(HostilePaths, GiveTheirCodeAndWriteNothing) {
  const HostileCase& c = GetParam();
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  Made made = c.make(dir.path());
  ASSERT_FALSE(made.url.empty());
  // Forked from this process, which has started no thread of the library's.
  EXPECT_EXIT(OpenInChild(c, made, dir.path()), testing::ExitedWithCode(0), "^$") << made.url;
  for (int fd : made.held) close(fd);
  chmod((dir.path() + "/b").c_str(), 0755);  // so that it can be removed
}

INSTANTIATE_TEST_SUITE_P(Cases, HostilePaths, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace wp::test
