// quillon-tool config and md5, run as the operator runs them.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "data/config_store.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::BinPath;
using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::WriteFileBytes;

// Runs the built quillon-tool with arguments, and Conf names the encoded configuration file inside
// this test's own TempDir.
class ConfigToolTest : public testsupport::TempDirTest {
 protected:
  RunResult Tool(std::vector<std::string> args, const std::string& stdinText = "") {
    args.insert(args.begin(), BinPath("quillon-tool"));
    return RunProgram(args, "", stdinText);
  }
  std::string Conf() const { return tmp / "4258808854.conf"; }
};

// UTF-8 text with Chinese keys, CR LF line ends and a last line without its line feed.
const std::string kUtf8Text =
    "Ver=1.0023\r\nDownIp0=127.0.0.1:8080\r\n图片0=http://127.0.0.1/pic?a=1\r\n论坛Web=http://f/";

TEST_F(ConfigToolTest, EncodeThenDecodeGivesTheSameTextByteForByte) {
  WriteFileBytes(tmp / "plain.txt", kUtf8Text);
  RunResult enc = Tool({"config", "encode", tmp / "plain.txt", Conf()});
  ASSERT_EQ(enc.exitCode, 0) << enc.err;

  // The file holds the scrambled GBK text, one byte per byte of text.
  std::string gbkText;
  ASSERT_TRUE(ReadConfigFile(Conf(), &gbkText));
  // The file differs from the decoded text yet has the same length, so encoding changes bytes
  // without adding or removing any.
  EXPECT_NE(ReadFileBytes(Conf()), gbkText);
  EXPECT_NE(gbkText.find("\xCD\xBC\xC6\xAC" "0=http://127.0.0.1/pic?a=1"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(Conf()).size(), gbkText.size());

  RunResult dec = Tool({"config", "decode", Conf()});
  ASSERT_EQ(dec.exitCode, 0) << dec.err;
  EXPECT_EQ(dec.out, kUtf8Text);

  // With --raw, decode skips the conversion and prints exactly the text ReadConfigFile returned.
  RunResult raw = Tool({"config", "decode", "--raw", Conf()});
  ASSERT_EQ(raw.exitCode, 0);
  EXPECT_EQ(raw.out, gbkText);
}

TEST_F(ConfigToolTest, RawEncodeKeepsGbkBytesAndReadsStandardInput) {
  const std::string gbk = "\xCD\xBC\xC6\xAC" "1=x\n";
  // "-" as the input path reads standard input, which RunProgram fills with gbk.
  RunResult enc = Tool({"config", "encode", "--raw", "-", Conf()}, gbk);
  ASSERT_EQ(enc.exitCode, 0) << enc.err;
  std::string text;
  ASSERT_TRUE(ReadConfigFile(Conf(), &text));
  EXPECT_EQ(text, gbk);
  // get takes the key in UTF-8 and still finds the line written as raw GBK, so the key is
  // converted before matching.
  RunResult get = Tool({"config", "get", Conf(), "图片1"});
  EXPECT_EQ(get.exitCode, 0) << get.err;
  EXPECT_EQ(get.out, "x\n");
}

TEST_F(ConfigToolTest, GetMatchesAsTheUpdaterDoes) {
  WriteFileBytes(tmp / "plain.txt", kUtf8Text);
  ASSERT_EQ(Tool({"config", "encode", tmp / "plain.txt", Conf()}).exitCode, 0);
  const struct {
    const char* key;
    int exitCode;
    const char* out;
  } cases[] = {
      {"图片0", 0, "http://127.0.0.1/pic?a=1\n"},
      {"论坛Web", 0, "http://f/\n"},
      {"Ver", 0, "1.0023\n"},
      {"DownIp0", 0, "127.0.0.1:8080\n"},
      {"DownIp1", 1, ""},
      {"图片1", 1, ""},
  };
  // Keys not in the file (DownIp1, 图片1) give exit 1 and print nothing; found values are printed
  // with a trailing line feed.
  for (const auto& c : cases) {
    RunResult r = Tool({"config", "get", Conf(), c.key});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.key << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.key;
  }
}

TEST_F(ConfigToolTest, SetRewritesOneLine) {
  WriteFileBytes(tmp / "plain.txt", kUtf8Text);
  ASSERT_EQ(Tool({"config", "encode", tmp / "plain.txt", Conf()}).exitCode, 0);
  // Replacing a value also drops that line's CR, as the expected text shows: "Ver=1.0023\r\n"
  // becomes "Ver=1.0024\n".
  RunResult set = Tool({"config", "set", Conf(), "Ver", "1.0024"});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  // A key not yet present is appended after the last line.
  RunResult add = Tool({"config", "set", Conf(), "客服Web", "http://kf/"});
  ASSERT_EQ(add.exitCode, 0) << add.err;
  RunResult dec = Tool({"config", "decode", Conf()});
  // The last line had no line feed: it gets one, and keeps its value.
  EXPECT_EQ(dec.out,
            "Ver=1.0024\nDownIp0=127.0.0.1:8080\r\n图片0=http://127.0.0.1/pic?a=1\r\n"
            "论坛Web=http://f/\n客服Web=http://kf/\n");
  EXPECT_EQ(Tool({"config", "get", Conf(), "客服Web"}).out, "http://kf/\n");
  EXPECT_EQ(Tool({"config", "get", Conf(), "论坛Web"}).out, "http://f/\n");
  // A value that would answer for another key is refused; the file stays as it is.
  const std::string before = ReadFileBytes(Conf());
  // Each value holds another key followed by "=", text the updater would read as that key; set
  // must refuse it with exit 2 and leave the file byte-for-byte unchanged.
  for (const char* value : {"http://news/?DownIp1=HOST", "http://n/?UpdateKey=x"}) {
    RunResult hostile = Tool({"config", "set", Conf(), "MainWeb", value});
    EXPECT_EQ(hostile.exitCode, 2) << value;
    EXPECT_NE(hostile.err.find("the updater would read"), std::string::npos) << hostile.err;
  }
  EXPECT_EQ(ReadFileBytes(Conf()), before);
}

TEST_F(ConfigToolTest, FailuresAndUsageErrors) {
  WriteFileBytes(tmp / "bad-utf8.txt", "Ver=\xff\xfe\n");
  WriteFileBytes(tmp / "empty.conf", "");
  const std::string missing = tmp / "missing.conf";
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* errorPart;
  } cases[] = {
      {{"config", "decode", missing}, 1, "cannot read"},
      {{"config", "get", missing, "Ver"}, 1, "cannot read"},
      {{"config", "set", missing, "Ver", "1.0"}, 1, "cannot read"},
      {{"config", "set", tmp / "empty.conf", "Ver", "1.0"}, 1, "empty"},
      {{"config", "encode", tmp / "bad-utf8.txt", tmp / "out.conf"}, 1, "UTF-8"},
      {{"config", "encode", tmp / "bad-utf8.txt", tmp / "no/such/dir/out.conf", "--raw"}, 1,
       "cannot write"},
      {{"config", "encode", missing, tmp / "out.conf"}, 1, "cannot read"},
      {{"config", "get", tmp / "empty.conf"}, 2, ""},
      {{"config", "frobnicate"}, 2, ""},
      {{"config"}, 2, ""},
      {{}, 2, ""},
      {{"md5"}, 2, ""},
      {{"config", "get", tmp / "empty.conf", "\xff"}, 2, "UTF-8"},
  };
  for (const auto& c : cases) {
    RunResult r = Tool(c.args);
    std::string line;
    // The command line is rebuilt only for failure messages; Tool adds the program path itself.
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(r.exitCode, c.exitCode) << line << "\n" << r.err;
    // An empty errorPart matches any text, so the usage cases check only the exit code.
    EXPECT_NE(r.err.find(c.errorPart), std::string::npos) << line << "\n" << r.err;
  }
  // No failing command may create its target: the missing configuration stays missing and encode
  // leaves no out.conf behind.
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_FALSE(std::filesystem::exists(tmp / "out.conf"));
  // set on an empty file must not write to it.
  EXPECT_EQ(ReadFileBytes(tmp / "empty.conf"), "");
}

// What the updater says when it has no configuration it can use (UTF-8, as the terminal shows it).
const char kConfigFailedText[] = "读取配置失败,请在官方网站重新下载客户端 或 修复工具";

// A configuration path that holds no usable file: the updater gives its configuration message
// and the tool a read error, at once; neither reads a huge file into memory nor waits on a FIFO.
TEST_F(ConfigToolTest, OddConfigurationPathsAreReportedNotFatal) {
  const std::string game = tmp / "game";
  // conf is game plus the relative kConfigPath, the file the cli reads when run with game as its
  // working folder.
  const std::string conf = game + "/" + kConfigPath;
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }},
      {"a sparse 50 GB file",
       [](const std::string& p) {
         WriteFileBytes(p, "");
         // truncate extends the file to 50 × 2^30 = 53,687,091,200 bytes without writing data; the
         // LL keeps the shift out of int range.
         ASSERT_EQ(truncate(p.c_str(), 50LL << 30), 0);
       }},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
      {"missing", [](const std::string&) {}},
      {"empty", [](const std::string& p) { WriteFileBytes(p, ""); }},
  };
  // The runtime folder goes inside the temporary folder; it reaches each child through environ and
  // is unset after the loop so later tests do not inherit it.
  setenv("QUILLON_RUNTIME_DIR", (tmp / "rt").c_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty game folder holding only the configuration's parent folders.
    std::filesystem::remove_all(game);
    std::filesystem::create_directories(std::filesystem::path(conf).parent_path());
    c.make(conf);
    // timeout -s KILL 30 bounds every run, so a program blocked on the FIFO or reading the sparse
    // file fails the test instead of hanging it.
    RunResult cli = RunProgram({"timeout", "-s", "KILL", "30", BinPath("quillon-cli")}, game);
    // Exit 3 with the configuration message is the updater's answer for every case, the empty file
    // included.
    EXPECT_EQ(cli.exitCode, 3) << cli.out << cli.err;
    EXPECT_NE(cli.err.find(kConfigFailedText), std::string::npos) << cli.err;
    // An empty file is readable: it holds no value.
    const bool empty = std::string(c.name) == "empty";
    RunResult get = RunProgram(
        {"timeout", "-s", "KILL", "30", BinPath("quillon-tool"), "config", "get", conf, "Ver"});
    // A run killed by timeout leaves exitCode at -1, so exit 1 also shows the tool ended on its
    // own.
    EXPECT_EQ(get.exitCode, 1) << get.err;
    EXPECT_NE(get.err.find(empty ? "no value" : "cannot read"), std::string::npos) << get.err;
    RunResult set = RunProgram({"timeout", "-s", "KILL", "30", BinPath("quillon-tool"), "config",
                                "set", conf, "Ver", "1.0024"});
    EXPECT_EQ(set.exitCode, 1) << set.err;
    // set refuses an empty file with its own message rather than a read error.
    EXPECT_NE(set.err.find(empty ? "empty" : "cannot read"), std::string::npos) << set.err;
  }
  unsetenv("QUILLON_RUNTIME_DIR");
}

TEST_F(ConfigToolTest, HelpExitsZero) {
  RunResult r = Tool({"--help"});
  EXPECT_EQ(r.exitCode, 0);
  // Help goes to standard output and exits 0, unlike the usage errors above, which exit 2.
  EXPECT_NE(r.out.find("config"), std::string::npos);
}

TEST_F(ConfigToolTest, Md5) {
  RunResult r = Tool({"md5", "abc"});
  EXPECT_EQ(r.exitCode, 0);
  // Digests are printed in lowercase hex with a line feed; an empty argument is hashed, while md5
  // with no argument is a usage error.
  EXPECT_EQ(r.out, "900150983cd24fb0d6963f7d28e17f72\n");
  EXPECT_EQ(Tool({"md5", ""}).out, "d41d8cd98f00b204e9800998ecf8427e\n");
}

}  // namespace
