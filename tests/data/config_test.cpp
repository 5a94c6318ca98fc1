#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "data/config_scrambler.h"
#include "data/config_store.h"
#include "tests/support/test_support.h"
#include "tests/support/write_faults.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::TempDirTest;
using testsupport::WriteFileBytes;

std::string Scrambled(std::string text) {
  CConfigScrambler s;
  s.Apply(reinterpret_cast<uint8_t*>(text.data()), text.size(), true);
  return text;
}

// The scrambled form is a file format: these bytes come from an independent implementation
// of the two documented recurrences and must never change.
TEST(ConfigScrambler, KnownFileBytes) {
  const std::string plain = "Ver=1.0023\nDownIp0=127.0.0.1\n";
  const std::string expected =
      "\x0D\xE1\xBF\x5B\xF6\xBE\xF9\x22\x51\x5F\x9F\xCA\x20\x8F\x7F\x73\x1B\xE4\x60\x07\xE5"
      "\xD7\x77\xD2\x5D\x8C\x0B\x6F\x55";
  EXPECT_EQ(Scrambled(plain), expected);
  EXPECT_EQ(Scrambled(expected), plain);
}

TEST(ConfigScrambler, KeyStreamRepeatsEvery65536BytesAndContinuesAcrossCalls) {
  std::string zeros(3 * 65536, '\0');
  std::string stream = Scrambled(zeros);
  EXPECT_EQ(stream.substr(0, 65536), stream.substr(65536, 65536));
  // Table B moves on every 256 bytes, so the stream is not 256-periodic.
  EXPECT_NE(stream.substr(0, 256), stream.substr(256, 256));

  // Two calls with keepPosition continue the stream; without it they start over.
  std::string a(300, '\0'), b(300, '\0');
  CConfigScrambler s;
  s.Apply(reinterpret_cast<uint8_t*>(a.data()), a.size(), true);
  s.Apply(reinterpret_cast<uint8_t*>(b.data()), b.size(), true);
  EXPECT_EQ(a + b, stream.substr(0, 600));

  std::string c(300, '\0'), d(300, '\0');
  CConfigScrambler t;
  t.Apply(reinterpret_cast<uint8_t*>(c.data()), c.size(), false);
  t.Apply(reinterpret_cast<uint8_t*>(d.data()), d.size(), false);
  EXPECT_EQ(c, d);
  t.Reset();
}

TEST(ConfigLookup, MatchingRules) {
  const std::string longLine = "Ver=" + std::string(1020, '9');  // 1024 bytes
  const std::string okLine = "Ver=" + std::string(1019, '8');    // 1023 bytes
  const struct {
    std::string text;
    std::string key;
    std::string value;
  } cases[] = {
      {"XVer=7\nVer=1.0023\n", "Ver", "7"},  // substring anywhere in the line
      {"Ver=1.0023\r\nDownIp0=a\r\n", "Ver", "1.0023"},
      {"Ver=1.0023\r\nDownIp0=a\r\n", "DownIp0", "a"},
      {"DownIp10=x\n", "DownIp1", ""},
      {"Web=http://h/p?a=1&b=2\n", "Web", "http://h/p?a=1&b=2"},
      {"Ver=  spaced  \n", "Ver", "  spaced  "},  // untrimmed
      {"Ver=\nVer=2\n", "Ver", ""},               // the first matching line wins, empty or not
      {"\n\nVer=3", "Ver", "3"},                  // empty lines skipped, last line without LF
      {"Ver=1\r2\n", "Ver", "1"},                 // cut at the first CR
      {longLine + "\nVer=2\n", "Ver", "2"},       // 1024 bytes and more never match
      {okLine + "\n", "Ver", std::string(1019, '8')},
      {"ver=1\n", "Ver", ""},  // case-sensitive
      {"Ver=1\n", "", ""},
      {"", "Ver", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConfigLookup(c.text, c.key, nullptr, nullptr), c.value)
        << "key " << c.key << " in " << c.text.substr(0, 40);
  }
}

TEST(ConfigLookup, ReportsLineStartAndLengthWithCarriageReturn) {
  size_t start = 99, length = 99;
  EXPECT_EQ(ConfigLookup("A=1\r\nVer=5\r\nB=2\n", "Ver", &start, &length), "5");
  EXPECT_EQ(start, 5u);
  EXPECT_EQ(length, 6u);  // "Ver=5\r"
  EXPECT_EQ(ConfigLookup("A=1\n", "Ver", &start, &length), "");
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(length, 0u);
}

TEST(ConfigComposeSet, PlacesTheLineWhereTheLookupFindsItAndKeepsEveryOtherLine) {
  const struct {
    std::string text;
    std::string value;
    std::string expected;
  } cases[] = {
      // Every other byte, the final line without LF included, stays as it was.
      {"A=1\nVer=1.0023\nB=2", "1.0024", "A=1\nVer=1.0024\nB=2"},
      // The replaced line loses its CR; the others keep theirs.
      {"A=1\r\nVer=1.0023\r\nB=2\r\n", "1.0024", "A=1\r\nVer=1.0024\nB=2\r\n"},
      // The key's own line with an empty value is the first match: a line appended after it
      // would never be read.
      {"Ver=\nA=1\n", "1.0024", "Ver=1.0024\nA=1\n"},
      {"A=1\n", "1.0024", "A=1\nVer=1.0024\n"},
      // A last line without LF is ended first, so the new line does not join its value.
      {"A=1", "1.0024", "A=1\nVer=1.0024\n"},
      // The first match lies in another key's line: that line stays whole, and the new line
      // goes before it, where the lookup meets it first.
      {"A=1\nPic=http://p/?Ver=1\nVer=1.0023\n", "1.0024",
       "A=1\nVer=1.0024\nPic=http://p/?Ver=1\nVer=1.0023\n"},
      {"XVer=7\n", "1.0024", "Ver=1.0024\nXVer=7\n"},
  };
  for (const auto& c : cases) {
    std::string out, line;
    ASSERT_TRUE(ConfigComposeSet(c.text, "Ver", c.value, &out, &line));
    EXPECT_EQ(out, c.expected) << c.text;
    EXPECT_EQ(line, "Ver=" + c.value + "\n");
    EXPECT_EQ(ConfigLookup(out, "Ver", nullptr, nullptr), c.value) << c.text;
  }
  std::string out;
  EXPECT_TRUE(ConfigComposeSet("A=1\n", "Ver", std::string(1018, 'x'), &out, nullptr));
  EXPECT_FALSE(ConfigComposeSet("A=1\n", "Ver", std::string(1019, 'x'), &out, nullptr));
}

// A configuration path that holds no configuration file: nothing is read, nothing waits.
TEST(ReadConfigFile, RefusesWhatIsNoSmallRegularFile) {
  TempDir tmp;
  const std::string big = tmp / "big.conf", fifo = tmp / "fifo.conf";
  WriteFileBytes(big, "");
  ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(kConfigMaxFileBytes) + 1), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const struct {
    std::string path;
    int error;
  } cases[] = {{tmp.path(), EISDIR}, {big, EFBIG}, {fifo, EINVAL}, {tmp / "none", ENOENT}};
  for (const auto& c : cases) {
    std::string text = "old";
    errno = 0;
    EXPECT_FALSE(ReadConfigFile(c.path, &text)) << c.path;
    EXPECT_EQ(errno, c.error) << c.path;
    EXPECT_EQ(text, "") << c.path;
  }
  ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(kConfigMaxFileBytes)), 0);
  std::string text;
  EXPECT_TRUE(ReadConfigFile(big, &text));
  EXPECT_EQ(text.size(), kConfigMaxFileBytes);
}

class ConfigStoreTest : public TempDirTest {
 protected:
  std::string Path() const { return tmp / "4258808854.conf"; }
  void WritePlain(const std::string& text) { WriteFileBytes(Path(), Scrambled(text)); }
  std::string ReadPlain() const { return Scrambled(ReadFileBytes(Path())); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ConfigStoreTest, LoadsSetsAndRewritesTheWholeFile) {
  WritePlain("Ver=1.0023\r\nDownIp0=127.0.0.1\r\n");
  CConfigStore store(Path());
  store.Reload();
  EXPECT_EQ(store.GetValue("Ver"), "1.0023");
  ASSERT_TRUE(store.SetValue("Ver", "1.0024"));
  EXPECT_EQ(ReadPlain(), "Ver=1.0024\nDownIp0=127.0.0.1\r\n");
  EXPECT_EQ(store.GetValue("Ver"), "1.0024");
  // The file length equals the text length: no header, no trailer.
  EXPECT_EQ(ReadFileBytes(Path()).size(), std::string("Ver=1.0024\nDownIp0=127.0.0.1\r\n").size());
}

TEST_F(ConfigStoreTest, MissingOrEmptyFileGivesEmptyStoreAndIsNeverCreated) {
  CConfigStore store(Path());
  store.Reload();
  EXPECT_TRUE(store.IsEmpty());
  EXPECT_EQ(store.GetValue("Ver"), "");
  EXPECT_FALSE(store.SetValue("Ver", "1.0"));
  EXPECT_FALSE(access(Path().c_str(), F_OK) == 0);

  WriteFileBytes(Path(), "");
  store.Reload();
  EXPECT_TRUE(store.IsEmpty());
  EXPECT_FALSE(store.SetValue("Ver", "1.0"));
  EXPECT_EQ(ReadFileBytes(Path()), "");
}

TEST_F(ConfigStoreTest, SetValueReadsTheFileAgainFirst) {
  WritePlain("Ver=1\n");
  CConfigStore store(Path());
  store.Reload();
  WritePlain("Ver=1\nDownIp0=changed\n");  // written by someone else meanwhile
  ASSERT_TRUE(store.SetValue("Ver", "2"));
  EXPECT_EQ(ReadPlain(), "Ver=2\nDownIp0=changed\n");
}

TEST_F(ConfigStoreTest, TooLongLineWritesNothing) {
  WritePlain("Ver=1\n");
  CConfigStore store(Path());
  EXPECT_FALSE(store.SetValue("Ver", std::string(2000, 'x')));
  EXPECT_EQ(ReadPlain(), "Ver=1\n");
}

// A disk that fills up in the middle of the rewrite must leave the old file whole; the
// rewrite goes to a temporary file that is renamed into place only when complete.
TEST_F(ConfigStoreTest, FailedWriteKeepsTheOldFileAndTheStore) {
  std::string text = "Ver=1.0023\n" + std::string(4000, '#') + "\nDownIp0=127.0.0.1\n";
  WritePlain(text);
  auto rewriteOnFullDisk = [this] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1024, 1024};  // writes past 1 KiB fail as on a full disk
    setrlimit(RLIMIT_FSIZE, &limit);
    CConfigStore store(Path());
    store.Reload();
    bool written = store.SetValue("Ver", "1.0024");
    bool kept = store.GetValue("Ver") == "1.0023";
    _exit(!written && kept ? 0 : 1);
  };
  EXPECT_EXIT(rewriteOnFullDisk(),
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadPlain(), text);
  // No temporary file is left beside it.
  EXPECT_EQ(Names(), std::vector<std::string>{"4258808854.conf"});
}

// A rewrite stopped at any of its write-type operations, as a killed updater stops, leaves the
// old or the new file; the next rewrite removes the temporary file the stopped one left.
TEST_F(ConfigStoreTest, InterruptedRewritesLeaveTheOldOrTheNewFileAndNoLeftovers) {
  const std::string before = "Ver=1.0023\nDownIp0=127.0.0.1\n";
  const std::string after = "Ver=1.0024\nDownIp0=127.0.0.1\n";
  int operations = 0;
  {
    WritePlain(before);
    testsupport::ScopedWriteFault count(testsupport::ScopedWriteFault::kStop, 0);
    CConfigStore store(Path());
    ASSERT_TRUE(store.SetValue("Ver", "1.0024"));
    operations = count.Seen();
  }
  ASSERT_GE(operations, 5);  // create, write, flush, rename, flush the folder
  for (int at = 1; at <= operations; ++at) {
    SCOPED_TRACE("stopped at operation " + std::to_string(at));
    WritePlain(before);
    {
      testsupport::ScopedWriteFault stop(testsupport::ScopedWriteFault::kStop, at);
      CConfigStore store(Path());
      store.SetValue("Ver", "1.0024");
      EXPECT_TRUE(stop.Hit());
    }
    const std::string text = ReadPlain();
    EXPECT_TRUE(text == before || text == after) << text;
    CConfigStore next(Path());
    ASSERT_TRUE(next.SetValue("Ver", "1.0025"));
    EXPECT_EQ(ReadPlain(), "Ver=1.0025\nDownIp0=127.0.0.1\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"4258808854.conf"});
  }
}

// Temporary files of rewrites whose process ended are removed by the next rewrite; those of a
// process that still runs, and files that only look alike, stay.
TEST_F(ConfigStoreTest, TheNextRewriteRemovesTemporaryFilesOfEndedProcesses) {
  pid_t ended = fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) _exit(0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  const std::string dead = ".~quillon-" + std::to_string(ended) + "-1";
  const std::string running = ".~quillon-" + std::to_string(getppid()) + "-7";
  const std::vector<std::string> others = {".~quillon-x-1", "notes.~quillon-1-1", ".~quillon-12",
                                           "4258808854.conf.~tmpx1"};
  // Also the names earlier versions gave these files.
  const std::string deadOld = "4258808854.conf.~tmp" + std::to_string(ended);
  const std::string runningOld = "4258808854.conf.~tmp" + std::to_string(getppid());
  WriteFileBytes(tmp / dead, "half a configuration");
  WriteFileBytes(tmp / deadOld, "half a configuration");
  WriteFileBytes(tmp / running, "being written");
  WriteFileBytes(tmp / runningOld, "being written");
  for (const std::string& name : others) WriteFileBytes(tmp / name, "not ours");
  WritePlain("Ver=1.0023\n");
  CConfigStore store(Path());
  ASSERT_TRUE(store.SetValue("Ver", "1.0024"));
  std::vector<std::string> expected = others;
  expected.push_back(running);
  expected.push_back(runningOld);
  expected.push_back("4258808854.conf");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(), expected);
}

// The installation thread sets the version while the window thread reads: every read sees
// one whole text or the other.
TEST_F(ConfigStoreTest, ConcurrentSetAndGetSeeWholeValues) {
  WritePlain("Ver=1.0000\nDownIp0=127.0.0.1\n");
  CConfigStore store(Path());
  store.Reload();
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!done) {
      std::string v = store.GetValue("Ver");
      if (v != "1.0000" && v != "1.0001" && v != "1.0002") ++bad;
      if (store.GetValue("DownIp0") != "127.0.0.1") ++bad;
    }
  });
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(store.SetValue("Ver", i % 2 ? "1.0001" : "1.0002"));
  }
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
