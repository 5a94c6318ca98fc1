// Each phase of the controller driven alone: a fake run (the controller's side of the
// hand-overs), the scripted loop with its own clock, and the scripted host. What one phase
// does, and what it hands to the run, without the other phases.
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/config_store.h"
#include "data/install_index.h"
#include "data/patch_line.h"
#include "data/update_plan.h"
#include "download/download_info.h"
#include "launcher/controller_timer.h"
#include "launcher/file_fetch.h"
#include "launcher/game_launch.h"
#include "launcher/manifest_query.h"
#include "launcher/messages.h"
#include "launcher/patch_sequence.h"
#include "launcher/repair_run.h"
#include "launcher/run_context.h"
#include "platform/c_locale.h"
#include "platform/file_write.h"
#include "platform/named.h"
#include "tests/data/zip_fixture.h"
#include "tests/launcher/controller_fakes.h"
#include "tests/launcher/game_folder_test.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using ctltest::FakeHost;
using ctltest::FakeLoop;
using ctltest::FakeView;
using testsupport::ReadFileBytes;

// The controller as a phase sees it, recording every hand-over.
class FakeRun : public RunContext {
 public:
  explicit FakeRun(FakeLoop& loop) : m_loop(loop) {}
  void SetRunState(RunState state, RunOutcome outcome = RunOutcome::None) override {
    states.push_back(state);
    m_state = state;
    m_outcome = outcome;
  }
  RunState GetRunState() const override { return m_state; }
  RunOutcome GetRunOutcome() const override { return m_outcome; }
  void EndRun(RunOutcome outcome) override {
    ++ends;
    SetRunState(RunState::Ended, outcome);
  }
  void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon,
                   bool emptyCaption = false) override {
    m_loop.MessageBox(text, caption, icon, emptyCaption);
  }
  void BeginPatchSequence(const UpdatePlan& plan) override { plans.push_back(plan); }
  void ScheduleCheck(uint32_t ms) override { scheduled.push_back(ms); }
  void CancelScheduledCheck() override { ++cancelled; }
  void StopWatchdog() override { ++watchdogStops; }

  std::vector<RunState> states;
  std::vector<UpdatePlan> plans;
  std::vector<uint32_t> scheduled;
  int cancelled = 0;
  int watchdogStops = 0;
  int ends = 0;

 private:
  FakeLoop& m_loop;
  RunState m_state = RunState::Opening;
  RunOutcome m_outcome = RunOutcome::None;
};

const char kServer[] = "mirror.test";

class PhaseTest : public ctltest::GameFolderTest {
 protected:
  void TearDown() override {
    box->Close();
    GameFolderTest::TearDown();
  }
  void Config(const std::string& text) {
    ASSERT_TRUE(WriteConfigFile(kConfigPath, text));
    ConfigReload();
  }
  void Manifest(const std::string& server, const std::string& body) {
    ctltest::PutManifest(*host, server, body);
  }
  bool StateSeen(RunState state) const {
    return std::find(run.states.begin(), run.states.end(), state) != run.states.end();
  }

  FakeLoop loop;
  FakeView view;
  FakeRun run{loop};
  CTimerSet timers{loop};
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<CPostBox> box = std::make_shared<CPostBox>(&loop);
  PhaseEnv env{view, loop, timers, run, host, box, TransferSettings{}};
};

// The update check alone: the first usable answer is planned and handed over; a later answer
// changes nothing, not even the retry count.
TEST_F(PhaseTest, ManifestQueryHandsThePlanOverOnce) {
  Config(std::string("Ver=1.0023\nDownIp0=") + kServer + "\nDownIp1=second.test\n");
  Manifest(kServer, "[1.0024]\r\n3-a/b.zip\r\nDownIp>m1\r\n");
  Manifest("second.test", "[1.0025]\r\n1-c.zip\r\n");
  CManifestQuery query(env);
  query.ScheduleCheck(100);
  loop.Advance(1000);
  ASSERT_EQ(run.plans.size(), 1u);
  const UpdatePlan& plan = run.plans[0];
  ASSERT_EQ(plan.versions.size(), 1u);
  EXPECT_EQ(plan.versions[0].version, "1.0024");
  EXPECT_EQ(plan.versions[0].patches[0].name, "a/b.zip");
  EXPECT_EQ(plan.versions[0].patches[0].threads, 3);
  EXPECT_EQ(query.Servers().patch, std::vector<std::string>{"m1"});
  EXPECT_FALSE(query.Query().InFlight());
  EXPECT_EQ(host->Fetches(), 2);
  EXPECT_TRUE(loop.messages.empty());
  EXPECT_EQ(run.states, std::vector<RunState>{RunState::Checking});
}

// Rounds in which no server gives a manifest: the check timer starts each new round, three
// times over the whole run; the fourth failed round ends with the message.
TEST_F(PhaseTest, ManifestQueryRetriesThreeTimesThenHalts) {
  Config(std::string("Ver=1.0023\nDownIp0=") + kServer + "\n");
  CManifestQuery query(env);
  query.ScheduleCheck(100);
  loop.Advance(10000);
  EXPECT_EQ(host->Fetches(), 4);
  ASSERT_EQ(loop.messages.size(), 1u);
  EXPECT_EQ(loop.messages[0].text, kMsgNetworkTimeout);
  EXPECT_EQ(run.GetRunState(), RunState::Halted);
  EXPECT_EQ(run.GetRunOutcome(), RunOutcome::HaltedWithMessage);
  EXPECT_FALSE(loop.HasTimer(TIMER_CHECK));
  // The query is still in flight: the watchdog may still end it.
  EXPECT_TRUE(query.Query().InFlight());
  EXPECT_TRUE(query.Query().Overdue(loop.Now() + kQueryTimeoutMs + 1));
  EXPECT_TRUE(run.plans.empty());
}

UpdatePlan PlanOf(const std::string& body) {
  return PlanUpdate("DispInfo>test\r\n" + body, "1.0023", ManifestTrust{}, false);
}

// The patch sequence alone: sizes asked last line first, downloads and installation in plan
// order, each version recorded after its last patch, then the ready state after the pause.
TEST_F(PhaseTest, PatchSequenceSizesDownloadsAndInstallsThePlan) {
  Config("Ver=1.0023\n");
  fs::create_directories("patch");
  CProgressBar fileBar(view, BarId::File), totalBar(view, BarId::Total);
  ServerLists servers;
  servers.patch = {kServer};
  const std::vector<std::pair<std::string, std::string>> patches = {{"a.zip", "a"}, {"b.zip", "b"}};
  for (const auto& [name, content] : patches) {
    std::string zip = tmp / ("src-" + name);
    ziptest::MakeZip(zip, {{name + ".txt", content}});
    std::string bytes = ReadFileBytes(zip);
    host->servers[kServer][name] = {static_cast<int>(bytes.size()), ""};
    host->downloads["/" + name] = {true, bytes, false};
  }
  CPatchSequence sequence(env, servers, fileBar, totalBar);
  // The fake clock moves only while a timer runs: one stands in for the controller's watchdog
  // while the installation thread works.
  CTimer heartbeat(timers, TIMER_WATCHDOG, CTimer::kRepeating, [] {});
  heartbeat.Start(50);
  sequence.Begin(PlanOf("[1.0024]\r\n1-a.zip\r\n[1.0025]\r\n2-b.zip\r\n"));
  ASSERT_TRUE(loop.RunUntil([&] { return run.GetRunState() == RunState::ReadyUpdated; }));
  EXPECT_EQ(host->fetchUrls,
            (std::vector<std::string>{"http://mirror.test/b.zip", "http://mirror.test/a.zip"}));
  EXPECT_EQ(host->downloadUrls,
            (std::vector<std::string>{"http://mirror.test/a.zip", "http://mirror.test/b.zip"}));
  EXPECT_EQ(host->downloadThreads, (std::vector<int>{1, 2}));
  EXPECT_EQ(ReadFileBytes("a.zip.txt"), "a");
  EXPECT_EQ(ReadFileBytes("b.zip.txt"), "b");
  ConfigReload();
  EXPECT_EQ(ConfigGetValue("Ver"), "1.0025");
  EXPECT_EQ(view.captions, (std::vector<std::string>{"[1.0024]", "[1.0025]"}));
  EXPECT_EQ(std::count(run.states.begin(), run.states.end(), RunState::Installing), 2);
  EXPECT_TRUE(run.scheduled.empty());
  EXPECT_FALSE(sequence.RestartRequired());
}

// Pause deletes the running download; resume starts it again from its partial file (not a
// restart), with the limit of the moment. A download that had ended just before the pause is
// installed at the resume, not fetched again.
TEST_F(PhaseTest, PatchSequencePausesAndResumesTheDownloadWithTheCurrentLimit) {
  Config("Ver=1.0023\n");
  fs::create_directories("patch");
  CProgressBar fileBar(view, BarId::File), totalBar(view, BarId::Total);
  ServerLists servers;
  servers.patch = {kServer};
  ziptest::MakeZip(tmp / "src.zip", {{"a.txt", "a"}});
  const std::string bytes = ReadFileBytes(tmp / "src.zip");
  for (const char* name : {"a.zip", "b.zip"}) {
    host->servers[kServer][name] = {static_cast<int>(bytes.size()), ""};
    host->downloads[std::string("/") + name] = {true, bytes, false, 0, true};
  }
  env.settings.rateLimit = 64 * 1024;
  CPatchSequence sequence(env, servers, fileBar, totalBar);
  CTimer heartbeat(timers, TIMER_WATCHDOG, CTimer::kRepeating, [] {});
  heartbeat.Start(50);
  EXPECT_FALSE(sequence.PauseDownload());  // nothing runs yet
  sequence.Begin(PlanOf("[1.0024]\r\n1-a.zip\r\n[1.0025]\r\n1-b.zip\r\n"));
  ASSERT_TRUE(loop.RunUntil([&] { return host->createdDownloaders == 1; }));
  EXPECT_FALSE(sequence.ResumeDownload());  // not paused
  ASSERT_TRUE(sequence.PauseDownload());
  EXPECT_TRUE(sequence.IsPaused());
  EXPECT_FALSE(sequence.PauseDownload());
  EXPECT_EQ(view.status.back(), kStatusPaused);
  EXPECT_EQ(run.GetRunState(), RunState::Downloading);
  // A new limit while paused reaches the resumed download.
  env.settings.rateLimit = 512 * 1024;
  sequence.ApplyRateLimit();
  host->downloads["/a.zip"].endless = false;
  ASSERT_TRUE(sequence.ResumeDownload());
  EXPECT_FALSE(sequence.IsPaused());
  ASSERT_TRUE(loop.RunUntil([&] { return host->createdDownloaders == 3; }));
  EXPECT_EQ(ReadFileBytes("a.txt"), "a");

  // The second patch's download ends (its archive is whole) just as the pause takes it.
  ASSERT_TRUE(sequence.PauseDownload());
  testsupport::WriteFileBytes("patch/b.zip", bytes);
  ASSERT_TRUE(sequence.ResumeDownload());
  ASSERT_TRUE(loop.RunUntil([&] { return run.GetRunState() == RunState::ReadyUpdated; }));
  EXPECT_EQ(host->downloadUrls,
            (std::vector<std::string>{"http://mirror.test/a.zip", "http://mirror.test/a.zip",
                                      "http://mirror.test/b.zip"}));
  EXPECT_EQ(host->downloadRateLimits, (std::vector<int64_t>{64 * 1024, 512 * 1024, 512 * 1024}));
  // A patch has one mirror: its downloads keep the engine's own retries.
  EXPECT_EQ(host->downloadAttemptLimits, std::vector<int>(3, kDefaultAttemptLimit));
  ConfigReload();
  EXPECT_EQ(ConfigGetValue("Ver"), "1.0025");
}

// A download that keeps failing sends the run back to the update check three times, with the
// same rule as the query rounds; the fourth failure ends with its message.
TEST_F(PhaseTest, PatchSequenceFailedDownloadsAskForANewCheckThenHalt) {
  Config("Ver=1.0023\n");
  CProgressBar fileBar(view, BarId::File), totalBar(view, BarId::Total);
  ServerLists servers;
  servers.patch = {kServer};
  host->servers[kServer]["a.zip"] = {100, ""};
  CPatchSequence sequence(env, servers, fileBar, totalBar);
  for (int round = 0; round < 4; ++round) {
    // What the update check does on each new round: the same plan again.
    sequence.Begin(PlanOf("[1.0024]\r\n1-a.zip\r\n"));
    ASSERT_TRUE(loop.RunUntil([&] {
      return run.scheduled.size() > static_cast<size_t>(round) ||
             run.GetRunState() == RunState::Halted;
    }));
  }
  EXPECT_EQ(run.scheduled, (std::vector<uint32_t>{10, 10, 10}));
  EXPECT_EQ(run.cancelled, 4);
  EXPECT_EQ(run.GetRunState(), RunState::Halted);
  ASSERT_EQ(loop.messages.size(), 1u);
  EXPECT_EQ(loop.messages[0].text, kMsgDownloadFailed);
  EXPECT_EQ(host->downloadUrls.size(), 4u);
}

// The order of the fetch tests: store/f.bin into patch/f.bin from two mirrors.
FetchOrder TwoMirrorOrder(int64_t listedSize) {
  FetchOrder order;
  order.mirrors = {"a.test", "b.test"};
  order.remote = "store/f.bin";
  order.fileName = "f.bin";
  order.listedSize = listedSize;
  return order;
}

// One fetch, each way it can end: exactly one end, no engine object left behind, the mirrors
// asked in turn within the retry rule where another mirror can help, and the partial file
// kept for a later run unless what came was refused, when it goes with its resume record.
TEST_F(PhaseTest, FileFetchEndsOnceForEachWayADownloadEnds) {
  fs::create_directories("patch");
  const std::string local = "patch/f.bin";
  const std::string partial = PartialFilePath(local);
  const std::string a = "http://a.test/store/f.bin", b = "http://b.test/store/f.bin";
  struct Case {
    const char* name;
    FakeHost::DownloadScript script;
    bool scripted;
    int64_t listedSize;
    FetchEnd end;
    std::vector<std::string> urls;
    bool fileLeft;
    bool partialLeft;
  };
  FakeHost::DownloadScript disk;
  disk.succeed = false;
  disk.writeError = ENOSPC;
  FakeHost::DownloadScript cancelled;
  cancelled.succeed = false;
  cancelled.cancelled = true;
  const Case cases[] = {
      {"done", {true, "abc"}, true, 3, FetchEnd::kDone, {a}, true, true},
      {"no listed size, nothing stopped",
       {true, "abcdef"},
       true,
       -1,
       FetchEnd::kDone,
       {a},
       true,
       true},
      {"failed everywhere", {}, false, 3, FetchEnd::kFailed, {a, b, a, b}, false, true},
      {"disk full", disk, true, 3, FetchEnd::kDiskFull, {a}, false, true},
      {"more than listed",
       {true, "abcdef"},
       true,
       3,
       FetchEnd::kRefused,
       {a, b, a, b},
       false,
       false},
      {"cancelled", cancelled, true, 3, FetchEnd::kCancelled, {a}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host->downloads.clear();
    host->downloadUrls.clear();
    if (c.scripted) host->downloads["/store/f.bin"] = c.script;
    fs::remove(local);
    testsupport::WriteFileBytes(partial, "resume data of an earlier run");
    std::vector<FetchEnd> ends;
    CFileFetch fetch(
        env, [&](FetchEnd end) { ends.push_back(end); }, nullptr);
    FetchOrder order = TwoMirrorOrder(c.listedSize);
    order.extraPasses = 1;
    ASSERT_TRUE(fetch.Start(order));
    ASSERT_TRUE(loop.RunUntil([&] { return !ends.empty(); }));
    loop.RunPosts();
    EXPECT_EQ(ends, std::vector<FetchEnd>{c.end});
    EXPECT_FALSE(fetch.IsRunning());
    EXPECT_EQ(host->downloadUrls, c.urls);
    EXPECT_EQ(fs::exists(local), c.fileLeft);
    EXPECT_EQ(fs::exists(partial), c.partialLeft);
  }
}

// What the caller refuses after a fetch ended done (a digest that does not match) sends the
// fetch to the next mirror; with no mirror and no pass left, the fetch ends refused.
TEST_F(PhaseTest, FileFetchAsksTheNextMirrorForWhatTheCallerRefused) {
  fs::create_directories("patch");
  host->downloads["/store/f.bin"] = {true, "abc"};
  std::vector<FetchEnd> ends;
  CFileFetch fetch(
      env, [&](FetchEnd end) { ends.push_back(end); }, nullptr);
  ASSERT_TRUE(fetch.Start(TwoMirrorOrder(3)));
  ASSERT_TRUE(loop.RunUntil([&] { return ends.size() == 1; }));
  fetch.RefuseFetched();
  ASSERT_TRUE(loop.RunUntil([&] { return ends.size() == 2; }));
  fetch.RefuseFetched();
  loop.RunPosts();
  EXPECT_EQ(ends, (std::vector<FetchEnd>{FetchEnd::kDone, FetchEnd::kDone, FetchEnd::kRefused}));
  EXPECT_EQ(host->downloadUrls,
            (std::vector<std::string>{"http://a.test/store/f.bin", "http://b.test/store/f.bin"}));
}

// A repair's download pauses and resumes as a patch's does: the pause keeps the mirror, the
// resume is no restart, and the limit holds for the running download and for the resumed one.
TEST_F(PhaseTest, RepairDownloadsPauseResumeAndKeepToTheRateLimit) {
  Config("Ver=1.0023\n");
  fs::create_directories("patch");
  CProgressBar fileBar(view, BarId::File), totalBar(view, BarId::Total);
  ServerLists servers;
  servers.patch = {kServer, "second.test"};
  InstallIndex index;
  index.version = "1.0023";
  const std::string text = FormatInstallIndex(index);
  const Sha256Digest sha = Sha256Of(text);
  const std::string path = "/" + StoreIndexPath(sha);
  host->downloads[path] = {true, text, false, 0, true};
  env.settings.rateLimit = 64 * 1024;
  CRepairRun repair(env, servers, fileBar, totalBar);
  CTimer heartbeat(timers, TIMER_WATCHDOG, CTimer::kRepeating, [] {});
  heartbeat.Start(50);
  EXPECT_FALSE(repair.PauseDownload());  // nothing runs yet
  repair.Begin(true, "[1.0023]\r\n" + IndexMarkerLine("1.0023", text.size(), sha), "1.0023");
  ASSERT_TRUE(loop.RunUntil([&] { return host->createdDownloaders == 1; }));
  EXPECT_TRUE(repair.CanPause());
  // The running download keeps to a new limit at once.
  env.settings.rateLimit = 128 * 1024;
  repair.ApplyRateLimit();
  EXPECT_FALSE(repair.ResumeDownload());  // not paused
  ASSERT_TRUE(repair.PauseDownload());
  EXPECT_TRUE(repair.IsPaused());
  EXPECT_FALSE(repair.CanPause());
  EXPECT_FALSE(repair.PauseDownload());
  EXPECT_EQ(view.status.back(), kStatusPaused);
  // A limit set while paused reaches the resumed download.
  env.settings.rateLimit = 512 * 1024;
  repair.ApplyRateLimit();
  host->downloads[path].endless = false;
  ASSERT_TRUE(repair.ResumeDownload());
  EXPECT_FALSE(repair.IsPaused());
  ASSERT_TRUE(loop.RunUntil([&] { return run.GetRunState() == RunState::ReadyCurrent; }));
  const std::string url = std::string("http://") + kServer + path;
  EXPECT_EQ(host->downloadUrls, (std::vector<std::string>{url, url}));
  EXPECT_EQ(host->downloadRestarts, (std::vector<bool>{false, false}));
  // A small file is asked of the next mirror after a few failed attempts at one.
  EXPECT_EQ(host->downloadAttemptLimits, (std::vector<int>{3, 3}));
  EXPECT_EQ(host->downloadRateLimits, (std::vector<int64_t>{64 * 1024, 128 * 1024, 512 * 1024}));
  EXPECT_TRUE(loop.messages.empty());
  EXPECT_EQ(view.status.back(), kStatusIntact);
}

// A full disk during a repair's download stops it at once, names the folder, and keeps the
// partial file: another mirror would fill the same disk.
TEST_F(PhaseTest, RepairStopsAtAFullDiskWithoutAskingTheOtherMirrors) {
  Config("Ver=1.0023\n");
  fs::create_directories("patch");
  CProgressBar fileBar(view, BarId::File), totalBar(view, BarId::Total);
  ServerLists servers;
  servers.patch = {kServer, "second.test"};
  const std::string text = "Quillon-Index 1\n";
  const Sha256Digest sha = Sha256Of(text);
  FakeHost::DownloadScript disk;
  disk.succeed = false;
  disk.writeError = ENOSPC;
  host->downloads["/" + StoreIndexPath(sha)] = disk;
  CRepairRun repair(env, servers, fileBar, totalBar);
  repair.Begin(false, "[1.0023]\r\n" + IndexMarkerLine("1.0023", text.size(), sha), "1.0023");
  ASSERT_TRUE(loop.RunUntil([&] { return run.GetRunState() == RunState::Halted; }));
  EXPECT_EQ(host->downloadUrls.size(), 1u);
  ASSERT_EQ(loop.messages.size(), 1u);
  EXPECT_EQ(loop.messages[0].text,
            platform::FormatC(kMsgDiskFullFormat, InGameFolder(kPatchDir).c_str()));
}

// A size query that no server answers is repeated three times for that name, then halts.
TEST_F(PhaseTest, PatchSequenceSizeQueryRetriesThenHalts) {
  Config("Ver=1.0023\n");
  CProgressBar fileBar(view, BarId::File), totalBar(view, BarId::Total);
  ServerLists servers;
  servers.patch = {kServer, "second.test"};
  CPatchSequence sequence(env, servers, fileBar, totalBar);
  sequence.Begin(PlanOf("[1.0024]\r\n1-a.zip\r\n"));
  loop.Advance(5000);
  EXPECT_EQ(host->Fetches(), 8);  // 2 servers, 4 rounds
  ASSERT_EQ(loop.messages.size(), 1u);
  EXPECT_EQ(loop.messages[0].text, kMsgNetworkTimeout);
  EXPECT_EQ(run.GetRunState(), RunState::Halted);
  EXPECT_EQ(host->createdDownloaders, 0);
}

// The game launch alone: the client is started, the watchdog stopped, the splash steps every
// 300 ms, and the run ends kLaunchWaitMs after the launch, or at once after a self-update.
TEST_F(PhaseTest, GameLaunchWaitsThenEndsTheRun) {
  Config("Ver=1.0023\n");
  {
    CGameLaunch launch(env);
    launch.OnStartGame(false);
    ASSERT_EQ(host->started.size(), 1u);
    EXPECT_EQ(host->started[0].rfind("\"KorvaneM.exe\" ", 0), 0u) << host->started[0];
    EXPECT_EQ(run.watchdogStops, 1);
    EXPECT_EQ(view.splashes, 1);
    EXPECT_EQ(run.GetRunState(), RunState::Launched);
    loop.Advance(kLaunchWaitMs - 100);
    EXPECT_EQ(run.ends, 0);
    EXPECT_EQ(view.loadingSteps, static_cast<int>((kLaunchWaitMs - 100) / 300));
    loop.Advance(400);
    EXPECT_EQ(run.ends, 1);
  }
  CGameLaunch refused(env);
  refused.OnStartGame(true);
  EXPECT_EQ(host->started.size(), 1u);
  EXPECT_EQ(run.ends, 2);
  ASSERT_EQ(loop.messages.size(), 1u);
  EXPECT_EQ(loop.messages[0].text, kMsgRestartNewUpdater);
}

// Timers carry their handlers; a one-shot timer is stopped before its handler runs, so the
// handler may start it again.
TEST(ControllerTimer, TicksReachTheirOwnHandler) {
  FakeLoop loop;
  CTimerSet timers(loop);
  int repeating = 0, once = 0;
  CTimer a(timers, TIMER_FADE, CTimer::kRepeating, [&] { ++repeating; });
  CTimer b(timers, TIMER_CHECK, CTimer::kOneShot, [&] {
    if (++once < 3) b.Start(50);
  });
  a.Start(10);
  b.Start(50);
  loop.Advance(1000);
  EXPECT_EQ(repeating, 100);
  EXPECT_EQ(once, 3);
  EXPECT_FALSE(loop.HasTimer(TIMER_CHECK));
  EXPECT_TRUE(loop.HasTimer(TIMER_FADE));
}

}  // namespace
