// Network cameras against real servers on loopback: the HTTP camera of the
// test support and GStreamer's RTSP server, started by the tests.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "NetcamSupport.h"
#include "platform/FfmpegLog.h"
#include "platform/FrameHandoff.h"

namespace zv::test {
namespace {

using namespace std::chrono_literals;

// --- addresses, credentials and the hand-over, without a network

TEST(NetworkAddress, CredentialsGoIntoAndOutOfTheAddressEncoded) {
  EXPECT_EQ(InsertCredentials("rtsp://10.0.0.5:554/s1", "admin", "p@ss:w/rd"),
            "rtsp://admin:p%40ss%3Aw%2Frd@10.0.0.5:554/s1");
  // Credentials typed into the address are replaced, not doubled.
  EXPECT_EQ(InsertCredentials("http://old:x@cam/video", "new", ""), "http://new@cam/video");
  // No user, or a file: the address as it is.
  EXPECT_EQ(InsertCredentials("rtsp://cam/s1", "", "secret"), "rtsp://cam/s1");
  EXPECT_EQ(InsertCredentials("/srv/clip.mkv", "u", "p"), "/srv/clip.mkv");

  std::string url = "rtsp://admin:p%40ss%3Aw%2Frd@10.0.0.5:554/s1?user=x@y", user, pass;
  ASSERT_TRUE(SplitCredentials(url, user, pass));
  EXPECT_EQ(url, "rtsp://10.0.0.5:554/s1?user=x@y");
  EXPECT_EQ(user, "admin");
  EXPECT_EQ(pass, "p@ss:w/rd");
  EXPECT_FALSE(SplitCredentials(url, user, pass));

  EXPECT_EQ(RedactUrl("http://u:p@h:8080/a@b"), "http://h:8080/a@b");
  EXPECT_TRUE(IsNetworkUrl("RTSP://cam/x"));
  EXPECT_FALSE(IsNetworkUrl("file:///tmp/x.mkv"));
  EXPECT_FALSE(IsNetworkUrl("/tmp/x.mkv"));
}

TEST(NetworkAddress, RedactorRemovesEveryFormOfACredential) {
  SecretRedactor r;
  r.Add("admin", "s3cr:t");
  const std::string line =
      "Opening 'rtsp://admin:s3cr%3At@10.0.0.5/s1' for reading\n"
      "Authorization: Basic " +
      Base64("admin:s3cr:t") + "\r\n" + "password is s3cr:t, again " + Base64("admin:s3cr:t") +
      "\n" + "see http://other:thing@cam/x";
  const std::string out = r.Redact(line);
  EXPECT_EQ(out.find("s3cr"), std::string::npos) << out;
  EXPECT_EQ(out.find(Base64("admin:s3cr:t")), std::string::npos) << out;
  EXPECT_EQ(out.find("thing"), std::string::npos) << out;
  EXPECT_NE(out.find("rtsp://***@10.0.0.5/s1"), std::string::npos) << out;
  r.Remove("admin", "s3cr:t");
  EXPECT_EQ(r.Redact("s3cr:t"), "s3cr:t");
}

TEST(FrameHandoff, ALoopThatWaitsGetsOnlyTheNewestPictureFromOnePost) {
  QueueDispatcher d;
  std::vector<std::uint64_t> got;
  NetworkCameraEvents ev;
  ev.onFrame = [&](const NetFrame& f) { got.push_back(f.sequence); };
  auto h = FrameHandoff::Create(d, ev);
  std::thread worker([&] {
    for (std::uint64_t i = 1; i <= 50; ++i) {
      NetFrame f;
      f.sequence = i;
      f.pixels.assign(1000, 0);
      h->Offer(f);
    }
  });
  worker.join();
  EXPECT_EQ(d.Drain(), 1);  // one delivery queued for fifty pictures
  EXPECT_EQ(got, std::vector<std::uint64_t>{50});
  EXPECT_EQ(h->Replaced(), 49u);
  NetFrame again;
  again.sequence = 51;
  h->Offer(again);
  d.Drain();
  EXPECT_EQ(got.back(), 51u);
}

TEST(FrameHandoff, LossDropsTheWaitingPictureAndCloseEndsEveryEvent) {
  QueueDispatcher d;
  std::string seen;
  NetworkCameraEvents ev;
  ev.onFrame = [&](const NetFrame& f) { seen += "F" + std::to_string(f.sequence); };
  ev.onLost = [&](const std::string&) { seen += "L"; };
  ev.onReturned = [&] { seen += "R"; };
  auto h = FrameHandoff::Create(d, ev);
  NetFrame f;
  f.sequence = 1;
  h->Offer(f);  // from before the loss: never shown after it
  h->PostLost("gone");
  h->PostReturned();
  f.sequence = 2;
  h->Offer(f);
  d.Drain();
  EXPECT_EQ(seen, "LRF2");

  f.sequence = 3;
  h->Offer(f);
  h->PostLost("gone again");
  h->Close();
  h->PostReturned();
  d.Drain();
  EXPECT_EQ(seen, "LRF2");
}

// --- the HTTP camera

TEST(HttpCamera, PicturesArriveScaledInTheProgramsLayout) {
  MjpegServer server(JpegPictures(320, 240, 4));
  ASSERT_TRUE(server.Start());
  QueueDispatcher d;
  WatchedCamera cam(d, QuickConfig(server.Url(), 160, 120));
  cam.camera->Start();
  ASSERT_TRUE(cam.WaitFrames(3, 5000));
  const NetFrame& f = cam.last;
  ASSERT_EQ(f.width, 160);
  ASSERT_EQ(f.height, 120);
  EXPECT_EQ(f.stride, 480);
  ASSERT_EQ(f.pixels.size(), 480u * 120);
  // Bottom row first, BGR: the last stored row is the top of the picture.
  auto px = [&](int x, int screenY) {
    return f.pixels.data() + static_cast<std::size_t>(f.height - 1 - screenY) * f.stride + x * 3;
  };
  EXPECT_GT(px(20, 10)[2], 180);  // top left red
  EXPECT_LT(px(20, 10)[0], 60);
  EXPECT_GT(px(140, 10)[1], 180);  // top right green
  EXPECT_GT(px(80, 70)[0], 180);   // bottom blue
  EXPECT_LT(px(80, 70)[2], 60);
  EXPECT_EQ(cam.lost, 0);

  // A picture of another size is asked for: 7 x 5 rounds its rows to 4 bytes.
  cam.camera->Stop();
  WatchedCamera odd(d, QuickConfig(server.Url(), 7, 5));
  odd.camera->Start();
  ASSERT_TRUE(odd.WaitFrames(1, 5000));
  EXPECT_EQ(odd.last.stride, 24);
  EXPECT_EQ(odd.last.pixels.size(), 24u * 5);
}

TEST(HttpCamera, ABusyLoopCostsPicturesNotLatency) {
  MjpegServer server(JpegPictures(320, 240, 8), 50);
  ASSERT_TRUE(server.Start());
  QueueDispatcher d;
  WatchedCamera cam(d, QuickConfig(server.Url()));
  cam.camera->Start();
  ASSERT_TRUE(cam.WaitFrames(1, 5000));
  // The loop is busy elsewhere for half a second.
  std::this_thread::sleep_for(500ms);
  const NetworkCameraStats before = cam.camera->Stats();
  EXPECT_GE(before.offered, 10u);
  EXPECT_EQ(d.Drain(), 1);  // one delivery waited, whatever came meanwhile
  EXPECT_EQ(cam.frames, 2);
  // It was the newest picture.
  EXPECT_GE(cam.last.sequence, before.offered);
  EXPECT_GE(cam.camera->Stats().replaced, before.offered - 3);
}

TEST(HttpCamera, FrameRateIsLimitedPerCamera) {
  MjpegServer server(JpegPictures(160, 120, 4), 40);
  ASSERT_TRUE(server.Start());
  QueueDispatcher d;
  NetworkCameraConfig slowCfg = QuickConfig(server.Url());
  slowCfg.maxFps = 5;
  WatchedCamera slow(d, slowCfg), fast(d, QuickConfig(server.Url()));
  slow.camera->Start();
  fast.camera->Start();
  ASSERT_TRUE(PumpUntil(
      d, [&] { return slow.frames > 0 && fast.frames > 0; }, 5000));
  const int slow0 = slow.frames, fast0 = fast.frames;
  PumpFor(d, 1500);
  const int slowN = slow.frames - slow0, fastN = fast.frames - fast0;
  EXPECT_GE(slowN, 5);
  EXPECT_LE(slowN, 10);
  EXPECT_GE(fastN, 30);
}

TEST(HttpCamera, AStreamThatStopsIsLostOnceAndComesBack) {
  MjpegServer server(JpegPictures(160, 120, 4));
  ASSERT_TRUE(server.Start());
  const int port = server.Port();
  QueueDispatcher d;
  WatchedCamera cam(d, QuickConfig(server.Url()));
  cam.camera->Start();
  ASSERT_TRUE(cam.WaitFrames(2, 5000));

  server.Stop();
  ASSERT_TRUE(PumpUntil(
      d, [&] { return cam.lost == 1; }, 4000));
  EXPECT_NE(cam.reasons[0].find("http://127.0.0.1:" + std::to_string(port) + "/video"),
            std::string::npos)
      << cam.reasons[0];
  const int framesAtLoss = cam.frames;
  PumpFor(d, 800);  // several retries meanwhile, reported once
  EXPECT_EQ(cam.lost, 1);
  EXPECT_GE(cam.camera->Stats().attempts, 3u);
  EXPECT_EQ(cam.frames, framesAtLoss);

  ASSERT_TRUE(server.Start(port));
  ASSERT_TRUE(PumpUntil(
      d, [&] { return cam.frames >= framesAtLoss + 3; }, 5000));
  EXPECT_EQ(cam.events, "LR");
}

TEST(HttpCamera, WrongAddressesAreReportedAndRetriedWithoutPictures) {
  MjpegServer closed({});
  ASSERT_TRUE(closed.Start());
  const std::string refused = closed.Url();
  closed.Stop();  // nothing listens there now
  MjpegServer missing(JpegPictures(160, 120, 1));
  missing.SetMode(MjpegServer::Mode::NotFound);
  ASSERT_TRUE(missing.Start());

  QueueDispatcher d;
  WatchedCamera a(d, QuickConfig(refused)), b(d, QuickConfig(missing.Url("/nothing"))),
      c(d, QuickConfig("/nonexistent/folder/camera.mkv"));
  for (WatchedCamera* w : {&a, &b, &c}) w->camera->Start();
  ASSERT_TRUE(PumpUntil(
      d, [&] { return a.lost && b.lost && c.lost; }, 5000));
  PumpFor(d, 700);
  for (WatchedCamera* w : {&a, &b, &c}) {
    EXPECT_EQ(w->lost, 1);
    EXPECT_EQ(w->frames, 0);
    EXPECT_EQ(w->returned, 0);
    EXPECT_GE(w->camera->Stats().attempts, 2u);
  }
  EXPECT_NE(a.reasons[0].find("refused"), std::string::npos) << a.reasons[0];
  EXPECT_NE(b.reasons[0].find("404"), std::string::npos) << b.reasons[0];
  EXPECT_NE(c.reasons[0].find("/nonexistent/folder/camera.mkv"), std::string::npos) << c.reasons[0];
  EXPECT_GE(missing.Connections(), 2);
}

TEST(HttpCamera, GarbageIsALossNotACrashAndPicturesFollowIt) {
  MjpegServer raw(JpegPictures(160, 120, 4)), body(JpegPictures(160, 120, 4));
  raw.SetMode(MjpegServer::Mode::GarbageRaw);
  body.SetMode(MjpegServer::Mode::GarbageBody);
  ASSERT_TRUE(raw.Start());
  ASSERT_TRUE(body.Start());
  QueueDispatcher d;
  NetworkCameraConfig ca = QuickConfig(raw.Url()), cb = QuickConfig(body.Url());
  ca.openTimeoutMs = cb.openTimeoutMs = 1500;
  WatchedCamera a(d, ca), b(d, cb);
  a.camera->Start();
  b.camera->Start();
  ASSERT_TRUE(PumpUntil(
      d, [&] { return a.lost && b.lost; }, 6000));
  EXPECT_EQ(a.frames + b.frames, 0);
  // The server mends its ways: pictures come back.
  raw.SetMode(MjpegServer::Mode::Stream);
  body.SetMode(MjpegServer::Mode::Stream);
  ASSERT_TRUE(PumpUntil(
      d, [&] { return a.frames > 2 && b.frames > 2; }, 6000));
  EXPECT_EQ(a.events, "LR");
  EXPECT_EQ(b.events, "LR");
}

TEST(HttpCamera, StopEndsAConnectionAttemptOrARetryPauseAtOnce) {
  MjpegServer silent({});
  silent.SetMode(MjpegServer::Mode::Silent);
  ASSERT_TRUE(silent.Start());
  QueueDispatcher d;
  NetworkCameraConfig c = QuickConfig(silent.Url());
  c.openTimeoutMs = 60000;
  WatchedCamera cam(d, c);
  cam.camera->Start();
  ASSERT_TRUE(PumpUntil(
      d, [&] { return silent.Connections() > 0; }, 3000));
  std::this_thread::sleep_for(100ms);  // well inside the request now
  auto t0 = std::chrono::steady_clock::now();
  cam.camera->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
  EXPECT_FALSE(cam.camera->Running());

  // In the pause before a retry.
  NetworkCameraConfig r = QuickConfig("http://127.0.0.1:1/video");
  r.retryFirstMs = 60000;
  WatchedCamera retrying(d, r);
  retrying.camera->Start();
  ASSERT_TRUE(PumpUntil(
      d, [&] { return retrying.lost == 1; }, 3000));
  t0 = std::chrono::steady_clock::now();
  retrying.camera->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
  // Events already on their way are dropped: nothing runs after Stop().
  d.Drain();
  EXPECT_EQ(cam.lost + cam.frames, 0);
}

// FFmpeg's log, at its most talkative, never carries the credentials.
TEST(HttpCamera, CredentialsReachTheCameraButNoLogLine) {
  const std::string user = "viewer", password = "Pa55:w@rd/ü";
  std::mutex mu;
  std::vector<std::string> lines;
  InstallFfmpegLogHook(FfmpegLogLevel::Debug, [&](FfmpegLogLevel, const std::string& line) {
    std::lock_guard lk(mu);
    lines.push_back(line);
  });
  MjpegServer server(JpegPictures(160, 120, 2));
  server.RequireAuth(user, password);
  ASSERT_TRUE(server.Start());
  QueueDispatcher d;
  NetworkCameraConfig good = QuickConfig(server.Url());
  good.user = user;
  good.password = password;
  NetworkCameraConfig bad = good;
  bad.password = "wrong-" + password;
  WatchedCamera ok(d, good), refused(d, bad);
  ok.camera->Start();
  refused.camera->Start();
  const bool both = PumpUntil(
      d, [&] { return ok.frames > 1 && refused.lost > 0; }, 5000);
  ok.camera->Stop();
  refused.camera->Stop();
  InstallFfmpegLogHook(FfmpegLogLevel::Error);
  ASSERT_TRUE(both);

  EXPECT_NE(refused.reasons[0].find("401"), std::string::npos) << refused.reasons[0];
  std::lock_guard lk(mu);
  bool sawAddress = false;
  for (const std::string& l : lines) {
    sawAddress = sawAddress || l.find("127.0.0.1") != std::string::npos;
    for (const std::string& secret :
         {password, PercentEncode(password), Base64(user + ":" + password), std::string("Pa55")})
      EXPECT_EQ(l.find(secret), std::string::npos) << l;
  }
  EXPECT_TRUE(sawAddress);  // the hook did see the connection being made
  for (const std::string& reason : refused.reasons)
    EXPECT_EQ(reason.find("Pa55"), std::string::npos);
}

// --- RTSP, from GStreamer's server

TEST(RtspCamera, H264OverTcpAndUdp) {
  RtspServer server;
  ASSERT_TRUE(server.Start("h264"));
  QueueDispatcher d;
  NetworkCameraConfig udp = QuickConfig(server.Url(), 176, 144);
  udp.transport = NetTransport::Udp;
  WatchedCamera a(d, QuickConfig(server.Url(), 176, 144)), b(d, udp);
  a.camera->Start();
  ASSERT_TRUE(a.WaitFrames(1, 10000));
  b.camera->Start();
  ASSERT_TRUE(PumpUntil(
      d, [&] { return a.frames >= 5 && b.frames >= 5; }, 10000))
      << a.reasons.size() << " " << b.reasons.size();
  for (WatchedCamera* w : {&a, &b}) {
    EXPECT_EQ(w->last.width, 176);
    EXPECT_EQ(w->last.height, 144);
    EXPECT_EQ(w->lost, 0);
  }
}

TEST(RtspCamera, H265AndMjpeg) {
  RtspServer h265, mjpeg;
  ASSERT_TRUE(h265.Start("h265"));
  ASSERT_TRUE(mjpeg.Start("mjpeg"));
  QueueDispatcher d;
  WatchedCamera a(d, QuickConfig(h265.Url())), b(d, QuickConfig(mjpeg.Url()));
  a.camera->Start();
  b.camera->Start();
  EXPECT_TRUE(PumpUntil(
      d, [&] { return a.frames >= 5 && b.frames >= 5; }, 10000))
      << a.frames << " " << b.frames;
  EXPECT_EQ(a.lost + b.lost, 0);
}

TEST(RtspCamera, ServerRestartIsOneLossAndOneReturnWithCredentials) {
  RtspServer server;
  ASSERT_TRUE(server.Start("h264", 0, "guard", "night shift"));
  const int port = server.Port();
  QueueDispatcher d;
  NetworkCameraConfig c = QuickConfig(server.Url());
  c.user = "guard";
  c.password = "night shift";
  WatchedCamera cam(d, c);
  cam.camera->Start();
  ASSERT_TRUE(cam.WaitFrames(3, 10000));

  server.Stop();
  ASSERT_TRUE(PumpUntil(
      d, [&] { return cam.lost == 1; }, 5000));
  const int framesAtLoss = cam.frames;
  ASSERT_TRUE(server.Start("h264", port, "guard", "night shift"));
  ASSERT_TRUE(PumpUntil(
      d, [&] { return cam.frames >= framesAtLoss + 3; }, 10000));
  EXPECT_EQ(cam.events, "LR");
  EXPECT_EQ(cam.reasons[0].find("night"), std::string::npos) << cam.reasons[0];
}

}  // namespace
}  // namespace zv::test
