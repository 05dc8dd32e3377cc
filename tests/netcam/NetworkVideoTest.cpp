// A site camera fed by a network source: its settings, the pictures the
// frame cycle gets and the journal texts of loss and return.
#include <gtest/gtest.h>

#include "NetcamSupport.h"
#include "app/IniFile.h"
#include "platform/FfmpegClipWriter.h"
#include "support/TempDir.h"
#include "video/NetworkVideo.h"

namespace zv::test {
namespace {

using namespace std::chrono_literals;

TEST(NetworkVideoSettings, KeepCredentialsApartFromTheAddress) {
  IniFile ini;
  ini.LoadFromText(
      "[Camera3]\nDescription=Двор\nNetSource=1\n"
      "NetUrl=rtsp://admin:se%20cret@192.0.2.7:554/main\nNetTransport=udp\nNetFps=2.5\n");
  NetworkCameraSettings s = ReadNetworkCameraSettings(ini, 3);
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.url, "rtsp://192.0.2.7:554/main");
  EXPECT_EQ(s.user, "admin");
  EXPECT_EQ(s.password, "se cret");
  EXPECT_EQ(s.transport, NetTransport::Udp);
  EXPECT_DOUBLE_EQ(s.fps, 2.5);

  WriteNetworkCameraSettings(ini, 3, s);
  const std::string text = ini.ToText();
  EXPECT_NE(text.find("NetUrl=rtsp://192.0.2.7:554/main"), std::string::npos) << text;
  EXPECT_NE(text.find("NetPassword=se cret"), std::string::npos) << text;
  EXPECT_NE(text.find("Description=Двор"), std::string::npos);
  IniFile again;
  again.LoadFromText(text);
  EXPECT_EQ(ReadNetworkCameraSettings(again, 3), s);

  // A camera without the keys is a switcher input.
  const NetworkCameraSettings none = ReadNetworkCameraSettings(again, 4);
  EXPECT_FALSE(none.enabled);
  EXPECT_TRUE(none.url.empty());
}

TEST(NetworkVideo, PicturesLossAndReturnAsTheSiteSeesThem) {
  MjpegServer server(JpegPictures(640, 480, 3));
  server.RequireAuth("site", "k0t");
  ASSERT_TRUE(server.Start());
  const int port = server.Port();
  QueueDispatcher d;
  FfmpegCameraFactory factory;
  TNetworkVideo video(factory, d);
  video.Description = "Ворота";
  video.ReadTimeoutMs = 800;
  video.RetryFirstMs = 100;
  video.RetryMaxMs = 300;
  std::vector<std::string> journal;
  video.OnSignalLost = [&](const std::string& t) { journal.push_back(t); };
  video.OnSignalReturned = [&](const std::string& t) { journal.push_back(t); };
  int pictures = 0;
  TPicture last;
  video.OnVideoFrameBmp = [&](TDateTime stamp, const TPicture& p) {
    ++pictures;
    last = p;
    EXPECT_GT(stamp, 40000.0);
  };
  NetworkCameraSettings s;
  s.enabled = true;
  s.url = server.Url();
  s.user = "site";
  s.password = "k0t";
  s.fps = 0;
  video.Configure(s, 352, 288);
  video.Start();
  ASSERT_TRUE(PumpUntil(
      d, [&] { return pictures >= 2; }, 5000));
  EXPECT_EQ(last.Width(), 352);
  EXPECT_EQ(last.Height(), 288);
  EXPECT_GT(last.ScreenRow(0)[2], 180);  // the picture's top left is red

  server.Stop();
  ASSERT_TRUE(PumpUntil(
      d, [&] { return video.SignalLost(); }, 4000));
  ASSERT_TRUE(server.Start(port));
  ASSERT_TRUE(PumpUntil(
      d, [&] { return !video.SignalLost() && journal.size() == 2; }, 5000));
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].rfind("Нет видеосигнала с видеокамеры \"Ворота\" (http://127.0.0.1:" +
                                 std::to_string(port) + "/video: ",
                             0),
            0u)
      << journal[0];
  EXPECT_EQ(journal[1], "Видеосигнал с видеокамеры \"Ворота\" восстановлен");
  EXPECT_EQ(journal[0].find("k0t"), std::string::npos);

  // A new processing size restarts the source at that size.
  const int before = pictures;
  video.Configure(s, 176, 144);
  ASSERT_TRUE(PumpUntil(
      d, [&] { return pictures > before && last.Width() == 176; }, 5000));
  video.Stop();
  EXPECT_FALSE(video.Running());
}

// A file stands in for a camera: it plays at its own pace, over and over.
TEST(NetworkVideo, AFilePlaysAtItsOwnPaceAndStartsOver) {
  TempDir dir;
  const std::string clip = dir.file("loop.mkv");
  {
    FfmpegClipWriter w;
    ClipWriterConfig c;
    c.width = 160;
    c.height = 120;
    ASSERT_TRUE(w.Open(clip, c)) << w.LastError();
    for (int i = 0; i < 4; ++i) {
      const TPicture p = QuarterPicture(160, 120, i);
      ASSERT_TRUE(w.WritePicture(ClipPicture{p.Data(), 160, 120, p.Stride(), false}, i * 100, 100));
    }
    ASSERT_TRUE(w.Finish()) << w.LastError();
  }
  QueueDispatcher d;
  FfmpegCameraFactory factory;
  TNetworkVideo video(factory, d);
  NetworkCameraSettings s;
  s.enabled = true;
  s.url = clip;
  s.fps = 0;
  video.Configure(s, 160, 120);
  int pictures = 0;
  video.OnVideoFrameBmp = [&](TDateTime, const TPicture&) { ++pictures; };
  bool lost = false;
  video.OnSignalLost = [&](const std::string&) { lost = true; };
  video.Start();
  ASSERT_TRUE(PumpUntil(
      d, [&] { return pictures > 0; }, 5000));
  const int first = pictures;
  PumpFor(d, 1000);
  // Ten pictures a second, four to the file: about ten, however fast it decodes.
  EXPECT_GE(pictures - first, 6);
  EXPECT_LE(pictures - first, 14);
  EXPECT_FALSE(lost);
}

}  // namespace
}  // namespace zv::test
