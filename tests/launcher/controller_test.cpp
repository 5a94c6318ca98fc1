// The controller through whole update runs, with a scripted loop, view and host: retries and
// their messages, the watchdog, the launch wait, the self-update, downloads that end at once,
// hostile patch names and the process locale. Installation is real: real zips into a real
// game folder (a temporary one, made the working directory).
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "data/config_store.h"
#include "data/install_index.h"
#include "data/manifest_trust.h"
#include "data/patch_line.h"
#include "data/store_object.h"
#include "download/download_info.h"
#include "launcher/controller.h"
#include "launcher/launch_settings.h"
#include "launcher/messages.h"
#include "platform/c_locale.h"
#include "platform/file_write.h"
#include "platform/named.h"
#include "tests/data/zip_fixture.h"
#include "tests/launcher/controller_fakes.h"
#include "tests/launcher/game_folder_test.h"
#include "tests/support/test_support.h"
#include "tests/support/write_faults.h"

namespace {

namespace fs = std::filesystem;
using ctltest::FakeHost;
using ctltest::FakeLoop;
using ctltest::FakeView;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

const char kServer[] = "mirror.test";
const char kSecondServer[] = "second.test";

class ControllerRun : public ctltest::GameFolderTest {
 protected:
  void SetUp() override {
    GameFolderTest::SetUp();
    host = std::make_shared<FakeHost>();
  }
  void TearDown() override {
    dlg.reset();
    GameFolderTest::TearDown();
  }

  void Config(const std::string& text) { ASSERT_TRUE(WriteConfigFile(kConfigPath, text)); }
  std::string Ver() {
    ConfigReload();
    return ConfigGetValue("Ver");
  }
  // The manifest on a server, with its display line.
  void Manifest(const std::string& server, const std::string& body) {
    ctltest::PutManifest(*host, server, body);
  }
  // A published 1.0023 whose index lists one file, path with the bytes good, served with its
  // object from kServer; the configuration names kServer.
  void ServeIndexOfOneFile(const std::string& path, const std::string& good) {
    std::string stored;
    ASSERT_TRUE(CompressBytesToObject(good, [&stored](const char* d, size_t n) {
      stored.append(d, n);
      return true;
    }));
    InstallIndex index;
    index.version = "1.0023";
    index.files.push_back({path, false, {good.size(), Sha256Of(good), stored.size()}, {}});
    const std::string indexText = FormatInstallIndex(index);
    const Sha256Digest indexSha = Sha256Of(indexText);
    Config(std::string("Ver=1.0023\nDownIp0=") + kServer + "\n");
    Manifest(kServer, "[1.0023]\r\n" + IndexMarkerLine("1.0023", indexText.size(), indexSha));
    host->downloads["/" + StoreIndexPath(indexSha)] = {true, indexText};
    host->downloads["/" + StoreObjectPath(Sha256Of(good))] = {true, stored};
  }
  // A patch archive: its size on the server and the bytes its download brings.
  void Patch(const std::string& server, const std::string& name,
             const std::vector<ziptest::Member>& members, bool later = false) {
    std::string zip = tmp / ("src-" + std::to_string(m_zips++) + ".zip");
    ziptest::MakeZip(zip, members);
    std::string bytes = ReadFileBytes(zip);
    host->servers[server][name] = {static_cast<int>(bytes.size()), ""};
    host->downloads["/" + name] = {true, bytes, later};
  }
  // A new window (the previous one goes first) on a fresh loop.
  void Start() {
    dlg.reset();
    loop.Reset();
    dlg = std::make_unique<CQuillonDlg>(view, loop, host);
    dlg->OnInitDialog();
  }
  bool RunUntilState(RunState state, uint32_t limitMs = 600000) {
    return loop.RunUntil([&] { return dlg->GetRunState() == state; }, limitMs);
  }
  int MessagesWith(const char* text) const {
    int n = 0;
    for (const auto& m : loop.messages) n += m.text == text;
    return n;
  }

  FakeLoop loop;
  FakeView view;
  std::shared_ptr<FakeHost> host;
  std::unique_ptr<CQuillonDlg> dlg;

 private:
  int m_zips = 0;
};

// Two versions, three patches. Every download ends before the controller has returned from
// starting it, or a moment later from another thread: each archive is still installed once,
// in order, one installation at a time, and each version recorded after its last patch.
TEST_F(ControllerRun, PatchesThatEndAtOnceInstallOneAfterAnother) {
  for (bool later : {false, true}) {
    SCOPED_TRACE(later ? "finished from a thread" : "finished inside Download");
    fs::remove_all("data");
    Config(std::string("Ver=1.0023\nDownIp0=") + kServer + "\n");
    Manifest(kServer, "[1.0024]\r\n1-a.zip\r\n1-b.zip\r\n[1.0025]\r\n1-c.zip\r\n");
    Patch(kServer, "a.zip", {{"data/log.txt", "a"}, {"data/a.txt", "a24"}}, later);
    Patch(kServer, "b.zip", {{"data/log.txt", "b"}, {"data/b.txt", "b24"}}, later);
    Patch(kServer, "c.zip", {{"data/log.txt", "c"}, {"data/a.txt", "a25"}}, later);
    host->downloadUrls.clear();
    view = FakeView();
    Start();
    ASSERT_TRUE(RunUntilState(RunState::ReadyUpdated)) << RunStateName(dlg->GetRunState());

    // The lines of one version from last to first, the versions in manifest order.
    EXPECT_EQ(host->downloadUrls,
              (std::vector<std::string>{"http://mirror.test/b.zip", "http://mirror.test/a.zip",
                                        "http://mirror.test/c.zip"}));
    EXPECT_EQ(ReadFileBytes("data/log.txt"), "c");  // c was the last one installed
    EXPECT_EQ(ReadFileBytes("data/a.txt"), "a25");
    EXPECT_EQ(ReadFileBytes("data/b.txt"), "b24");
    EXPECT_EQ(Ver(), "1.0025");
    EXPECT_FALSE(fs::exists("patch/a.zip") || fs::exists("patch/b.zip") ||
                 fs::exists("patch/c.zip"));
    // Each version's caption once, in order, after the window's own.
    EXPECT_EQ(view.captions, (std::vector<std::string>{"\xB0\xE6\xB1\xBE\xBA\xC5 [1.0023]",
                                                       "[1.0024]", "[1.0025]"}));
    // Installed once each: the run went through Installing three times.
    EXPECT_EQ(std::count(view.states.begin(), view.states.end(), RunState::Installing), 3);
    EXPECT_EQ(view.status.back(), kStatusLatest);
    EXPECT_EQ(dlg->FileBar().Position(), 100);
    EXPECT_EQ(dlg->TotalBar().Position(), 100);
    EXPECT_TRUE(loop.messages.empty());
    dlg->OnDestroy();
    dlg.reset();
  }
}

TEST_F(ControllerRun, UpdatedTextsArePausedByATimerNotASleep) {
  Config(std::string("Ver=1.0023\nDownIp0=") + kServer + "\n");
  Manifest(kServer, "[1.0024]\r\n1-a.zip\r\n");
  Patch(kServer, "a.zip", {{"a.txt", "a"}});
  Start();
  ASSERT_TRUE(loop.RunUntil([&] {
    return !view.status.empty() && view.status.back() == kStatusUpdated;
  }));
  const uint32_t shown = loop.Now();
  ASSERT_TRUE(RunUntilState(RunState::ReadyUpdated));
  EXPECT_EQ(view.status.back(), kStatusLatest);
  EXPECT_GE(loop.Now() - shown, kUpdatedPauseMs);
  EXPECT_EQ(view.startButton, std::vector<StartButtonSkin>{StartButtonSkin::ReadyAfterUpdate});
}

// The idle time-out of the configuration reaches every server query and every download.
TEST_F(ControllerRun, IdleTimeoutReachesQueriesAndDownloads) {
  Config(std::string("Ver=1.0023\nIdleTimeout=7\nDownIp0=") + kServer + "\n");
  Manifest(kServer, "[1.0024]\r\n1-a.zip\r\n");
  Patch(kServer, "a.zip", {{"a.txt", "a"}});
  Start();
  ASSERT_TRUE(RunUntilState(RunState::ReadyUpdated));
  EXPECT_EQ(host->fetchIdleTimeouts, (std::vector<uint32_t>{7000, 7000}));  // manifest, size
  EXPECT_EQ(host->downloadIdleTimeouts, std::vector<uint32_t>{7000});
}

// Server entries may be https URLs, configured or from the manifest, next to bare hosts that
// stay plain http; the configured CA file reaches every query and download.
TEST_F(ControllerRun, HttpsServersAndBareHostsMixAndTheCaFileReachesEveryRequest) {
  Config("Ver=1.0023\nCaFile=certs/own-ca.pem\nDownIp0=https://secure:8443\nDownIp1=plain\n");
  Manifest("https://secure:8443", "[1.0024]\r\n1-a.zip\r\nDownIp>HTTPS://mirror\r\n");
  Patch("HTTPS://mirror", "a.zip", {{"a.txt", "a"}});
  Start();
  ASSERT_TRUE(RunUntilState(RunState::ReadyUpdated));
  EXPECT_EQ(ReadFileBytes("a.txt"), "a");
  ASSERT_GE(host->fetchUrls.size(), 2u);
  EXPECT_EQ(host->fetchUrls[0], "https://secure:8443/update.txt");
  EXPECT_EQ(host->fetchUrls[1], "http://plain/update.txt");
  EXPECT_NE(std::find(host->fetchUrls.begin(), host->fetchUrls.end(), "HTTPS://mirror/a.zip"),
            host->fetchUrls.end());
  for (const std::string& caFile : host->fetchCaFiles) EXPECT_EQ(caFile, "certs/own-ca.pem");
  EXPECT_EQ(host->downloadUrls, std::vector<std::string>{"HTTPS://mirror/a.zip"});
  EXPECT_EQ(host->downloadCaFiles, std::vector<std::string>{"certs/own-ca.pem"});
}

TEST_F(ControllerRun, NothingNewerEnablesTheButtonWithoutDownloads) {
  Config(std::string("Ver=1.0024\nDownIp0=") + kServer + "\n");
  Manifest(kServer, "[1.0024]\r\n1-a.zip\r\n");
  Start();
  ASSERT_TRUE(RunUntilState(RunState::ReadyCurrent));
  EXPECT_EQ(view.startButton, std::vector<StartButtonSkin>{StartButtonSkin::ReadyNoUpdate});
  EXPECT_EQ(host->createdDownloaders, 0);
}

// A failed download starts the whole check again, three times in the life of the process; the
// fourth failure ends with its message.
TEST_F(ControllerRun, DownloadFailuresRecheckThenTheFinalMessage) {
  Config(std::string("Ver=1.0023\nDownIp0=") + kServer + "\n");
  Manifest(kServer, "[1.0024]\r\n2-a.zip\r\n");
  host->servers[kServer]["a.zip"] = {100, ""};
  host->downloads["/a.zip"] = {false, "", false};
  Start();
  ASSERT_TRUE(RunUntilState(RunState::Halted));
  EXPECT_EQ(host->downloadUrls.size(), 4u);
  EXPECT_EQ(host->downloadThreads, (std::vector<int>{2, 2, 2, 2}));
  ASSERT_EQ(loop.messages.size(), 1u);
  EXPECT_EQ(loop.messages[0].text, kMsgDownloadFailed);
  EXPECT_EQ(loop.messages[0].caption, kCaptionNetworkTimeout);
  EXPECT_EQ(loop.messages[0].icon, MessageIcon::Error);
  EXPECT_EQ(dlg->GetRunOutcome(), RunOutcome::HaltedWithMessage);
  EXPECT_EQ(std::count(view.states.begin(), view.states.end(), RunState::Checking), 4);
  EXPECT_EQ(Ver(), "1.0023");
}

// Servers that never answer: the manifest query is repeated 3 times, as is the size query of a
// patch; then the same message halts the run.
TEST_F(ControllerRun, QueriesAreRepeatedThreeTimesThenTheRunHalts) {
  struct Case {
    const char* name;
    bool manifestAnswered;
  } cases[] = {{"manifest", false}, {"patch size", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host = std::make_shared<FakeHost>();
    loop.messages.clear();
    Config(std::string("Ver=1.0023\nDownIp0=") + kServer + "\nDownIp1=" + kSecondServer + "\n");
    if (c.manifestAnswered) Manifest(kSecondServer, "[1.0024]\r\n1-a.zip\r\n");
    Start();
    ASSERT_TRUE(RunUntilState(RunState::Halted));
    // 2 servers, 4 rounds; plus the one manifest fetch per server when sizes were asked.
    EXPECT_EQ(host->Fetches(), c.manifestAnswered ? 2 + 8 : 8);
    ASSERT_EQ(loop.messages.size(), 1u);
    EXPECT_EQ(loop.messages[0].text, kMsgNetworkTimeout);
    EXPECT_EQ(host->createdDownloaders, 0);
    dlg.reset();
  }
}

// A check thread that cannot start must not leave its query waiting for an answer.
TEST_F(ControllerRun, CheckThreadsThatCannotStartDoNotHoldTheQuery) {
  Config(std::string("Ver=1.0023\nDownIp0=") + kServer + "\n");
  Manifest(kServer, "[1.0024]\r\n1-a.zip\r\n");
  host->threadStartsLeft = 0;
  Start();
  ASSERT_TRUE(RunUntilState(RunState::Halted, 60000));
  EXPECT_EQ(host->Fetches(), 0);
  EXPECT_EQ(MessagesWith(kMsgNetworkTimeout), 1);

  // With one of two servers left, the run goes on with the one that answers.
  host = std::make_shared<FakeHost>();
  Config(std::string("Ver=1.0023\nDownIp0=") + kSecondServer + "\nDownIp1=" + kServer + "\n");
  Manifest(kServer, "[1.0024]\r\n1-a.zip\r\n");
  Patch(kServer, "a.zip", {{"a.txt", "a"}});
  host->threadStartsLeft = 1;  // the thread for the first server starts, the second's not
  Start();
  ASSERT_TRUE(loop.RunUntil([&] { return host->Fetches() == 1; }));
  host->threadStartsLeft = 1 << 30;  // the next round has both
  ASSERT_TRUE(RunUntilState(RunState::ReadyUpdated));
  EXPECT_EQ(ReadFileBytes("a.txt"), "a");
  EXPECT_TRUE(loop.messages.empty());
}

// A query that never ends is ended by the watchdog 3,660,000 ms after it started, also when
// the 32-bit tick wraps meanwhile.
TEST_F(ControllerRun, WatchdogEndsAQueryAfterAnHour) {
  for (uint32_t start : {1000u, 0xFFFFFFFFu - 600000u}) {
    SCOPED_TRACE(start);
    auto release = std::make_shared<std::atomic<bool>>(false);
    host = std::make_shared<FakeHost>();
    host->realThreads = true;
    host->blockFetch = [release] { return release->load(); };
    loop.SetNow(start);
    Config(std::string("Ver=1.0023\nDownIp0=") + kServer + "\n");
    Start();
    loop.Advance(300);  // the check has started
    ASSERT_EQ(dlg->GetRunState(), RunState::Checking);
    loop.Advance(kQueryTimeoutMs - 300);
    EXPECT_TRUE(loop.messages.empty());
    loop.Advance(300);  // the first watchdog tick more than 3,660,000 ms after the start
    ASSERT_EQ(loop.messages.size(), 1u);
    EXPECT_EQ(loop.messages[0].text, kMsgWatchdogTimeout);
    loop.Advance(10000);
    EXPECT_EQ(loop.messages.size(), 1u);  // once
    release->store(true);
    dlg.reset();
  }
}

TEST_F(ControllerRun, LaunchWaitEndsAfter24SecondsOrOnStopEvent) {
  for (bool signal : {false, true}) {
    SCOPED_TRACE(signal ? "StopEvent" : "time-out");
    host = std::make_shared<FakeHost>();
    Config(std::string("Ver=1.0024\nDownIp0=") + kServer + "\n");
    Manifest(kServer, "[1.0024]\r\n1-a.zip\r\n");
    view = FakeView();
    Start();
    ASSERT_TRUE(RunUntilState(RunState::ReadyCurrent));
    dlg->OnStartGame();
    ASSERT_EQ(host->started.size(), 1u);
    EXPECT_EQ(host->started[0].rfind("\"KorvaneM.exe\" ", 0), 0u) << host->started[0];
    EXPECT_EQ(view.splashes, 1);
    const uint32_t launched = loop.Now();
    if (signal) {
      loop.Advance(1000);
      ASSERT_TRUE(platform::SignalNamedEvent(kStopEventName));
      loop.Advance(300);
      EXPECT_TRUE(loop.HasQuit());
      EXPECT_LT(loop.Now() - launched, 2000u);
    } else {
      loop.Advance(kLaunchWaitMs - 100);
      EXPECT_FALSE(loop.HasQuit());
      EXPECT_GT(view.loadingSteps, 70);
      loop.Advance(400);
      EXPECT_TRUE(loop.HasQuit());
    }
    EXPECT_EQ(dlg->GetRunState(), RunState::Ended);
  }
}

// An archive that holds the updater itself: the new updater is started at the end and the
// window ends; the start button then refuses to launch.
TEST_F(ControllerRun, SelfUpdateHandsOverAndRefusesTheLaunch) {
  Config(std::string("Ver=1.0023\nDownIp0=") + kServer + "\n");
  Manifest(kServer, "[1.0024]\r\n1-a.zip\r\n");
  Patch(kServer, "a.zip", {{"Kesta.exe", "new updater"}, {"a.txt", "a"}});
  Start();
  ASSERT_TRUE(RunUntilState(RunState::Ended));
  EXPECT_EQ(ReadFileBytes("KestaOL.exe"), "new updater");
  EXPECT_EQ(host->started, std::vector<std::string>{"KestaOL.exe"});
  EXPECT_EQ(Ver(), "1.0024");
  EXPECT_TRUE(std::find(view.states.begin(), view.states.end(), RunState::SelfReplacing) !=
              view.states.end());
  dlg->OnStartGame();
  EXPECT_EQ(MessagesWith(kMsgRestartNewUpdater), 1);
  EXPECT_EQ(host->started.size(), 1u);  // no game client
}

// A configuration that cannot be written (read-only for this player, or its disk full): the
// release is installed but its version cannot be recorded, so the run must not claim success,
// nor hand over to a new updater that would find the old version and install it all again.
TEST_F(ControllerRun, VersionThatCannotBeRecordedStopsTheRunWithAMessage) {
  struct Case {
    const char* what;
    int error;
    bool newUpdater;
  } cases[] = {
      {"read-only configuration", EACCES, false},
      {"full disk", ENOSPC, false},
      {"read-only configuration, new updater in the release", EACCES, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("patch");
    fs::remove("KestaOL.exe");
    host->started.clear();
    Config(std::string("Ver=1.0023\nDownIp0=") + kServer + "\n");
    Manifest(kServer, "[1.0024]\r\n1-a.zip\r\n");
    std::vector<ziptest::Member> members = {{"a.txt", "a"}};
    if (c.newUpdater) members.push_back({"Kesta.exe", "new updater"});
    Patch(kServer, "a.zip", members);
    const int error = c.error;
    platform::SetWriteFaultHook([error](platform::WriteOp op, const std::string& path) {
      return op == platform::WriteOp::kOpen && path.find("cvf/conf/") != std::string::npos ? error
                                                                                           : 0;
    });
    view = FakeView();
    Start();
    const bool halted = RunUntilState(RunState::Halted);
    dlg->OnDestroy();
    platform::SetWriteFaultHook(nullptr);
    ASSERT_TRUE(halted) << RunStateName(dlg->GetRunState());
    EXPECT_EQ(ReadFileBytes("a.txt"), "a");
    EXPECT_EQ(Ver(), "1.0023");
    EXPECT_EQ(dlg->GetRunOutcome(), RunOutcome::HaltedWithMessage);
    const std::string expected = platform::FormatC(
        kMsgVersionNotRecordedFormat, (fs::current_path() / kConfigPath).string().c_str());
    ASSERT_EQ(loop.messages.size(), 1u);
    EXPECT_EQ(loop.messages[0].text, expected);
    EXPECT_EQ(loop.messages[0].caption, kCaptionError);
    EXPECT_TRUE(std::find(view.status.begin(), view.status.end(), kStatusUpdated) ==
                view.status.end());
    EXPECT_TRUE(host->started.empty());
    EXPECT_TRUE(std::find(view.startButton.begin(), view.startButton.end(),
                          StartButtonSkin::ReadyAfterUpdate) == view.startButton.end());
  }
}

// A download whose disk is full is no network fault: no further check fetches the same bytes
// into the same full disk; the player is told which folder needs room, once. Any other failed
// write still counts as a failed download.
TEST_F(ControllerRun, FullDiskDuringADownloadStopsAtOnceAndNamesTheFolder) {
  struct Case {
    const char* what;
    int error;
    size_t downloads;
    const char* message;  // nullptr: the disk-full message
  } cases[] = {
      {"no space", ENOSPC, 1, nullptr},
      {"quota", EDQUOT, 1, nullptr},
      {"another write error", EIO, 4, kMsgDownloadFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host->downloadUrls.clear();
    Config(std::string("Ver=1.0023\nDownIp0=") + kServer + "\n");
    Manifest(kServer, "[1.0024]\r\n1-a.zip\r\n");
    host->servers[kServer]["a.zip"] = {3000000, ""};
    host->downloads["/a.zip"] = {false, "", false, c.error};
    fs::create_directories("patch");
    WriteFileBytes("patch/a.zip.~jqz~", "partial");
    Start();
    ASSERT_TRUE(RunUntilState(RunState::Halted)) << RunStateName(dlg->GetRunState());
    EXPECT_EQ(host->downloadUrls.size(), c.downloads);
    const std::string expected =
        c.message != nullptr ? std::string(c.message)
                             : platform::FormatC(kMsgDiskFullFormat,
                                                 (fs::current_path() / "patch").string().c_str());
    ASSERT_EQ(loop.messages.size(), 1u);
    EXPECT_EQ(loop.messages[0].text, expected);
    EXPECT_EQ(dlg->GetRunOutcome(), RunOutcome::HaltedWithMessage);
    EXPECT_EQ(ReadFileBytes("patch/a.zip.~jqz~"), "partial");
    EXPECT_EQ(Ver(), "1.0023");
  }
}

// A game started while a repair checks the folder and fetches what is damaged: the repair asks
// again right before its first write, and writes nothing.
TEST_F(ControllerRun, RepairWritesNothingOnceTheGameWasStartedDuringTheCheck) {
  // The process list shows the game from the moment the repair has checked the folder on.
  class GameStartsDuringTheCheck : public FakeHost {
   public:
    std::vector<platform::ProcessEntry> ListProcesses() override {
      if (dlg != nullptr && dlg->GetRunState() == RunState::Repairing) {
        processesRunning = {kGameClientExe};
      }
      return FakeHost::ListProcesses();
    }
    const CQuillonDlg* dlg = nullptr;
  };
  auto racing = std::make_shared<GameStartsDuringTheCheck>();
  host = racing;
  ServeIndexOfOneFile("readme.txt", "the published readme");
  WriteFileBytes("readme.txt", "damaged");

  dlg.reset();
  loop.Reset();
  dlg = std::make_unique<CQuillonDlg>(view, loop, host);
  racing->dlg = dlg.get();
  dlg->StartMaintenance(MaintenanceMode::kRepair);
  dlg->OnInitDialog();
  ASSERT_TRUE(RunUntilState(RunState::Ended)) << RunStateName(dlg->GetRunState());
  EXPECT_EQ(dlg->GetRunOutcome(), RunOutcome::GameClientRunning);
  EXPECT_EQ(MessagesWith(kMsgCloseGameClient), 1);
  EXPECT_EQ(ReadFileBytes("readme.txt"), "damaged");
  racing->dlg = nullptr;
}

// A repair that cannot write says why: for want of room it names the folder, as an installation
// does; for another failure while no game client runs it names the file. Neither asks the
// player to close game clients or blames the network.
TEST_F(ControllerRun, RepairThatCannotWriteSaysWhy) {
  const struct {
    const char* name;
    testsupport::ScopedWriteFault::Kind fault;
    std::string message;
  } cases[] = {
      // No room: the folder, as an installation names it.
      {"a full disk", testsupport::ScopedWriteFault::kDiskFull,
       platform::FormatC(kMsgDiskFullFormat, (fs::current_path() / "maps").string().c_str())},
      // Another failure while no game client runs: the file, not "close the clients".
      {"an I/O error", testsupport::ScopedWriteFault::kStop,
       platform::FormatC(kMsgFileNotWritableFormat,
                         (fs::current_path() / "maps/a.txt").string().c_str())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServeIndexOfOneFile("maps/a.txt", "the published map");
    fs::create_directories("maps");

    dlg.reset();
    loop.Reset();
    dlg = std::make_unique<CQuillonDlg>(view, loop, host);
    dlg->StartMaintenance(MaintenanceMode::kRepair);
    dlg->OnInitDialog();
    ASSERT_TRUE(RunUntilState(RunState::Repairing)) << RunStateName(dlg->GetRunState());
    {
      testsupport::ScopedWriteFault fault(c.fault, 1);
      ASSERT_TRUE(RunUntilState(RunState::Halted)) << RunStateName(dlg->GetRunState());
    }
    ASSERT_EQ(loop.messages.size(), 1u);
    EXPECT_EQ(loop.messages[0].text, c.message);
    EXPECT_EQ(dlg->GetRunOutcome(), RunOutcome::HaltedWithMessage);
    EXPECT_FALSE(fs::exists("maps/a.txt"));
  }
}

TEST_F(ControllerRun, RunningGameClientEndsTheRun) {
  Config(std::string("Ver=1.0023\nDownIp0=") + kServer + "\n");
  Manifest(kServer, "[1.0024]\r\n1-a.zip\r\n");
  host->processesRunning = {"KorvaneX.exe"};
  Start();
  ASSERT_TRUE(RunUntilState(RunState::Ended));
  EXPECT_EQ(dlg->GetRunOutcome(), RunOutcome::GameClientRunning);
  EXPECT_EQ(MessagesWith(kMsgCloseGameClient), 1);
  EXPECT_EQ(host->Fetches(), 1);
}

TEST_F(ControllerRun, LaunchFailureKeepsTheWindowAndShowsTheSystemText) {
  Config(std::string("Ver=1.0024\nDownIp0=") + kServer + "\n");
  Manifest(kServer, "[1.0024]\r\n1-a.zip\r\n");
  host->startProcessFails = true;
  Start();
  ASSERT_TRUE(RunUntilState(RunState::ReadyCurrent));
  dlg->OnStartGame();
  ASSERT_EQ(loop.messages.size(), 1u);
  const std::string& text = loop.messages[0].text;
  EXPECT_EQ(text.substr(text.size() - strlen(kMsgReinstallClient)), kMsgReinstallClient);
  EXPECT_NE(text.find("No such file"), std::string::npos) << text;
  EXPECT_EQ(dlg->GetRunState(), RunState::ReadyCurrent);
  EXPECT_EQ(dlg->GetRunOutcome(), RunOutcome::LaunchFailed);
  EXPECT_FALSE(loop.HasQuit());
}

// Patch names from a manifest reach three places: the file of that name (deleted), the
// folders on its way (made) and the download under "patch". None may leave the game folder,
// links included, and none may be the updater's own configuration.
TEST_F(ControllerRun, PatchNamesThatReachOutsideOrTheConfigurationAreRefused) {
  Config("Ver=1.0023\n");
  fs::create_directories(tmp / "outside");
  WriteFileBytes(tmp / "outside/x", "keep");
  fs::create_symlink(tmp / "outside", "shots");
  fs::create_symlink("cvf/conf", "conflink");
  fs::create_directories("patch");
  const struct {
    const char* name;
    bool usable;
  } cases[] = {
      {"data/x.zip", true},
      {"shots/x", false},                        // a link out of the game folder
      {"cvf/conf/4258808854.conf", false},       // the configuration itself
      {"./cvf//conf/4258808854.conf", false},    // ... written another way
      {"cvf\\conf\\4258808854.conf", false},     // ... with the other separator
      {"conflink/4258808854.conf", false},       // ... through a link inside the folder
      {"elsewhere/4258808854.conf", false},      // its download: patch/4258808854.conf
  };
  // patch/4258808854.conf is no configuration, but a link in its place makes it one.
  fs::create_symlink("../cvf/conf/4258808854.conf", "patch/4258808854.conf");
  for (const auto& c : cases) {
    EXPECT_EQ(IsPatchNameUsableHere(c.name, &PartialFilePath), c.usable) << c.name;
  }
  EXPECT_EQ(ReadFileBytes(tmp / "outside/x"), "keep");
}

// The two hostile lines through a whole run: nothing is deleted, the run stops with the
// network message, and the configuration still works for the next run.
TEST_F(ControllerRun, HostilePatchLinesDeleteNothing) {
  fs::create_directories(tmp / "outside");
  WriteFileBytes(tmp / "outside/x", "keep");
  fs::create_symlink(tmp / "outside", "shots");
  for (const char* line : {"1-shots/x", "1-cvf/conf/4258808854.conf"}) {
    SCOPED_TRACE(line);
    loop.messages.clear();
    Config(std::string("Ver=1.0023\nDownIp0=") + kServer + "\n");
    Manifest(kServer, std::string("[1.0024]\r\n") + line + "\r\n");
    host->servers[kServer]["shots/x"] = {4, ""};
    host->servers[kServer]["cvf/conf/4258808854.conf"] = {4, ""};
    Start();
    ASSERT_TRUE(RunUntilState(RunState::Halted));
    EXPECT_EQ(MessagesWith(kMsgNetworkTimeout), 1);
    EXPECT_EQ(ReadFileBytes(tmp / "outside/x"), "keep");
    EXPECT_EQ(Ver(), "1.0023");
    EXPECT_EQ(host->createdDownloaders, 0);
    dlg.reset();
  }
}

// A front end that takes the user's locale (GTK does) must not turn 1.0025 into 1,0025: not in
// the caption, not in the configuration.
TEST_F(ControllerRun, NumbersDoNotFollowTheProcessLocale) {
  const std::string locales = testsupport::CommaDecimalLocaleDir();
  ASSERT_FALSE(locales.empty()) << "cannot make a locale with a decimal comma";
  setenv("LOCPATH", locales.c_str(), 1);
  ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  char probe[16];
  snprintf(probe, sizeof probe, "%.1f", 1.5);
  ASSERT_STREQ(probe, "1,5");  // the locale really is in force

  Config(std::string("Ver=1.0023\nDownIp0=") + kServer + "\n");
  Manifest(kServer, "[1.0024]\r\n1-a.zip\r\n[1.0025]\r\n1-b.zip\r\n");
  Patch(kServer, "a.zip", {{"a.txt", "a"}});
  Patch(kServer, "b.zip", {{"b.txt", "b"}});
  Start();
  bool ready = RunUntilState(RunState::ReadyUpdated);
  setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
  ASSERT_TRUE(ready);
  EXPECT_EQ(Ver(), "1.0025");
  EXPECT_EQ(view.captions, (std::vector<std::string>{"\xB0\xE6\xB1\xBE\xBA\xC5 [1.0023]",
                                                     "[1.0024]", "[1.0025]"}));
}

// ---- signed manifests and verified patches

// A game folder with the operator's key configured, and the operator's side: signed manifests
// whose digest lines list the archives as published.
class SignedRun : public ControllerRun {
 protected:
  void SetUp() override {
    ControllerRun::SetUp();
    ASSERT_TRUE(GenerateKeyPair(&pub, &sec));
  }
  void KeyConfig(const std::string& extra = "") {
    Config(std::string("Ver=1.0023\nDownIp0=") + kServer + "\nUpdateKey=" + PublicKeyText(pub) +
           "\n" + extra);
  }
  // body after the display line; digests of the archives named, as published.
  std::string SignedText(const std::string& body,
                         const std::map<std::string, std::string>& archives, uint64_t sequence = 10,
                         int64_t expiresIn = 3600) {
    std::string text = "DispInfo>test\r\n" + body;
    for (const auto& [name, bytes] : archives) {
      text += DigestLine(name, PatchDigest{static_cast<int64_t>(bytes.size()), Sha256Of(bytes)});
    }
    text += SequenceLine(sequence) + ExpiresLine(time(nullptr) + expiresIn);
    return text + SignatureLine(text, sec);
  }
  void Serve(const std::string& server, const std::string& text) {
    host->servers[server]["update.txt"] = {static_cast<int>(text.size()), text};
  }
  // A zip as the operator published it, served and downloaded as given.
  std::string Zip(const std::vector<ziptest::Member>& members) {
    std::string zip = tmp / ("signed-" + std::to_string(m_count++) + ".zip");
    ziptest::MakeZip(zip, members);
    return ReadFileBytes(zip);
  }
  void ServePatch(const std::string& server, const std::string& name, const std::string& bytes,
                  int reportedSize = -1) {
    host->servers[server][name] = {reportedSize < 0 ? static_cast<int>(bytes.size()) : reportedSize,
                                   ""};
    host->downloads["/" + name] = {true, bytes, false};
  }
  std::string Sequence() {
    ConfigReload();
    return ConfigGetValue("UpdateSequence");
  }

  PublicKey pub{};
  SecretKey sec{};

 private:
  int m_count = 0;
};

TEST_F(SignedRun, SignedManifestAndVerifiedPatchesInstallAndTheSequenceIsRemembered) {
  KeyConfig();
  const std::string a = Zip({{"data/a.txt", "a24"}, {"Kesta.exe", "new updater"}});
  Serve(kServer, SignedText("[1.0024]\r\n1-a.zip\r\n", {{"a.zip", a}}, 42));
  ServePatch(kServer, "a.zip", a);
  Start();
  // The self-update, too, starts from the verified archive.
  ASSERT_TRUE(RunUntilState(RunState::Ended)) << RunStateName(dlg->GetRunState());
  EXPECT_EQ(ReadFileBytes("data/a.txt"), "a24");
  EXPECT_EQ(ReadFileBytes("KestaOL.exe"), "new updater");
  EXPECT_EQ(host->started, std::vector<std::string>{"KestaOL.exe"});
  EXPECT_EQ(Ver(), "1.0024");
  EXPECT_EQ(Sequence(), "42");
  EXPECT_TRUE(loop.messages.empty());
}

// Manifests an updater with a key must not use: after the retries the player is told, nothing
// is downloaded and nothing recorded. A good manifest from the other mirror is used instead.
TEST_F(SignedRun, UnusableManifestsAreRefused) {
  PublicKey otherPub{};
  SecretKey otherSec{};
  ASSERT_TRUE(GenerateKeyPair(&otherPub, &otherSec));
  const std::string a = Zip({{"data/a.txt", "a24"}});
  const std::string good = SignedText("[1.0024]\r\n1-a.zip\r\n", {{"a.zip", a}}, 10);
  std::string changed = good;
  changed.replace(changed.find("1-a.zip"), 1, "8");  // more threads: one byte of the signed part
  std::string unsignedText = good.substr(0, good.rfind(kTrustSignatureMarker));
  std::string otherKey = unsignedText + SignatureLine(unsignedText, otherSec);
  struct Case {
    const char* what;
    std::string text;
    std::string configExtra;
  } cases[] = {
      {"a changed manifest", changed, ""},
      {"an unsigned manifest", unsignedText, ""},
      {"signed with another key", otherKey, ""},
      {"expired", SignedText("[1.0024]\r\n1-a.zip\r\n", {{"a.zip", a}}, 10, -1), ""},
      {"a replayed older manifest", good, "UpdateSequence=11\n"},
      {"a key that is no key", good, "BadKey"},
  };
  for (const Case& c : cases) {
    for (bool secondMirrorGood : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (secondMirrorGood ? ", good second mirror" : ""));
      fs::remove_all("data");
      host->servers.clear();
      host->downloadUrls.clear();
      if (std::string(c.configExtra) == "BadKey") {
        Config(std::string("Ver=1.0023\nDownIp0=") + kServer +
               "\nUpdateKey=" + PublicKeyText(pub).substr(2) + "\n");
      } else {
        KeyConfig(c.configExtra);
      }
      Serve(kServer, c.text);
      ServePatch(kServer, "a.zip", a);
      if (secondMirrorGood) {
        ConfigSetValue("DownIp1", kSecondServer);
        Serve(kSecondServer, good);
      }
      Start();
      const bool expectInstall = secondMirrorGood && std::string(c.configExtra) != "BadKey" &&
                                 std::string(c.configExtra).empty();
      if (expectInstall) {
        ASSERT_TRUE(RunUntilState(RunState::ReadyUpdated)) << RunStateName(dlg->GetRunState());
        EXPECT_EQ(ReadFileBytes("data/a.txt"), "a24");
        EXPECT_EQ(Ver(), "1.0024");
        EXPECT_TRUE(loop.messages.empty());
      } else {
        ASSERT_TRUE(RunUntilState(RunState::Halted)) << RunStateName(dlg->GetRunState());
        EXPECT_TRUE(host->downloadUrls.empty());
        EXPECT_FALSE(fs::exists("data/a.txt"));
        EXPECT_EQ(Ver(), "1.0023");
        ASSERT_EQ(loop.messages.size(), 1u);
        EXPECT_EQ(loop.messages[0].text, kMsgManifestUnverified);
        EXPECT_EQ(loop.messages[0].icon, MessageIcon::Error);
      }
      dlg->OnDestroy();
      dlg.reset();
    }
  }
}

TEST_F(SignedRun, EqualSequenceIsTheSameManifestAgain) {
  KeyConfig("UpdateSequence=10\n");
  const std::string a = Zip({{"data/a.txt", "a24"}});
  Serve(kServer, SignedText("[1.0024]\r\n1-a.zip\r\n", {{"a.zip", a}}, 10));
  ServePatch(kServer, "a.zip", a);
  Start();
  ASSERT_TRUE(RunUntilState(RunState::ReadyUpdated)) << RunStateName(dlg->GetRunState());
  EXPECT_EQ(Sequence(), "10");
}

// Patches that are not what the signed manifest lists: another archive (changed, or of another
// release), a mirror that reports or sends more bytes, a patch without a digest line.
TEST_F(SignedRun, PatchesThatDoNotMatchAreNeverInstalled) {
  const std::string a = Zip({{"data/a.txt", "a24"}});
  // Of the same size, so only its digest tells it apart.
  const std::string other = Zip({{"data/a.txt", "a2X"}});
  ASSERT_EQ(other.size(), a.size());
  std::string longer = a + std::string(1000, 'x');
  struct Case {
    const char* what;
    std::string served;
    int reportedSize;  // -1: the served size
    bool listDigest;
    size_t downloads;
    bool keyed;
  } cases[] = {
      {"another archive of the same name", other, -1, true, 4, true},
      {"the listed size reported, more bytes sent", longer, static_cast<int>(a.size()), true, 4,
       true},
      {"a larger size reported", longer, -1, true, 0, true},
      {"no digest line", a, -1, false, 0, true},
      // Without a key a digest line still catches a damaged archive.
      {"another archive, no key", other, -1, true, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("data");
    fs::remove_all("patch");
    host->servers.clear();
    host->downloadUrls.clear();
    host->started.clear();
    if (c.keyed) {
      KeyConfig();
    } else {
      Config(std::string("Ver=1.0023\nDownIp0=") + kServer + "\n");
    }
    std::map<std::string, std::string> digests;
    if (c.listDigest) digests["a.zip"] = a;
    Serve(kServer, SignedText("[1.0024]\r\n1-a.zip\r\n", digests));
    ServePatch(kServer, "a.zip", c.served, c.reportedSize);
    Start();
    ASSERT_TRUE(RunUntilState(RunState::Halted)) << RunStateName(dlg->GetRunState());
    EXPECT_EQ(host->downloadUrls.size(), c.downloads);
    EXPECT_FALSE(fs::exists("data/a.txt"));
    EXPECT_FALSE(fs::exists("KestaOL.exe"));
    EXPECT_FALSE(fs::exists("patch/a.zip"));
    EXPECT_TRUE(host->started.empty());
    EXPECT_EQ(Ver(), "1.0023");
    ASSERT_EQ(loop.messages.size(), 1u);
    EXPECT_EQ(loop.messages[0].text, kMsgPatchUnverified);
    dlg->OnDestroy();
    dlg.reset();
  }
}

// Without a key, a digest line that lists the archive's size still decides which mirror's size
// answer counts: a mirror that reports another size (and answers first) is passed over, and the
// archive comes from the one that reports the listed size.
TEST_F(SignedRun, WithoutAKeyTheListedSizeChoosesTheMirror) {
  const std::string a = Zip({{"data/a.txt", "a24"}});
  Config(std::string("Ver=1.0023\nDownIp0=") + kServer + "\nDownIp1=" + kSecondServer + "\n");
  const std::string text = SignedText("[1.0024]\r\n1-a.zip\r\n", {{"a.zip", a}});
  Serve(kServer, text);
  Serve(kSecondServer, text);
  ServePatch(kServer, "a.zip", a, 1 << 30);
  ServePatch(kSecondServer, "a.zip", a);
  Start();
  ASSERT_TRUE(RunUntilState(RunState::ReadyUpdated)) << RunStateName(dlg->GetRunState());
  EXPECT_EQ(host->downloadUrls,
            std::vector<std::string>{std::string("http://") + kSecondServer + "/a.zip"});
  EXPECT_EQ(ReadFileBytes("data/a.txt"), "a24");
  EXPECT_EQ(Ver(), "1.0024");
}

// A signed manifest hands out a new key; from the next run on, a manifest signed with it alone
// is used, and one signed with a key no longer listed is not.
TEST_F(SignedRun, KeysMoveThroughASignedManifest) {
  PublicKey newPub{};
  SecretKey newSec{};
  ASSERT_TRUE(GenerateKeyPair(&newPub, &newSec));
  KeyConfig();
  const std::string a = Zip({{"data/a.txt", "a24"}});
  Serve(kServer, SignedText("[1.0024]\r\n1-a.zip\r\n" + std::string(kTrustKeysMarker) +
                                PublicKeyText(newPub) + "\r\n",
                            {{"a.zip", a}}, 10));
  ServePatch(kServer, "a.zip", a);
  Start();
  ASSERT_TRUE(RunUntilState(RunState::ReadyUpdated)) << RunStateName(dlg->GetRunState());
  ConfigReload();
  EXPECT_EQ(ConfigGetValue("UpdateKey"), PublicKeyText(newPub));

  // The next release, signed with the old key: refused now.
  const std::string b = Zip({{"data/b.txt", "b25"}});
  Serve(kServer, SignedText("[1.0025]\r\n1-b.zip\r\n", {{"b.zip", b}}, 11));
  ServePatch(kServer, "b.zip", b);
  Start();
  ASSERT_TRUE(RunUntilState(RunState::Halted));
  EXPECT_EQ(MessagesWith(kMsgManifestUnverified), 1);
  // Signed with the new one: used.
  std::swap(sec, newSec);
  Serve(kServer, SignedText("[1.0025]\r\n1-b.zip\r\n", {{"b.zip", b}}, 11));
  Start();
  ASSERT_TRUE(RunUntilState(RunState::ReadyUpdated)) << RunStateName(dlg->GetRunState());
  EXPECT_EQ(ReadFileBytes("data/b.txt"), "b25");
  EXPECT_EQ(Ver(), "1.0025");
}

// Without a key, and with manifests and archives as before (no trust lines), nothing changes.
TEST_F(SignedRun, WithoutAKeyUnsignedManifestsWorkAsBefore) {
  Config(std::string("Ver=1.0023\nDownIp0=") + kServer + "\n");
  Manifest(kServer, "[1.0024]\r\n1-a.zip\r\n");
  Patch(kServer, "a.zip", {{"data/a.txt", "a24"}});
  Start();
  ASSERT_TRUE(RunUntilState(RunState::ReadyUpdated));
  EXPECT_EQ(ReadFileBytes("data/a.txt"), "a24");
  EXPECT_EQ(Sequence(), "");
  EXPECT_TRUE(loop.messages.empty());
}

}  // namespace
