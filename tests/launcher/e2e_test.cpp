// The updater end to end: quillon-cli in a game folder, nginx serving the manifest and the
// patches on loopback, a mirror that refuses connections, real zips and real processes.
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "download/download_info.h"
#include "tests/download/test_servers.h"
#include "tests/launcher/updater_e2e_fixture.h"
#include "tests/support/strace.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::BinPath;
using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::WaitFor;
using testsupport::WriteFileBytes;

// Texts the updater shows (UTF-8, as the terminal prints them).
const char kNoServerText[] = "读取配置失败,请在官方网站重新下载客户端 或 修复工具";
const char kTimeoutText[] = "网络连接超时,请登陆官方网站下载更新补丁...";
const char kCloseClientText[] = "系统检测有文件需要更新，请先关闭客户端!";
const char kAlreadyRunningText[] = "自动升级程序正在运行中，请稍候 ！";

class UpdaterE2E : public e2etest::GameFolderE2E {
 protected:
  void SetUp() override {
    e2etest::GameFolderE2E::SetUp();
    if (HasFatalFailure()) return;
    m_deadPort = dltest::FreeLoopbackPort();  // nothing listens there: connections are refused
  }

  std::string DeadServer() const { return "127.0.0.1:" + std::to_string(m_deadPort); }
  std::string Ver() {
    return RunProgram({BinPath("quillon-tool"), "config", "get",
                       Game("cvf/conf/4258808854.conf"), "Ver"})
        .out;
  }
  void Publish(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(Www(path)).parent_path());
    WriteFileBytes(Www(path), bytes);
  }
  // A zip made by Python's zipfile from members (name -> bytes); names ending in "/" are
  // folders.
  void PublishZip(const std::string& path, const std::map<std::string, std::string>& members) {
    std::string stage = tmp / ("stage-" + std::to_string(m_stages++));
    fs::create_directories(stage);
    std::vector<std::string> argv = {"/usr/bin/python3", "-c",
                                     "import sys, zipfile\n"
                                     "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                                     "for name in sys.argv[3:]:\n"
                                     "    if name.endswith('/'):\n"
                                     "        z.writestr(name, b'')\n"
                                     "    else:\n"
                                     "        z.write(sys.argv[2] + '/' + name, name)\n"
                                     "z.close()\n",
                                     Www(path), stage};
    for (const auto& [name, bytes] : members) {
      if (name.back() != '/') {
        fs::create_directories(fs::path(stage + "/" + name).parent_path());
        WriteFileBytes(stage + "/" + name, bytes);
      }
      argv.push_back(name);
    }
    fs::create_directories(fs::path(Www(path)).parent_path());
    RunResult r = RunProgram(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  // The manifest: CR LF lines, a display line, the given body.
  void PublishManifest(const std::string& body) {
    Publish("update.txt", "DispInfo>Quillon test server\r\n" + body);
  }
  RunResult RunCli(std::vector<std::string> args = {}) {
    std::vector<std::string> argv = {"timeout", "-s", "KILL", "120", BinPath("quillon-cli"),
                                     "--trace", tmp / "trace.log"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, m_game);
  }
  std::string Trace() { return ReadFileBytes(tmp / "trace.log"); }
  // The paths of the fetches nginx saw: each fetch opens with "Range: bytes=0-"; the
  // continuation requests that read the rest of a small file in pieces (how many depends on
  // how the answer arrives) are left out. nginx logs a request after answering it, which may
  // be after the updater already went on: wait for `atLeast` of them.
  std::vector<std::string> Requests(size_t atLeast = 0) {
    auto fetches = [&] {
      std::vector<std::string> paths;
      for (const std::string& line : m_nginx->AccessLog()) {
        if (line.find(" \"bytes=0-\" ") != std::string::npos) {
          paths.push_back(line.substr(0, line.find(' ')));
        }
      }
      return paths;
    };
    if (atLeast > 0) WaitFor([&] { return fetches().size() >= atLeast; });
    return fetches();
  }

  int m_deadPort = 0;
  int m_stages = 0;
};

TEST_F(UpdaterE2E, NothingNewerIsReadyWithoutDownloading) {
  WriteConfig("Ver=1.0023\nDownIp0=" + DeadServer() + "\nDownIp1=" + Server() + "\n");
  PublishManifest("[1.0022]\r\n1-old.zip\r\n[1.0023]\r\n1-p1.zip\r\n");
  RunResult r = RunCli();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("版本号 [1.0023]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ready"), std::string::npos) << r.out;
  EXPECT_EQ(Requests(1), std::vector<std::string>{"/update.txt"});
  EXPECT_EQ(Ver(), "1.0023\n");
  EXPECT_TRUE(fs::is_directory(Game("patch")));
}

// A runtime folder that others may enter (or that is not a folder) cannot hold the named
// objects: the updater says which folder and what to mend, and the update itself goes on.
TEST_F(UpdaterE2E, UnusableRuntimeFolderIsReported) {
  WriteConfig("Ver=1.0023\nDownIp0=" + Server() + "\n");
  PublishManifest("[1.0023]\r\n");
  struct Case {
    const char* name;
    bool folder;
    mode_t mode;
  } cases[] = {{"open", true, 0755}, {"file", false, 0600}};
  for (const Case& c : cases) {
    const std::string dir = tmp / (std::string("rt-") + c.name);
    if (c.folder) {
      fs::create_directories(dir);
    } else {
      WriteFileBytes(dir, "");
    }
    chmod(dir.c_str(), c.mode);
    setenv("QUILLON_RUNTIME_DIR", dir.c_str(), 1);
    RunResult r = RunCli();
    EXPECT_EQ(r.exitCode, 0) << c.name << r.out << r.err;
    EXPECT_NE(r.err.find("运行目录 " + dir + " 不可用"), std::string::npos) << c.name << r.err;
    EXPECT_NE(r.out.find("ready"), std::string::npos) << c.name << r.out;
  }
  // The folder as it should be: not a word.
  setenv("QUILLON_RUNTIME_DIR", (tmp / "rt").c_str(), 1);
  RunResult r = RunCli();
  EXPECT_EQ(r.err.find("运行目录"), std::string::npos) << r.err;
}

TEST_F(UpdaterE2E, NoServerConfigured) {
  WriteConfig("Ver=1.0023\nDownIp1=" + Server() + "\n");  // no DownIp0: no server at all
  RunResult r = RunCli();
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  EXPECT_NE(r.err.find(kNoServerText), std::string::npos) << r.err;
  EXPECT_TRUE(Requests().empty());

  // A folder that is no game folder at all (no configuration) is left as it was: no
  // download folder appears in it.
  fs::remove_all(m_game);
  fs::create_directories(m_game);
  r = RunCli();
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  EXPECT_NE(r.err.find(kNoServerText), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(m_game)) << testing::PrintToString(testsupport::FolderSnapshot(m_game));
}

TEST_F(UpdaterE2E, AllMirrorsFailingFourTimes) {
  // Two mirrors that answer 404. (A refused connection is retried for 10 seconds per check,
  // which the first test shows does not hold up an answering mirror.)
  WriteConfig("Ver=1.0023\nDownIp0=" + Server() + "/a\nDownIp1=" + Server() + "/b\n");
  RunResult r = RunCli();
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  EXPECT_NE(r.err.find(kTimeoutText), std::string::npos) << r.err;
  // One first check and three repeats, each asking every server.
  std::vector<std::string> requests = Requests(8);
  std::sort(requests.begin(), requests.end());
  std::vector<std::string> expected(4, "/a/update.txt");
  expected.insert(expected.end(), 4, "/b/update.txt");
  EXPECT_EQ(requests, expected);
}

TEST_F(UpdaterE2E, TwoNewerVersionsInstallFileByFile) {
  WriteConfig("Ver=1.0023\nDownIp0=" + DeadServer() + "\nDownIp1=" + Server() + "\n");
  WriteFileBytes(Game("game.exe"), "old game");
  WriteFileBytes(Game("readme.txt"), "old readme");
  PublishZip("patches/a1.zip", {{"data/", ""}, {"data/one.txt", "one v24"}, {"readme.txt", "readme v24"}});
  PublishZip("patches/a2.zip", {{"data/two.txt", "two v24"}});
  PublishZip("patches/b1.zip", {{"game.exe", "new game v25"}, {"data/one.txt", "one v25"}});
  PublishManifest(
      "[1.0023]\r\n1-patches/old.zip\r\n"
      "[1.0024]\r\n2-patches/a1.zip\r\n4-patches/a2.zip\r\n"
      "DownIp>" + Server() + "\r\n"
      "[1.0025]\r\n1-patches/b1.zip\r\n");
  RunResult r = RunCli();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err << Trace();
  EXPECT_EQ(ReadFileBytes(Game("data/one.txt")), "one v25");
  EXPECT_EQ(ReadFileBytes(Game("data/two.txt")), "two v24");
  EXPECT_EQ(ReadFileBytes(Game("readme.txt")), "readme v24");
  EXPECT_EQ(ReadFileBytes(Game("game.exe")), "new game v25");
  EXPECT_EQ(ReadFileBytes(Game("game.exe_bak")), "old game");  // executables keep a backup
  EXPECT_FALSE(fs::exists(Game("readme.txt_bak")));
  EXPECT_EQ(Ver(), "1.0025\n");
  // Archives are deleted once installed; the patch folders on the server path exist.
  EXPECT_FALSE(fs::exists(Game("patch/a1.zip")));
  EXPECT_FALSE(fs::exists(Game("patch/b1.zip")));
  EXPECT_TRUE(fs::is_directory(Game("patches")));
  // Each version was recorded after its own patches, in order.
  std::string trace = Trace();
  size_t v24 = trace.find("Ver=1.0024");
  size_t v25 = trace.find("Ver=1.0025");
  ASSERT_NE(v24, std::string::npos) << trace;
  ASSERT_NE(v25, std::string::npos) << trace;
  EXPECT_LT(v24, v25);
  EXPECT_LT(trace.find("b1.zip"), std::string::npos);
  EXPECT_NE(r.out.find("[1.0025]"), std::string::npos) << r.out;
  // The log's first bar line comes before any byte was downloaded: both bars are empty.
  const size_t firstBars = r.out.find("total [");
  ASSERT_NE(firstBars, std::string::npos) << r.out;
  EXPECT_EQ(r.out.compare(firstBars, r.out.find('\n', firstBars) - firstBars,
                          "total [                    ]   0%  file [                    ]   0%"),
            0)
      << r.out;
}

// An https mirror whose CA the operator gives in the configuration ("CaFile"), next to a bare
// host on plain http: the manifest and the patches come over TLS. Without the CA file the
// same mirror is refused, with the reason in the trace, and never asked over plain http.
TEST_F(UpdaterE2E, HttpsMirrorWithTheOperatorsCaFile) {
  ASSERT_TRUE(dltest::MakeTestCertificates(tmp / "pki"));
  dltest::NginxTls tls{tmp / "pki/good.pem", tmp / "pki/good.key"};
  dltest::Nginx secure(tmp / "secure", "1m", &tls);
  ASSERT_TRUE(secure.ok()) << ReadFileBytes(tmp / "secure/error.log");
  const std::string https = "https://127.0.0.1:" + std::to_string(secure.tlsPort());
  // Only the TLS server has the release; the plain one is a mirror without it.
  WriteFileBytes(secure.www() + "/update.txt",
                 "DispInfo>Quillon test server\r\n[1.0024]\r\n2-p/a1.zip\r\nDownIp>" + https +
                     "\r\nDownIp>" + Server() + "\r\n");
  fs::create_directories(secure.www() + "/p");
  PublishZip("staged.zip", {{"data/one.txt", "one v24"}, {"game.exe", "new game"}});
  fs::copy_file(Www("staged.zip"), secure.www() + "/p/a1.zip");

  WriteConfig("Ver=1.0023\nDownIp0=" + https + "\n");
  RunResult refused = RunCli();
  EXPECT_EQ(refused.exitCode, 3) << refused.out << refused.err;
  EXPECT_NE(refused.err.find(kTimeoutText), std::string::npos) << refused.err;
  EXPECT_NE(Trace().find("the certificate of 127.0.0.1 was refused: unable to get local issuer "
                         "certificate"),
            std::string::npos);
  EXPECT_TRUE(secure.AccessLog().empty());
  EXPECT_EQ(Ver(), "1.0023\n");

  WriteConfig("Ver=1.0023\nCaFile=" + tmp / "pki/ca.pem" + "\nDownIp0=" + DeadServer() +
              "\nDownIp1=" + https + "\n");
  RunResult r = RunCli();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err << Trace();
  EXPECT_EQ(ReadFileBytes(Game("data/one.txt")), "one v24");
  EXPECT_EQ(ReadFileBytes(Game("game.exe")), "new game");
  EXPECT_EQ(Ver(), "1.0024\n");
  EXPECT_NE(Trace().find("TLSv1.3 with"), std::string::npos);
  // The manifest and the archive (probe and workers) came from the TLS server.
  std::vector<std::string> paths;
  for (const std::string& line : secure.AccessLog())
    paths.push_back(line.substr(0, line.find(' ')));
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/update.txt"), paths.end());
  EXPECT_GE(std::count(paths.begin(), paths.end(), "/p/a1.zip"), 2);
}

TEST_F(UpdaterE2E, ResourcePackMergedIntoTheInstalledPack) {
  WriteConfig("Ver=1.0023\nDownIp0=" + Server() + "\n");
  // The installed pack and the patch pack, made by quillon-tool from files named by id.
  for (const auto& [dir, entries] :
       std::map<std::string, std::map<std::string, std::string>>{
           {"installed", {{"1", "first"}, {"2", "second"}}},
           {"patch", {{"2", "second v24, longer than before"}, {"7", "seventh"}}}}) {
    for (const auto& [id, bytes] : entries) {
      fs::create_directories(tmp / ("pack-" + dir));
      WriteFileBytes(tmp / ("pack-" + dir + "/" + id), bytes);
    }
  }
  fs::create_directories(Game("res"));
  ASSERT_EQ(RunProgram({BinPath("quillon-tool"), "pack", "create", Game("res/items.dat"),
                        tmp / "pack-installed"}).exitCode, 0);
  fs::create_directories(tmp / "packsrc/res");
  ASSERT_EQ(RunProgram({BinPath("quillon-tool"), "pack", "create", tmp / "packsrc/res/items.dat",
                        tmp / "pack-patch"}).exitCode, 0);
  PublishZip("p1.zip", {{"res/items.dat", ReadFileBytes(tmp / "packsrc/res/items.dat")}});
  PublishManifest("[1.0024]\r\n1-p1.zip\r\n");
  RunResult r = RunCli();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err << Trace();
  RunResult extract = RunProgram({BinPath("quillon-tool"), "pack", "extract",
                                  Game("res/items.dat"), tmp / "merged"});
  ASSERT_EQ(extract.exitCode, 0) << extract.err;
  EXPECT_EQ(ReadFileBytes(tmp / "merged/1"), "first");
  EXPECT_EQ(ReadFileBytes(tmp / "merged/2"), "second v24, longer than before");
  EXPECT_EQ(ReadFileBytes(tmp / "merged/7"), "seventh");
  EXPECT_EQ(Ver(), "1.0024\n");
}

// Patch names that lead out of the game folder (by "..", or through a symbolic link already
// there) or onto the updater's own configuration are never fetched, and nothing of that name
// is deleted: the run stops with the network message and the next run starts as before.
TEST_F(UpdaterE2E, HostilePatchNamesAreNeverFetchedNorDeleted) {
  fs::create_directories(tmp / "outside");
  fs::create_symlink(tmp / "outside", Game("shots"));
  for (const char* name : {"../outside.zip", "shots/x", "cvf/conf/4258808854.conf"}) {
    SCOPED_TRACE(name);
    WriteFileBytes(tmp / "outside/x", "keep");
    WriteConfig("Ver=1.0023\nDownIp0=" + Server() + "\n");
    PublishManifest(std::string("[1.0024]\r\n1-") + name + "\r\n");
    if (std::string(name) != "../outside.zip") Publish(name, "hostile bytes");
    const size_t before = Requests().size();
    RunResult r = RunCli();
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_NE(r.err.find(kTimeoutText), std::string::npos) << r.err;
    std::vector<std::string> requests = Requests(before + 1);
    EXPECT_EQ(std::vector<std::string>(requests.begin() + before, requests.end()),
              std::vector<std::string>{"/update.txt"});
    EXPECT_FALSE(fs::exists(tmp / "outside.zip"));
    EXPECT_EQ(ReadFileBytes(tmp / "outside/x"), "keep");
    EXPECT_EQ(Ver(), "1.0023\n");  // the configuration is still there and readable
  }
}

TEST_F(UpdaterE2E, RunningGameClientRefusesTheUpdate) {
  WriteConfig("Ver=1.0023\nDownIp0=" + Server() + "\n");
  PublishZip("p1.zip", {{"a.txt", "a"}});
  PublishManifest("[1.0024]\r\n1-p1.zip\r\n");
  // A game client: a script whose process name is the client's.
  WriteFileBytes(tmp / "KorvaneM.exe", "#!/bin/sh\ntrap 'kill $!; exit 0' TERM\nsleep 30 & wait\n");
  chmod((tmp / "KorvaneM.exe").c_str(), 0755);
  dltest::ChildProcess client;
  ASSERT_TRUE(client.Start({tmp / "KorvaneM.exe"}));
  RunResult r = RunCli();
  client.Stop();
  EXPECT_EQ(r.exitCode, 6) << r.out << r.err;
  EXPECT_NE(r.err.find(kCloseClientText), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(Game("a.txt")));
  EXPECT_EQ(Ver(), "1.0023\n");
}

// The updater replaces itself: a patch holds "Kesta.exe"; it is written as "KestaOL.exe",
// which is started, waits for the old updater to end, copies itself over "Kesta.exe" and
// starts it; the new "Kesta.exe" removes "KestaOL.exe" and runs a clean check.
TEST_F(UpdaterE2E, SelfUpdateChain) {
  WriteConfig("Ver=1.0023\nDownIp0=" + Server() + "\n");
  const std::string updater = ReadFileBytes(BinPath("quillon-cli"));
  fs::copy_file(BinPath("quillon-cli"), Game("Kesta.exe"));
  // Bytes after the end of an executable do not change how it runs; they mark the new one.
  const std::string newUpdater = updater + "\nquillon self-update test build\n";
  PublishZip("p1.zip", {{"Kesta.exe", newUpdater}, {"a.txt", "a v24"}});
  PublishManifest("[1.0024]\r\n1-p1.zip\r\n");

  std::vector<std::string> argv = {"timeout", "-s", "KILL", "120", Game("Kesta.exe"), "--trace",
                                   tmp / "trace.log"};
  // The output pipes stay open until the last updater of the chain has ended.
  RunResult r = RunProgram(argv, m_game);
  EXPECT_EQ(r.exitCode, 7) << r.out << r.err << Trace();
  // (Compared as a whole: a diff of two executables helps nobody.)
  EXPECT_TRUE(ReadFileBytes(Game("Kesta.exe")) == newUpdater) << "Kesta.exe is not the new build";
  EXPECT_FALSE(fs::exists(Game("KestaOL.exe")));
  EXPECT_EQ(ReadFileBytes(Game("a.txt")), "a v24");
  EXPECT_EQ(Ver(), "1.0024\n");
  // The first run installed and handed over; the last one found nothing newer.
  EXPECT_NE(r.out.find("ready: the game is up to date (updated)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.rfind("ready: the game is up to date\n"), std::string::npos) << r.out;
  auto checks = [&] {
    std::vector<std::string> fetches = Requests();
    return std::count(fetches.begin(), fetches.end(), "/update.txt");
  };
  WaitFor([&] { return checks() >= 2; });
  EXPECT_EQ(checks(), 2);
}

// A configuration the player cannot write (a read-only folder: another user's game folder).
// The release holds a new updater: reporting success, or handing over to it, would bring the
// same release again on every start. The run stops with a message naming the file instead.
TEST_F(UpdaterE2E, UnwritableConfigurationIsNeverReportedAsSuccess) {
  WriteConfig("Ver=1.0023\nDownIp0=" + Server() + "\n");
  PublishZip("p1.zip", {{"Kesta.exe", "new updater"}, {"a.txt", "a v24"}});
  PublishManifest("[1.0024]\r\n1-p1.zip\r\n");
  const std::string folder = Game("cvf/conf");
  std::vector<std::string> argv = {
      "timeout", "-s", "KILL", "120", BinPath("quillon-cli"), "--trace", tmp / "trace.log"};
  if (geteuid() == 0) {
    // Permissions do not hold root back; a read-only bind mount in a mount namespace of the
    // run's own does.
    if (RunProgram({"unshare", "-m", "true"}).exitCode != 0) {
      GTEST_SKIP() << "root without mount namespaces: no read-only folder to be had";
    }
    argv.insert(
        argv.begin(),
        {"unshare", "-m", "sh", "-c",
         "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"", folder});
  } else {
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  }
  RunResult r = RunProgram(argv, m_game);
  chmod(folder.c_str(), 0755);
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err << Trace();
  const std::string file = (fs::canonical(m_game) / "cvf/conf/4258808854.conf").string();
  EXPECT_NE(r.err.find("配置文件 " + file + " 不能写入"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("(updated)"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFileBytes(Game("a.txt")), "a v24");
  EXPECT_EQ(Ver(), "1.0023\n");
  // One check: nothing was started again.
  const std::vector<std::string> fetches = Requests(1);
  EXPECT_EQ(std::count(fetches.begin(), fetches.end(), "/update.txt"), 1);
}

TEST_F(UpdaterE2E, LaunchPassesDayAndTokenAndEndsOnStopEvent) {
  // Salt and mask are settings shared with the game client.
  WriteConfig("Ver=1.0023\nDownIp0=" + Server() + "\nLaunchSalt=our-own-salt-for-tests\n"
              "LaunchDayMask=0xFF\n");
  PublishManifest("[1.0023]\r\n");
  // The game client checks its command line with its own MD5 and signals StopEvent.
  WriteFileBytes(Game("KorvaneM.exe"),
                 "#!/usr/bin/python3\n"
                 "import hashlib, os, subprocess, sys, time\n"
                 "t = time.localtime()\n"
                 "date = '%d:%d:%d' % (t.tm_yday - 1, t.tm_year - 1900, t.tm_mday)\n"
                 "token = hashlib.md5((date + 'our-own-salt-for-tests').encode()).hexdigest()\n"
                 "good = sys.argv[1:] == [str((t.tm_yday - 1) & 0xFF), 'Yes', token]\n"
                 "open('client.txt', 'w').write(repr(sys.argv[1:]) + ' ' + os.getcwd() + ' ' +\n"
                 "                              ('good' if good else 'bad'))\n"
                 "subprocess.run(['" + BinPath("quillon-tool") + "', 'signal', 'StopEvent'])\n");
  chmod(Game("KorvaneM.exe").c_str(), 0755);
  auto start = std::chrono::steady_clock::now();
  RunResult r = RunCli({"--launch"});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err << Trace();
  std::string client = ReadFileBytes(Game("client.txt"));
  EXPECT_NE(client.find("good"), std::string::npos) << client;
  EXPECT_NE(client.find(" " + fs::canonical(m_game).string() + " "), std::string::npos) << client;
  EXPECT_NE(r.out.find("Loading"), std::string::npos) << r.out;
  // Without the signal the splash would wait 24 seconds.
  EXPECT_LT(took, std::chrono::seconds(20));
}

TEST_F(UpdaterE2E, LaunchOfAMissingClientFails) {
  WriteConfig("Ver=1.0023\nDownIp0=" + Server() + "\n");
  PublishManifest("[1.0023]\r\n");
  RunResult r = RunCli({"--launch"});
  EXPECT_EQ(r.exitCode, 8) << r.out << r.err;
  EXPECT_NE(r.err.find("建议重新安装客户端"), std::string::npos) << r.err;
}

TEST_F(UpdaterE2E, SecondUpdaterWaitsAndGivesUp) {
  // The first updater hangs on a mirror that never answers.
  WriteFileBytes(tmp / "data.bin", "x");
  dltest::FaultServer silent(tmp / "data.bin", tmp / "fault.log");
  ASSERT_TRUE(silent.ok());
  WriteConfig("Ver=1.0023\nDownIp0=127.0.0.1:" + std::to_string(silent.port()) + "/silent\n");
  dltest::ChildProcess first;
  ASSERT_TRUE(first.Start({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", m_game, "timeout",
                           "-s", "KILL", "120", BinPath("quillon-cli")}));
  ASSERT_TRUE(WaitFor([&] { return !silent.Requests().empty(); }));
  auto start = std::chrono::steady_clock::now();
  RunResult second = RunCli();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(second.exitCode, 5) << second.out << second.err;
  EXPECT_NE(second.err.find(kAlreadyRunningText), std::string::npos) << second.err;
  EXPECT_GE(took, std::chrono::seconds(6));  // 8 attempts, 1 second apart
  // The first one is unaffected, and ends on Ctrl-C as an interrupted run.
  EXPECT_TRUE(first.Running());
  first.Signal(SIGINT);
  EXPECT_EQ(first.Wait(10000), 130);
}

TEST_F(UpdaterE2E, KilledDuringDownloadResumesToTheSameResult) {
  WriteConfig("Ver=1.0023\nDownIp0=" + Server() + "\n");
  std::string big = dltest::RandomBytes(6 << 20, 7);
  PublishZip("big.zip", {{"big.bin", big}});
  // "slow/" is the same folder, served at 1 MiB/s per connection.
  PublishManifest("[1.0024]\r\n1-slow/big.zip\r\n");
  const std::string partial = Game("patch/big.zip.~jqz~");
  {
    dltest::ChildProcess run;
    ASSERT_TRUE(run.Start({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", m_game, BinPath("quillon-cli")}));
    // Kill it once the saved download info shows a good part fetched.
    bool progressed = WaitFor(
        [&] {
          int count = 0;
          std::vector<DownloadTask> tasks;
          if (!ReadTaskCount(partial, &count) || count <= 0 ||
              !ReadTaskRecords(partial, count, &tasks)) {
            return false;
          }
          long long done = 0;
          for (const DownloadTask& t : tasks) done += t.nDone;
          return done > (1 << 20);
        },
        std::chrono::seconds(30));
    run.Signal(SIGKILL);
    run.Wait(5000);
    ASSERT_TRUE(progressed) << "no saved progress in " << partial;
  }
  EXPECT_FALSE(fs::exists(Game("big.bin")));
  EXPECT_EQ(Ver(), "1.0023\n");
  m_nginx->ClearAccessLog();

  RunResult r = RunCli();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err << Trace();
  EXPECT_TRUE(dltest::SameFiles(Game("big.bin"), tmp / "stage-0/big.bin"));
  EXPECT_EQ(Ver(), "1.0024\n");
  // The second run asked only for what was not saved: its data requests ("bytes=A-B") start
  // past 0. The probe's open "bytes=0-", cut after the header, fetches no data.
  auto dataRequests = [&] {
    std::vector<std::pair<long long, std::string>> starts;
    for (const std::string& line : m_nginx->AccessLog()) {
      size_t at = line.find("\"bytes=");
      if (line.rfind("/slow/big.zip ", 0) != 0 || at == std::string::npos) continue;
      long long first = -1, last = -1;
      if (sscanf(line.c_str() + at, "\"bytes=%lld-%lld\"", &first, &last) != 2) continue;
      starts.push_back({first, line});
    }
    return starts;
  };
  WaitFor([&] { return !dataRequests().empty(); });
  bool resumed = false;
  for (const auto& [first, line] : dataRequests()) {
    EXPECT_GT(first, 0) << line;
    resumed = true;
  }
  EXPECT_TRUE(resumed);
}

// An update killed in the middle of its installation (SIGKILL on entering a system call only
// the installation makes: the backup of an executable, the flush before the archive goes) and
// started again ends with the game folder an undisturbed update leaves and the new version.
TEST_F(UpdaterE2E, KilledDuringInstallationEndsAsAnUndisturbedUpdate) {
  if (!testsupport::HaveProgram("strace")) {
    GTEST_SKIP() << "strace is not installed (scripts/setup-deps)";
  }
  const std::string installedPack = tmp / "installed.dat";
  const std::string patchPack = tmp / "patch.dat";
  for (const auto& [pack, entries] :
       std::map<std::string, std::map<std::string, std::string>>{
           {installedPack, {{"1", "first"}, {"2", "second"}}},
           {patchPack, {{"2", "second v24, longer than before"}, {"7", "seventh"}}}}) {
    const std::string dir = pack + ".d";
    fs::create_directories(dir);
    for (const auto& [id, bytes] : entries) WriteFileBytes(dir + "/" + id, bytes);
    ASSERT_EQ(RunProgram({BinPath("quillon-tool"), "pack", "create", pack, dir}).exitCode, 0);
  }
  PublishZip("p1.zip", {{"game.exe", "new game"},
                        {"res/items.dat", ReadFileBytes(patchPack)},
                        {"data/one.txt", "one v24"}});
  PublishManifest("[1.0024]\r\n1-p1.zip\r\n");
  auto prepare = [&](const std::string& game) {
    fs::remove_all(game);
    fs::create_directories(game + "/cvf/conf");
    fs::create_directories(game + "/res");
    fs::copy_file(Game("cvf/conf/4258808854.conf"), game + "/cvf/conf/4258808854.conf");
    WriteFileBytes(game + "/game.exe", "old game");
    WriteFileBytes(game + "/game.exe_bak", "older game");
    fs::copy_file(installedPack, game + "/res/items.dat");
  };
  auto run = [&](const std::string& game, std::vector<std::string> prefix) {
    std::vector<std::string> argv = {"timeout", "-s", "KILL", "120"};
    argv.insert(argv.end(), prefix.begin(), prefix.end());
    argv.insert(argv.end(), {BinPath("quillon-cli"), "--trace", tmp / "trace.log"});
    return RunProgram(argv, game);
  };
  WriteConfig("Ver=1.0023\nDownIp0=" + Server() + "\n");
  const std::string reference = tmp / "reference";
  prepare(reference);
  RunResult undisturbed = run(reference, {});
  ASSERT_EQ(undisturbed.exitCode, 0) << undisturbed.out << undisturbed.err << Trace();
  const auto expected = testsupport::FolderSnapshot(reference);
  ASSERT_EQ(expected.at("game.exe_bak").substr(4), "old game");

  for (const char* call : {"link", "syncfs"}) {
    SCOPED_TRACE(std::string("killed on entering ") + call);
    const std::string game = tmp / "killed";
    prepare(game);
    RunResult killed =
        run(game, testsupport::UnderStrace(
                      {"-f", "-qq", "-o", "/dev/null", "-e", std::string("trace=") + call, "-e",
                       std::string("inject=") + call + ":signal=KILL:when=1"},
                      {}));
    EXPECT_NE(killed.exitCode, 0) << killed.out << killed.err;
    RunResult again = run(game, {});
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err << Trace();
    EXPECT_EQ(testsupport::FolderSnapshot(game), expected);
    EXPECT_EQ(RunProgram({BinPath("quillon-tool"), "config", "get",
                          game + "/cvf/conf/4258808854.conf", "Ver"})
                  .out,
              "1.0024\n");
  }
}

// Ctrl-C while the last archive of a version is installed: the installation finishes, its
// version is recorded and its archive is gone, and the run ends as interrupted. Ending at once
// would drop the installation's result, and the next run would fetch the whole version again.
TEST_F(UpdaterE2E, InterruptDuringInstallationRecordsItsVersion) {
  if (!testsupport::HaveProgram("strace")) {
    GTEST_SKIP() << "strace is not installed (scripts/setup-deps)";
  }
  PublishZip("p1.zip", {{"data/one.txt", "one v24"}, {"readme.txt", "readme v24"}});
  PublishManifest("[1.0023]\r\n[1.0024]\r\n1-p1.zip\r\n");
  WriteConfig("Ver=1.0023\nDownIp0=" + Server() + "\n");
  // Only installation flushes the file system: each flush waits 3 s, so the installation is
  // still at work when the interrupt comes, however slowly the test reacts.
  std::vector<std::string> argv = {"sh", "-c", "cd \"$0\" && exec \"$@\"", m_game};
  for (const std::string& a : testsupport::UnderStrace(
           {"-f", "-qq", "-o", "/dev/null", "-e", "trace=syncfs", "-e",
            "inject=syncfs:delay_enter=3000000:when=1+"},
           {BinPath("quillon-cli"), "--trace", tmp / "trace.log"})) {
    argv.push_back(a);
  }
  dltest::ChildProcess cli;
  ASSERT_TRUE(cli.Start(argv, tmp / "cli.out"));
  ASSERT_TRUE(WaitFor([&] { return Trace().find("-> Installing") != std::string::npos; },
                      std::chrono::seconds(60)))
      << Trace();
  const pid_t updater = testsupport::ChildOf(cli.pid());
  ASSERT_GT(updater, 0);
  ASSERT_EQ(kill(updater, SIGINT), 0);
  EXPECT_EQ(cli.Wait(60000), 130) << Trace();
  EXPECT_EQ(ReadFileBytes(Game("data/one.txt")), "one v24");
  EXPECT_EQ(ReadFileBytes(Game("readme.txt")), "readme v24");
  EXPECT_FALSE(fs::exists(Game("patch/p1.zip")));
  EXPECT_EQ(Ver(), "1.0024\n") << Trace();
}

// The help names each option's value once ("--limit-rate RATE"), not with the value check's
// own name after it ("RATE:RATE").
TEST(UpdaterHelp, OptionValuesAreNamedOnce) {
  const std::vector<std::vector<std::string>> helps = {{BinPath("quillon-cli"), "--help"},
                                                       {BinPath("quillon-tool"), "fetch", "--help"}};
  for (const auto& argv : helps) {
    SCOPED_TRACE(argv[1]);
    RunResult r = RunProgram(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("--limit-rate RATE "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(":RATE"), std::string::npos) << r.out;
  }
}

}  // namespace
