// The source resolver, media sources and their descriptors, on the media
// made by tools/make-test-media.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "comobject.h"
#include "faults.h"
#include "platform/source_support.h"
#include "support/scratch_dir.h"
#include "support/wait.h"

namespace wp::test {
namespace {

// Resolves real files and checks what comes back: the streams found in each clip, the HRESULT for
// each bad input, the one URI that different spellings of a path lead to, and how descriptors and
// events behave before and after Shutdown. Where both are at hand, the public descriptors are
// compared with the SourceInfo behind the source. SourceTest starts the platform for a test;
// TwoAudioSource also resolves a clip with three streams and shuts it down afterwards.
constexpr HRESULT kFileNotFound = (HRESULT)0x80070002;
constexpr HRESULT kPathNotFound = (HRESULT)0x80070003;
constexpr HRESULT kAccessDenied = (HRESULT)0x80070005;
constexpr HRESULT kPlatformNotInitialized = (HRESULT)0xC00D36B0;

// ---- What resolution finds ---------------------------------------------------

struct MediaCase {
  const char* file;
  // Runs parallel to `selected`, one entry per stream in stream order. The test uses one index for
  // both, so a row must give them the same length.
  std::vector<Kind> kinds;
  std::vector<bool> selected;
  MFTIME duration;  // -1: the container has none
  const char* demuxer;  // "": a bare stream
};

class ResolvedMedia : public SourceTest, public testing::WithParamInterface<MediaCase> {};

TEST_P(ResolvedMedia, StreamsSelectionAndDuration) {
  const MediaCase& c = GetParam();
  ComPtr<IMFMediaSource> source;
  ASSERT_EQ(Resolve(MediaPathW(c.file), &source), S_OK);
  ComPtr<IMFPresentationDescriptor> pd = CreatePD(source.get());
  DWORD count = 0;
  ASSERT_EQ(pd->GetStreamDescriptorCount(&count), S_OK);
  // Fatal, like the size check on info->streams, because the loop indexes these vectors up to
  // count.
  ASSERT_EQ(count, c.kinds.size());
  const wp::SourceInfo* info = wp::MediaSourceInfo(source.get());
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->streams.size(), count);
  for (DWORD i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    Stream s = StreamAt(pd.get(), i);
    EXPECT_EQ(s.major, MajorOf(c.kinds[i]));
    EXPECT_EQ(s.selected, c.selected[i] ? TRUE : FALSE);
    // No clip here has a stream 99, so an identifier that was never written shows up as a
    // mismatch.
    DWORD id = 99;
    EXPECT_EQ(s.sd->GetStreamIdentifier(&id), S_OK);
    EXPECT_EQ(id, i);
    const wp::StreamInfo* stream = wp::StreamDescriptorInfo(s.sd.get());
    ASSERT_NE(stream, nullptr);
    // Compares addresses: the descriptor must lead to the very element in the source's SourceInfo,
    // not to a copy that could come to differ from it.
    EXPECT_EQ(stream, &info->streams[i]);
    EXPECT_TRUE(stream->decodable) << stream->caps;
    EXPECT_FALSE(stream->streamId.empty());
  }
  UINT64 duration = 0;
  if (c.duration < 0) {
    // An unknown length is a missing attribute, not a duration of zero.
    EXPECT_EQ(pd->GetUINT64(MF_PD_DURATION, &duration), MF_E_ATTRIBUTENOTFOUND);
    EXPECT_FALSE(info->hasDuration);
  } else {
    ASSERT_EQ(pd->GetUINT64(MF_PD_DURATION, &duration), S_OK);
    // The tolerance is 500,000 units, or 50 ms, either way: a 3 s clip passes from 29,500,000 to
    // 30,500,000. The value in SourceInfo, by contrast, must equal the attribute exactly.
    EXPECT_NEAR(static_cast<double>(duration), static_cast<double>(c.duration), kSecond / 20);
    EXPECT_EQ(info->duration, static_cast<MFTIME>(duration));
  }
  EXPECT_EQ(info->demuxer, c.demuxer);
  EXPECT_EQ(source->Shutdown(), S_OK);
}

// In two_audio.mkv the second audio stream is expected unselected, so {V, A, A} goes with {true,
// true, false}; subtitle streams are unselected as well. For chained.ogg, 3 * kSecond / 2 is
// 15,000,000 units, or 1.5 s.
INSTANTIATE_TEST_SUITE_P(
    Media, ResolvedMedia,
    testing::Values(
        MediaCase{"av.mp4", {V, A}, {true, true}, 3 * kSecond, "qtdemux"},
        MediaCase{"av_faststart.mp4", {V, A}, {true, true}, 3 * kSecond, "qtdemux"},
        MediaCase{"av_1s.mp4", {V, A}, {true, true}, 1 * kSecond, "qtdemux"},
        MediaCase{"cut_tail.mp4", {V, A}, {true, true}, 3 * kSecond, "qtdemux"},  // the moov is whole
        MediaCase{"tone.wav", {A}, {true}, 2 * kSecond, "wavparse"},
        MediaCase{"two_audio.mkv", {V, A, A}, {true, true, false}, 3 * kSecond, "matroskademux"},
        MediaCase{"av_subs.mkv", {V, A, S}, {true, true, false}, 3 * kSecond, "matroskademux"},
        MediaCase{"video.h264", {V}, {true}, -1, ""},
        MediaCase{"audio.aac", {A}, {true}, -1, ""},
        // A sparse stream whose first buffer is past the probe's queues.
        MediaCase{"late_subs.mkv", {V, A, S}, {true, true, false}, 3 * kSecond, "matroskademux"},
        // The first link only: its stream and its length.
        MediaCase{"chained.ogg", {A}, {true}, 3 * kSecond / 2, "oggdemux"}),
    [](const testing::TestParamInfo<MediaCase>& info) {
      // GoogleTest allows only letters, digits and underscores in these names, so av.mp4 becomes
      // av_mp4. The results must also be unique: two files that differ only in punctuation would
      // clash. The cast below is needed because isalnum is undefined for negative char values.
      std::string name = info.param.file;
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// ---- Errors ------------------------------------------------------------------

struct ErrorCase {
  const char* name;
  std::string url;  // relative names are in the media directory
  HRESULT expected;
};

class ResolutionErrors : public SourceTest, public testing::WithParamInterface<ErrorCase> {};

TEST_P(ResolutionErrors, AsThePlatformReportsThem) {
  const ErrorCase& c = GetParam();
  std::string url = c.url;
  if (!url.empty() && url[0] != '/' && url.find("://") == std::string::npos) url = MediaPath(url);
  ComPtr<IMFMediaSource> source;
  EXPECT_EQ(Resolve(Widen(url), &source), c.expected);
  EXPECT_FALSE(source);
}

// The place where a path breaks decides its code: a missing last part is file not found, while a
// missing folder, or a file used as one, is path not found. A directory that exists is access
// denied. Input that can be opened but holds no usable media gives
// MF_E_UNSUPPORTED_BYTESTREAM_TYPE.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ResolutionErrors,
    testing::Values(
        ErrorCase{"empty_path", "", kPathNotFound},
        ErrorCase{"missing_file", "no_such_file.mp4", kFileNotFound},
        ErrorCase{"missing_folder", "no_such_folder/av.mp4", kPathNotFound},
        ErrorCase{"file_as_folder", "av.mp4/x.mp4", kPathNotFound},
        ErrorCase{"directory", "/tmp", kAccessDenied},
        ErrorCase{"missing_file_uri", "file:///tmp/wp_no_such_file.mp4", kFileNotFound},
        ErrorCase{"unknown_scheme", "nosuchscheme://host/a.mp4", MF_E_UNSUPPORTED_SCHEME},
        ErrorCase{"empty_file", "empty.bin", MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
        ErrorCase{"noise", "noise.bin", MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
        ErrorCase{"text", "text.txt", MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
        ErrorCase{"cut_head", "cut_head.mp4", MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
        ErrorCase{"device", "/dev/zero", MF_E_UNSUPPORTED_BYTESTREAM_TYPE}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST_F(SourceTest, CutMp4FailsEveryTime) {
  // A demuxer that fails while it is being plugged must still fail the probe,
  // not leave it waiting for its time-out; the window is narrow, so try often.
  for (int i = 0; i < 200; ++i) {
    ComPtr<IMFMediaSource> source;
    // Fatal, so that one wrong result ends the loop; otherwise a probe that waits out its limit
    // could be repeated up to 200 times.
    ASSERT_EQ(Resolve(MediaPathW("cut_head.mp4"), &source), MF_E_UNSUPPORTED_BYTESTREAM_TYPE)
        << "attempt " << i;
  }
}

TEST_F(SourceTest, PipeIsRefusedWithoutBlocking) {
  // filesrc would block in open() until a writer came.
  ScratchDir dir;
  std::string fifo = dir.path() + "/pipe.mp4";
  // The pipe bears an .mp4 name, so the refusal has to come from the kind of file and not from its
  // extension.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ComPtr<IMFMediaSource> source;
  EXPECT_EQ(Resolve(Widen(fifo), &source), MF_E_UNSUPPORTED_BYTESTREAM_TYPE);
}

TEST_F(SourceTest, ArgumentsAreChecked) {
  ComPtr<IMFSourceResolver> resolver;
  ASSERT_EQ(MFCreateSourceResolver(resolver.put()), S_OK);
  std::wstring url = MediaPathW("av.mp4");
  MF_OBJECT_TYPE type;
  ComPtr<IUnknown> object;
  // Each required pointer is null in turn while the other arguments are valid, so E_POINTER can
  // only be the answer to that one.
  EXPECT_EQ(resolver->CreateObjectFromURL(nullptr, MF_RESOLUTION_MEDIASOURCE, nullptr, &type,
                                          object.put()),
            E_POINTER);
  EXPECT_EQ(resolver->CreateObjectFromURL(url.c_str(), MF_RESOLUTION_MEDIASOURCE, nullptr,
                                          nullptr, object.put()),
            E_POINTER);
  EXPECT_EQ(resolver->CreateObjectFromURL(url.c_str(), MF_RESOLUTION_MEDIASOURCE, nullptr, &type,
                                          nullptr),
            E_POINTER);
  // The flags have to ask for a media source: neither no flag nor the byte stream flag alone is
  // enough.
  for (DWORD flags : {0u, static_cast<DWORD>(MF_RESOLUTION_BYTESTREAM)}) {
    EXPECT_EQ(resolver->CreateObjectFromURL(url.c_str(), flags, nullptr, &type, object.put()),
              E_INVALIDARG);
    EXPECT_FALSE(object);
  }
  // 0xD800 is the first half of a surrogate pair with no second half after it, so the string
  // cannot be converted to UTF-8 and must be refused before any file is looked for.
  const wchar_t badUnicode[] = {L'/', static_cast<wchar_t>(0xD800), L'\0'};
  EXPECT_EQ(resolver->CreateObjectFromURL(badUnicode, MF_RESOLUTION_MEDIASOURCE, nullptr, &type,
                                          object.put()),
            HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION));
  EXPECT_EQ(MFCreateSourceResolver(nullptr), E_POINTER);
}

TEST_F(SourceTest, InjectedFailureIsReturnedOnce) {
  // The injected failure is used up by the first Resolve. The second call, with the same file,
  // shows that nothing is left over to disturb later resolutions.
  wp::faults::Fail(wp::faults::Op::Resolve, E_OUTOFMEMORY);
  ComPtr<IMFMediaSource> source;
  EXPECT_EQ(Resolve(MediaPathW("av.mp4"), &source), E_OUTOFMEMORY);
  EXPECT_EQ(Resolve(MediaPathW("av.mp4"), &source), S_OK);
  source->Shutdown();
}

// A plain TEST, since the SourceTest fixture would call MFStartup. It relies on the fixture's
// TearDown having balanced each start in tests that ran earlier in the same process.
TEST(SourceResolver, NeedsThePlatformStarted) {
  ComPtr<IMFMediaSource> source;
  EXPECT_EQ(Resolve(MediaPathW("av.mp4"), &source), kPlatformNotInitialized);
}

// ---- How a URL names a file ----------------------------------------------------

TEST_F(SourceTest, PathsAndUrisNameTheSameFile) {
  ScratchDir dir;
  // A name that must be escaped in a URI and is not ASCII.
  const std::string name = "a b #\xc3\xa9.mp4";
  // The same name in wide form: the UTF-8 bytes c3 a9 above are the single character U+00E9.
  // Change both strings together.
  const std::wstring wideName = L"a b #\u00e9.mp4";
  std::string copy = dir.Copy(MediaPath("av.mp4"), name);
  ASSERT_FALSE(copy.empty());
  gchar* made = gst_filename_to_uri(copy.c_str(), nullptr);
  std::string uri = made;
  g_free(made);

  // The working directory belongs to the whole process, so it is saved here and restored after the
  // loop. With a null buffer getcwd allocates the string, hence the free at the end.
  char* cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // An absolute path, a bare name, a ./ name and a URI. The two relative forms find the copy only
  // because the working directory was changed first.
  const std::wstring forms[] = {Widen(dir.path()) + L"/" + wideName, wideName,
                                L"./" + wideName, Widen(uri)};
  for (const std::wstring& form : forms) {
    ComPtr<IMFMediaSource> source;
    ASSERT_EQ(Resolve(form, &source), S_OK);
    const wp::SourceInfo* info = wp::MediaSourceInfo(source.get());
    ASSERT_NE(info, nullptr);
    // Whatever the spelling, the source must report one absolute URI with the space, the # and the
    // accented letter escaped. An unescaped # would start a fragment and cut the file name short.
    EXPECT_EQ(info->uri, uri);
    EXPECT_EQ(info->streams.size(), 2u);
    source->Shutdown();
  }
  EXPECT_EQ(chdir(cwd), 0);
  free(cwd);
}

TEST_F(SourceTest, ALinkIsPlayedAsTheFileItLeadsTo) {
  // The URI names the file that was checked, however the link changes later.
  ScratchDir dir;
  std::string file = dir.Copy(MediaPath("av.mp4"), "clip.mp4");
  ASSERT_FALSE(file.empty());
  std::string link = dir.path() + "/link.mp4";
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  ComPtr<IMFMediaSource> source;
  ASSERT_EQ(Resolve(Widen(link), &source), S_OK);
  const wp::SourceInfo* info = wp::MediaSourceInfo(source.get());
  ASSERT_NE(info, nullptr);
  // The expected URI is built from clip.mp4, not from link.mp4, so the test fails if the link's
  // own name is passed on.
  gchar* made = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  EXPECT_EQ(info->uri, made);
  g_free(made);
  source->Shutdown();
}

// ---- Descriptors -----------------------------------------------------------------

class TwoAudioSource : public SourceTest {
 protected:
  // The base SetUp goes first because Resolve needs the platform started. If resolving fails, the
  // fatal assertion keeps GoogleTest from running the test body, so tests can use `source` without
  // a check.
  void SetUp() override {
    SourceTest::SetUp();
    ASSERT_EQ(Resolve(MediaPathW("two_audio.mkv"), &source), S_OK);
  }
  // Runs even when SetUp failed, hence the null check. The source is shut down and released before
  // the base class stops the platform. A test may have shut it down already; the second call then
  // merely returns MF_E_SHUTDOWN.
  void TearDown() override {
    if (source) source->Shutdown();
    source.reset();
    SourceTest::TearDown();
  }
  ComPtr<IMFMediaSource> source;
};

TEST_F(TwoAudioSource, EachPresentationDescriptorIsFresh) {
  ComPtr<IMFPresentationDescriptor> first = CreatePD(source.get());
  ASSERT_EQ(first->DeselectStream(0), S_OK);
  ASSERT_EQ(first->SelectStream(2), S_OK);
  // One unit is 100 ns, far below the clip's 3 s, so a second descriptor sharing these attributes
  // would fail the EXPECT_GT below.
  ASSERT_EQ(first->SetUINT64(MF_PD_DURATION, 1), S_OK);
  ComPtr<IMFPresentationDescriptor> second = CreatePD(source.get());
  EXPECT_NE(first.get(), second.get());
  EXPECT_TRUE(StreamAt(second.get(), 0).selected);
  EXPECT_FALSE(StreamAt(second.get(), 2).selected);
  UINT64 duration = 0;
  EXPECT_EQ(second->GetUINT64(MF_PD_DURATION, &duration), S_OK);
  EXPECT_GT(duration, 1u);
  EXPECT_FALSE(StreamAt(first.get(), 0).selected);  // the first kept its own changes
}

TEST_F(TwoAudioSource, CloneCopiesSelectionAndAttributesThenGoesItsOwnWay) {
  ComPtr<IMFPresentationDescriptor> pd = CreatePD(source.get());
  // Stream 1 is selected by default, so a clone that went back to the defaults instead of copying
  // the current selection would show it as selected.
  ASSERT_EQ(pd->DeselectStream(1), S_OK);
  ComPtr<IMFPresentationDescriptor> clone;
  ASSERT_EQ(pd->Clone(clone.put()), S_OK);
  EXPECT_FALSE(StreamAt(clone.get(), 1).selected);
  UINT64 a = 0, b = 0;
  EXPECT_EQ(pd->GetUINT64(MF_PD_DURATION, &a), S_OK);
  EXPECT_EQ(clone->GetUINT64(MF_PD_DURATION, &b), S_OK);
  EXPECT_EQ(a, b);
  // Changes the clone alone; the original must still have stream 1 deselected, which shows that
  // the selection is held per descriptor.
  ASSERT_EQ(clone->SelectStream(1), S_OK);
  EXPECT_FALSE(StreamAt(pd.get(), 1).selected);
  EXPECT_TRUE(StreamAt(clone.get(), 1).selected);
  // A shallow copy: the stream descriptors are the same objects.
  EXPECT_EQ(StreamAt(pd.get(), 2).sd.get(), StreamAt(clone.get(), 2).sd.get());
}

TEST_F(TwoAudioSource, IndicesOutOfRangeAreRefused) {
  ComPtr<IMFPresentationDescriptor> pd = CreatePD(source.get());
  // The clip has streams 0 to 2, so 3 is the first index past the end. 0xFFFFFFFF covers the
  // extreme: it is -1 if treated as signed, and adding 1 to it wraps to 0.
  for (DWORD bad : {3u, 4u, 0xFFFFFFFFu}) {
    EXPECT_EQ(pd->SelectStream(bad), E_INVALIDARG);
    EXPECT_EQ(pd->DeselectStream(bad), E_INVALIDARG);
    BOOL selected;
    ComPtr<IMFStreamDescriptor> sd;
    EXPECT_EQ(pd->GetStreamDescriptorByIndex(bad, &selected, sd.put()), E_INVALIDARG);
    EXPECT_FALSE(sd);
  }
  // The refused calls must have changed nothing: streams 0 and 1 are still selected and stream 2
  // is not.
  for (DWORD i = 0; i < 3; ++i) EXPECT_EQ(StreamAt(pd.get(), i).selected, i < 2);
}

TEST_F(TwoAudioSource, NullOutPointersAreRefused) {
  ComPtr<IMFPresentationDescriptor> pd = CreatePD(source.get());
  Stream s = StreamAt(pd.get(), 0);
  ComPtr<IMFMediaTypeHandler> handler;
  ASSERT_EQ(s.sd->GetMediaTypeHandler(handler.put()), S_OK);
  BOOL selected;
  ComPtr<IMFStreamDescriptor> sd;
  EXPECT_EQ(source->CreatePresentationDescriptor(nullptr), E_POINTER);
  EXPECT_EQ(source->GetCharacteristics(nullptr), E_POINTER);
  // The no-wait flag keeps this from blocking on an empty queue if the pointer were not checked
  // first.
  EXPECT_EQ(source->GetEvent(MF_EVENT_FLAG_NO_WAIT, nullptr), E_POINTER);
  EXPECT_EQ(source->BeginGetEvent(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(source->EndGetEvent(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(pd->GetStreamDescriptorCount(nullptr), E_POINTER);
  // Neither output of this call is optional, so each is null once while the other is valid.
  EXPECT_EQ(pd->GetStreamDescriptorByIndex(0, nullptr, sd.put()), E_POINTER);
  EXPECT_EQ(pd->GetStreamDescriptorByIndex(0, &selected, nullptr), E_POINTER);
  EXPECT_EQ(pd->Clone(nullptr), E_POINTER);
  EXPECT_EQ(pd->GetUINT64(MF_PD_DURATION, nullptr), E_POINTER);
  EXPECT_EQ(s.sd->GetStreamIdentifier(nullptr), E_POINTER);
  EXPECT_EQ(s.sd->GetMediaTypeHandler(nullptr), E_POINTER);
  EXPECT_EQ(handler->GetMajorType(nullptr), E_POINTER);
  // Objects of another kind are not mistaken for a source or a stream.
  EXPECT_EQ(wp::MediaSourceInfo(nullptr), nullptr);
  EXPECT_EQ(wp::MediaSourceInfo(pd.get()), nullptr);
  EXPECT_EQ(wp::StreamDescriptorInfo(source.get()), nullptr);
  EXPECT_EQ(wp::StreamDescriptorInfo(handler.get()), nullptr);
}

TEST_F(TwoAudioSource, LocalSeekableFile) {
  DWORD flags = 0;
  ASSERT_EQ(source->GetCharacteristics(&flags), S_OK);
  // Equality rather than a test of single bits, so an unexpected extra flag fails too.
  EXPECT_EQ(flags, static_cast<DWORD>(MFMEDIASOURCE_CAN_SEEK | MFMEDIASOURCE_CAN_PAUSE |
                                      MFMEDIASOURCE_DOES_NOT_USE_NETWORK));
}

TEST_F(TwoAudioSource, EventsGoThroughItsQueueUntilShutdown) {
  ASSERT_EQ(source->QueueEvent(MESourceStarted, GUID_NULL, S_OK, nullptr), S_OK);
  ComPtr<IMFMediaEvent> event;
  ASSERT_EQ(source->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put()), S_OK);
  MediaEventType type = 0;
  event->GetType(&type);
  EXPECT_EQ(type, static_cast<MediaEventType>(MESourceStarted));
  // The source adds no events of its own here: once the queued one is taken the queue is empty,
  // and a no-wait call says so instead of blocking.
  EXPECT_EQ(source->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put()), MF_E_NO_EVENTS_AVAILABLE);
}

// Exists to be held: the test looks at its reference count, not at its calls. Returning E_NOTIMPL
// from GetParameters is the usual way to accept the default behaviour.
class CountingCallback : public wp::ComObject<IMFAsyncCallback> {
 public:
  HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult*) override { return S_OK; }
};

TEST_F(TwoAudioSource, ShutdownEndsEverythingButWhatWasHandedOut) {
  ComPtr<IMFPresentationDescriptor> pd = CreatePD(source.get());
  auto callback = ComPtr<CountingCallback>(new CountingCallback);
  ASSERT_EQ(source->BeginGetEvent(callback.get(), nullptr), S_OK);  // waits, holding the callback
  ASSERT_EQ(source->Shutdown(), S_OK);
  // Shutdown must drop the pending request together with its hold on the callback, leaving only
  // the test's own pointer. A reference kept here would keep a caller's object alive after the
  // source has ended.
  EXPECT_EQ(wp::test::ReferencesBeyond(callback.get()), 0u) << "the waiting request was kept";

  ComPtr<IMFPresentationDescriptor> after;
  DWORD flags;
  ComPtr<IMFMediaEvent> event;
  // From here each call on the source answers MF_E_SHUTDOWN, a second Shutdown included, and no
  // descriptor is handed out.
  EXPECT_EQ(source->CreatePresentationDescriptor(after.put()), MF_E_SHUTDOWN);
  EXPECT_FALSE(after);
  EXPECT_EQ(source->GetCharacteristics(&flags), MF_E_SHUTDOWN);
  EXPECT_EQ(source->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put()), MF_E_SHUTDOWN);
  EXPECT_EQ(source->BeginGetEvent(callback.get(), nullptr), MF_E_SHUTDOWN);
  EXPECT_EQ(source->QueueEvent(MESourceStarted, GUID_NULL, S_OK, nullptr), MF_E_SHUTDOWN);
  EXPECT_EQ(source->Shutdown(), MF_E_SHUTDOWN);

  // The descriptor made before Shutdown still works, and so does the SourceInfo. They belong
  // together, as stream descriptors lead into its stream list, so Shutdown must not clear it.
  DWORD count = 0;
  EXPECT_EQ(pd->GetStreamDescriptorCount(&count), S_OK);
  EXPECT_EQ(count, 3u);
  const wp::SourceInfo* info = wp::MediaSourceInfo(source.get());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->streams.size(), 3u);
}

}  // namespace
}  // namespace wp::test
