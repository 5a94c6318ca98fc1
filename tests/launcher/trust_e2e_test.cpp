// Signed manifests and verified patches end to end: quillon-cli with a key configured, nginx and
// the fault-injecting server as mirrors, and the attacks a mirror or the network can make: a
// changed manifest, a changed patch, a replayed manifest, a mix of two releases, a mirror that
// reports or sends more than listed. And a patch republished under the same name, size and
// time, which a resume would join to the old one.
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "data/manifest_trust.h"
#include "download/download_info.h"
#include "tests/download/test_servers.h"
#include "tests/launcher/updater_e2e_fixture.h"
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
const char kManifestRefusedText[] = "更新信息校验失败,请登陆官方网站下载更新补丁...";
const char kPatchRefusedText[] = "补丁文件校验失败,请登陆官方网站下载更新补丁...";
const char kTimeoutText[] = "网络连接超时,请登陆官方网站下载更新补丁...";

class TrustE2E : public e2etest::GameFolderE2E {
 protected:
  void SetUp() override {
    e2etest::GameFolderE2E::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(GenerateKeyPair(&m_pub, &m_sec));
  }

  std::string PublicKey() const { return PublicKeyText(m_pub); }

  std::string ConfigValue(const std::string& key) {
    std::string v = RunProgram({BinPath("quillon-tool"), "config", "get",
                                Game("cvf/conf/4258808854.conf"), key})
                        .out;
    return v.empty() ? v : v.substr(0, v.size() - 1);
  }
  // A zip of one member made by Python's zipfile, stored (not deflated): two archives of
  // members of one length then have one length too.
  std::string MakeZip(const std::string& member, const std::string& bytes) {
    const std::string stage = tmp / ("stage-" + std::to_string(m_stages++));
    const std::string zip = stage + ".zip";
    fs::create_directories(fs::path(stage + "/" + member).parent_path());
    WriteFileBytes(stage + "/" + member, bytes);
    RunResult r = RunProgram({"/usr/bin/python3", "-c",
                              "import sys, zipfile\n"
                              "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED)\n"
                              "z.write(sys.argv[2] + '/' + sys.argv[3], sys.argv[3])\n"
                              "z.close()\n",
                              zip, stage, member});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return ReadFileBytes(zip);
  }
  void Publish(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(Www(path)).parent_path());
    WriteFileBytes(Www(path), bytes);
  }
  // The manifest as publish --sign writes it: body, digest lines of the archives as listed,
  // sequence, expiry, signature.
  std::string Signed(const std::string& body, const std::map<std::string, std::string>& archives,
                     uint64_t sequence = 10) {
    std::string text = "DispInfo>Quillon test server\r\n" + body;
    for (const auto& [name, bytes] : archives) {
      text += DigestLine(name, PatchDigest{static_cast<int64_t>(bytes.size()), Sha256Of(bytes)});
    }
    text += SequenceLine(sequence) + ExpiresLine(time(nullptr) + 3600);
    return text + SignatureLine(text, m_sec);
  }
  RunResult RunCli() {
    return RunProgram(
        {"timeout", "-s", "KILL", "120", BinPath("quillon-cli"), "--trace", tmp / "trace.log"},
        m_game);
  }
  std::string Trace() { return ReadFileBytes(tmp / "trace.log"); }
  // Fetches of path that nginx saw (each opens with "bytes=0-").
  size_t Fetches(const std::string& path) {
    size_t n = 0;
    for (const std::string& line : m_nginx->AccessLog()) {
      n += line.rfind(path + " ", 0) == 0 && line.find(" \"bytes=0-\" ") != std::string::npos;
    }
    return n;
  }

  ::PublicKey m_pub{};
  SecretKey m_sec{};
  int m_stages = 0;
};

// Each attack against a game folder that has the operator's key, and what the player gets.
TEST_F(TrustE2E, AttacksOnASignedSetup) {
  const std::string a = MakeZip("data/a.txt", "a v24");
  const std::string b = MakeZip("data/b.txt", "b v25");
  // Of the same size as b, so only its digest tells it apart.
  const std::string bOther = MakeZip("data/b.txt", "b v99");
  const std::string evil = MakeZip("Kesta.exe", "an updater nobody signed");
  WriteFileBytes(tmp / "a.zip", a);
  struct Case {
    const char* what;
    bool key;
    std::function<void()> setup;  // serves update.txt and the archives
    int exitCode;
    const char* error;  // "" for a clean run
    std::string ver;    // recorded afterwards
    bool aInstalled;
  };
  const std::string release = "[1.0024]\r\n1-a.zip\r\n";
  auto good = [&] {
    Publish("update.txt", Signed(release, {{"a.zip", a}}));
    Publish("a.zip", a);
  };
  std::unique_ptr<dltest::FaultServer> fault;
  auto faulty = [&](const std::string& mode, std::vector<std::string> args) {
    fault = std::make_unique<dltest::FaultServer>(tmp / "a.zip", tmp / "fault.log", args);
    ASSERT_TRUE(fault->ok());
    const std::string mirror = "127.0.0.1:" + std::to_string(fault->port());
    Publish("update.txt", Signed("DownIp>" + mirror + "\r\n[1.0024]\r\n1-" + mode + "/a.zip\r\n",
                                 {{mode + "/a.zip", a}}));
  };
  const Case cases[] = {
      {"no attack", true, good, 0, "", "1.0024", true},
      {"a changed manifest", true,
       [&] {
         std::string text = Signed(release, {{"a.zip", a}});
         text.replace(text.find("1-a.zip"), 1, "8");
         Publish("update.txt", text);
         Publish("a.zip", a);
       },
       3, kManifestRefusedText, "1.0023", false},
      {"an unsigned manifest", true,
       [&] {
         std::string text = Signed(release, {{"a.zip", a}});
         Publish("update.txt", text.substr(0, text.rfind("Signature>")));
         Publish("a.zip", a);
       },
       3, kManifestRefusedText, "1.0023", false},
      {"a replayed older manifest", true,
       [&] {
         good();
         RunResult r = RunProgram({BinPath("quillon-tool"), "config", "set",
                                   Game("cvf/conf/4258808854.conf"), "UpdateSequence", "11"});
         ASSERT_EQ(r.exitCode, 0) << r.err;
       },
       3, kManifestRefusedText, "1.0023", false},
      {"a changed patch", true,
       [&] {
         Publish("update.txt", Signed(release, {{"a.zip", a}}));
         Publish("a.zip", evil);
       },
       3, kPatchRefusedText, "1.0023", false},
      {"a mix of two releases' patches", true,
       [&] {
         Publish("update.txt",
                 Signed(release + "[1.0025]\r\n1-b.zip\r\n", {{"a.zip", a}, {"b.zip", b}}));
         Publish("a.zip", a);
         Publish("b.zip", bOther);
       },
       3, kPatchRefusedText, "1.0024", true},
      {"a mirror that reports a larger size", true,
       [&] {
         faulty("huge", {"--claim", std::to_string(a.size() + 4096)});
       },
       3, kPatchRefusedText, "1.0023", false},
      {"a mirror that sends data past the listed length", true, [&] { faulty("endless", {}); }, 0,
       "", "1.0024", true},
      // Its size answer has no length: no usable size, so nothing is downloaded from it.
      {"a mirror that sends endless data without a length", true, [&] { faulty("openended", {}); },
       3, kTimeoutText, "1.0023", false},
      {"no key: a changed patch is still caught by its digest", false,
       [&] {
         Publish("update.txt", Signed(release, {{"a.zip", a}}));
         Publish("a.zip", evil);
       },
       3, kPatchRefusedText, "1.0023", false},
      {"no key: a manifest without trust lines works as before", false,
       [&] {
         Publish("update.txt", "DispInfo>Quillon test server\r\n" + release);
         Publish("a.zip", a);
       },
       0, "", "1.0024", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(m_game);
    fs::create_directories(m_game + "/cvf/conf");
    fs::remove_all(m_nginx->www());
    fs::create_directories(m_nginx->www());
    fault.reset();
    WriteConfig("Ver=1.0023\nDownIp0=" + Server() + "\n" +
                (c.key ? "UpdateKey=" + PublicKey() + "\n" : std::string()));
    c.setup();
    RunResult r = RunCli();
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err << Trace();
    if (*c.error != '\0') {
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
    EXPECT_EQ(ConfigValue("Ver"), c.ver);
    EXPECT_EQ(fs::exists(Game("data/a.txt")), c.aInstalled);
    if (c.aInstalled) {
      EXPECT_EQ(ReadFileBytes(Game("data/a.txt")), "a v24");
    }
    // Nothing unverified is ever installed or started.
    EXPECT_FALSE(fs::exists(Game("KestaOL.exe")));
    EXPECT_FALSE(fs::exists(Game("data/b.txt")));
    printf("[ attack ] %s: exit %d, %s\n", c.what, r.exitCode,
           r.err.empty() ? "no message" : r.err.substr(0, r.err.find('\n')).c_str());
  }
}

// A partial download of release A's archive; the mirror then republishes the archive with the
// same size and time stamp, so nginx gives it the same ETag and the engine resumes the old
// partial file with the new bytes. The joined file fails its digest, is deleted with its resume
// data, and the next attempt fetches the new archive from its first byte.
TEST_F(TrustE2E, RepublishedPatchIsFetchedAgainFromTheStart) {
  const std::string a = MakeZip("big.bin", dltest::RandomBytes(6 << 20, 1));
  const std::string newBytes = dltest::RandomBytes(6 << 20, 2);
  const std::string b = MakeZip("big.bin", newBytes);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_NE(a, b);
  WriteConfig("Ver=1.0023\nDownIp0=" + Server() + "\nUpdateKey=" + PublicKey() + "\n");
  // "slow/" is the same folder at 1 MiB/s per connection: time to interrupt the download.
  Publish("big.zip", a);
  Publish("update.txt", Signed("[1.0024]\r\n1-slow/big.zip\r\n", {{"slow/big.zip", a}}, 10));
  const std::string partial = Game("patch/big.zip.~jqz~");
  {
    dltest::ChildProcess run;
    ASSERT_TRUE(
        run.Start({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", m_game, BinPath("quillon-cli")}));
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
  // Republished: other bytes, same size, same time stamp (touch -r), so the same ETag.
  const auto stamp = fs::last_write_time(Www("big.zip"));
  Publish("big.zip", b);
  fs::last_write_time(Www("big.zip"), stamp);
  Publish("update.txt", Signed("[1.0024]\r\n1-slow/big.zip\r\n", {{"slow/big.zip", b}}, 11));
  m_nginx->ClearAccessLog();

  RunResult r = RunCli();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err << Trace();
  EXPECT_TRUE(ReadFileBytes(Game("big.bin")) == newBytes);
  EXPECT_EQ(ConfigValue("Ver"), "1.0024");
  const std::string trace = Trace();
  // The first attempt resumed and its joined file was refused; the second fetched the archive
  // from byte 0.
  EXPECT_NE(trace.find("deleted"), std::string::npos) << trace;
  bool fromZero = false, pastZero = false;
  for (const std::string& line : m_nginx->AccessLog()) {
    long long first = -1, last = -1;
    size_t at = line.find("\"bytes=");
    if (line.rfind("/slow/big.zip ", 0) == 0 && at != std::string::npos &&
        sscanf(line.c_str() + at, "\"bytes=%lld-%lld\"", &first, &last) == 2) {
      (first == 0 ? fromZero : pastZero) = true;
    }
  }
  EXPECT_TRUE(pastZero);  // the resume that joined the two archives
  EXPECT_TRUE(fromZero);  // the fetch from the start after the refusal
  EXPECT_FALSE(fs::exists(partial));
}

}  // namespace
