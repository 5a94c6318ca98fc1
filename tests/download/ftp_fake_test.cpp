// CDownloadFtp against our scripted FTP server: logins, listings, passive replies and REST
// answers that real servers do not give on demand, replies split across packets or bunched
// into one.
#include <chrono>
#include <ctime>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download/download_ftp.h"
#include "platform/trace.h"
#include "tests/download/ftp_fake_server.h"
#include "tests/download/test_servers.h"
#include "tests/support/test_support.h"

namespace {

using dltest::FtpFakeScript;
using dltest::FtpFakeServer;
using testsupport::WaitFor;

// The date in this line has a time instead of a year; the probe cases expect 7 March 12:30 of the
// current year and a size of 1048576.
const char* kListLine = "-rw-r--r--   1 ftp      ftp       1048576 Mar 07 12:30 patch.zip\r\n";

// Builds expected times in local time; tm_isdst -1 lets mktime choose daylight saving for that
// date.
time_t LocalTime(int year, int month, int day, int hour, int minute) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  return mktime(&t);
}

int CurrentYear() {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

// Matches by prefix, so Contains(commands, "REST 1") also finds REST 100000.
bool Contains(const std::vector<std::string>& commands, const std::string& prefix) {
  for (const auto& c : commands) {
    if (c.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

// Each client is pointed at /pub/patch.zip on the fake server; the shared_ptr lets an async probe
// keep it alive. User and password are empty by default.
std::shared_ptr<CDownloadFtp> Transfer(const FtpFakeServer& server, const char* user = "",
                                       const char* password = "") {
  auto ftp = std::make_shared<CDownloadFtp>();
  ftp->SetAccount(user, password);
  EXPECT_TRUE(ftp->SetURL(server.Url("/pub/patch.zip").c_str()));
  return ftp;
}

// ---- login -----------------------------------------------------------------------------

struct LoginCase {
  const char* name;
  std::vector<std::string> greeting;
  std::map<std::string, std::vector<std::string>> replies;  // overrides of the default script
  const char* user;
  const char* password;
  // Whether Probe succeeds.
  bool ok;
  std::vector<std::string> sent;  // the commands of the login, in order
};

// Each case runs a full Probe and checks only the login's commands: a failed login must send no
// TYPE, and no command line may be injected through the account.
TEST(FtpFakeTest, LoginFollowsTheRepliesItGets) {
  const std::vector<LoginCase> cases = {
      {"empty user is anonymous, password kept", {"220 hi\r\n"}, {}, "", "guest@", true,
       {"USER anonymous", "PASS guest@"}},
      {"named user", {"220 hi\r\n"}, {}, "bob", "pw", true, {"USER bob", "PASS pw"}},
      {"230 to USER needs no PASS", {"220 hi\r\n"}, {{"USER", {"230 come in\r\n"}}}, "bob", "pw",
       true, {"USER bob", "TYPE A"}},
      {"greeting split after two characters", {"22", "0 hi\r\n"}, {}, "bob", "pw", true,
       {"USER bob", "PASS pw"}},
      {"two-line greeting in one packet leaves its second line as the USER reply",
       {"220-Welcome\r\n220 Ready\r\n"}, {}, "bob", "pw", false, {"USER bob"}},
      {"two-line greeting in two packets also fails", {"220-Welcome\r\n", "220 Ready\r\n"}, {},
       "bob", "pw", false, {"USER bob"}},
      {"multi-line 230 welcome in one packet is dropped", {"220 hi\r\n"},
       {{"PASS", {"230-Welcome\r\n230-to the server\r\n230 Logged in\r\n"}}}, "bob", "pw", true,
       {"USER bob", "PASS pw", "TYPE A"}},
      {"PASS reply split across packets", {"220 hi\r\n"}, {{"PASS", {"2", "30 ok\r\n"}}}, "bob",
       "pw", true, {"USER bob", "PASS pw", "TYPE A"}},
      {"greeting other than 220", {"421 busy\r\n"}, {}, "bob", "pw", false, {}},
      {"password refused", {"220 hi\r\n"}, {{"PASS", {"530 no\r\n"}}}, "bob", "bad", false,
       {"USER bob", "PASS bad"}},
      {"a line break in the user name never reaches the server", {"220 hi\r\n"}, {},
       "bob\r\nDELE /pub/patch.zip", "pw", false, {}},
      {"a line break in the password never reaches the server", {"220 hi\r\n"}, {}, "bob",
       "pw\r\nDELE /pub/patch.zip", false, {}},
  };
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.name);
    FtpFakeScript script;
    script.greeting = c.greeting;
    // Overrides replace single verbs; the rest of the default script stays.
    for (const auto& [verb, packets] : c.replies) script.replies[verb] = packets;
    // A listing lets a successful login go on through the whole probe.
    script.listing = kListLine;
    FtpFakeServer server(script);
    ASSERT_TRUE(server.ok());
    auto ftp = Transfer(server, c.user, c.password);
    EXPECT_EQ(ftp->Probe(), c.ok);
    // The command list is complete only after the server has ended the session, that is, after the
    // client closed the control connection.
    ASSERT_TRUE(WaitFor([&] { return server.SessionsEnded() == 1; }));
    std::vector<std::string> commands = server.Commands();
    // Keeps only as many commands as the case lists, so what the probe sends after the login does
    // not count; fewer commands than listed still fail the comparison.
    commands.resize(std::min(commands.size(), c.sent.size()));
    EXPECT_EQ(commands, c.sent);
    if (!c.ok) {
      EXPECT_FALSE(Contains(server.Commands(), "TYPE"));
    }
    // The server splits lines on CR LF, so a line break that reached it inside USER or PASS would
    // show up as a DELE command of its own.
    EXPECT_FALSE(Contains(server.Commands(), "DELE"));
  }
}

// Collects trace lines through the sink, then checks that the password reached the server but
// appears in no trace line, while at least one line shows PASS ****.
TEST(FtpFakeTest, PasswordIsSentButNeverTraced) {
  std::vector<std::string> trace;
  platform::SetTraceSink([&](const std::string& line) { trace.push_back(line); });
  FtpFakeScript script;
  script.listing = kListLine;
  {
    // Server and client are destroyed at the end of this block, before the sink is reset, so every
    // trace line of the session is collected.
    FtpFakeServer server(script);
    ASSERT_TRUE(server.ok());
    auto ftp = Transfer(server, "bob", "s3cret-pw");
    EXPECT_TRUE(ftp->Probe());
    EXPECT_TRUE(Contains(server.Commands(), "PASS s3cret-pw"));
  }
  // Resetting the sink first keeps the vector from growing while it is read.
  platform::SetTraceSink(nullptr);
  bool masked = false;
  for (const auto& line : trace) {
    EXPECT_EQ(line.find("s3cret-pw"), std::string::npos) << line;
    if (line.find("PASS ****") != std::string::npos) masked = true;
  }
  EXPECT_TRUE(masked);
}

// ---- probe -----------------------------------------------------------------------------

struct ProbeCase {
  const char* name;
  std::map<std::string, std::vector<std::string>> replies;
  std::string listing;
  bool ok;
  // -1 where no size is known; the date is likewise -1 where none is.
  int size;
  bool resumable;
  time_t date;
};

// Each case probes once and checks size, date and resume support. IsResumable stays false when
// TYPE A is refused but true when PASV is refused, so the cases also fix where the REST check
// falls in the probe.
TEST(FtpFakeTest, ProbeReadsSizeDateAndResumeSupport) {
  // The date kListLine should give: a line without a year means the current year.
  const time_t march7 = LocalTime(CurrentYear(), 3, 7, 12, 30);
  const std::vector<ProbeCase> cases = {
      {"plain listing", {}, kListLine, true, 1048576, true, march7},
      {"a total line first changes nothing",
       {},
       std::string("total 2\r\n") + kListLine,
       true,
       1048576,
       true,
       march7},
      {"year instead of time",
       {},
       "-rw-r--r-- 1 ftp ftp 77 Mar 07 2007 patch.zip\r\n",
       true,
       77,
       true,
       LocalTime(2007, 3, 7, 0, 0)},
      {"REST answered 502", {{"REST", {"502 no restart\r\n"}}}, kListLine, true, 1048576, false,
       march7},
      {"the last of several lines decides, lines ended by LF alone",
       {},
       "-rw-r--r-- 1 ftp ftp 10 Jan 02 2001 a\n-rw-r--r-- 1 ftp ftp 20 Feb 03 2002 b\n",
       true,
       20,
       true,
       LocalTime(2002, 2, 3, 0, 0)},
      {"227 split across packets",
       {{"PASV", {"227 Entering Pas", "sive Mode (127,0,0,1,{p1},{p2})\r\n"}}},
       kListLine,
       true,
       1048576,
       true,
       march7},
      {"227 naming another address: the data goes to the control peer",
       {{"PASV", {"227 Entering Passive Mode (127,0,0,2,{p1},{p2})\r\n"}}},
       kListLine,
       true,
       1048576,
       true,
       march7},
      {"227 with five numbers", {{"PASV", {"227 Passive (127,0,0,{p1},{p2})\r\n"}}}, kListLine,
       false, -1, true, -1},
      {"227 with seven numbers", {{"PASV", {"227 Passive (127,0,0,1,{p1},{p2},9)\r\n"}}},
       kListLine, false, -1, true, -1},
      {"227 without parentheses", {{"PASV", {"227 Passive 127,0,0,1,{p1},{p2}\r\n"}}}, kListLine,
       false, -1, true, -1},
      {"LIST answered 125: the data connection was already open",
       {{"LIST", {"125 already open\r\n"}}},
       kListLine,
       true,
       1048576,
       true,
       march7},
      {"PASV refused", {{"PASV", {"500 no\r\n"}}}, kListLine, false, -1, true, -1},
      {"TYPE A refused", {{"TYPE", {"504 no\r\n"}}}, kListLine, false, -1, false, -1},
      {"LIST refused", {{"LIST", {"550 no such file\r\n"}}}, "", false, -1, true, -1},
      {"a size beyond 32 bits", {}, "-rw-r--r-- 1 ftp ftp 3000000000 Mar 07 2007 patch.zip\r\n",
       false, -1, true, LocalTime(2007, 3, 7, 0, 0)},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    FtpFakeScript script;
    for (const auto& [verb, packets] : c.replies) script.replies[verb] = packets;
    script.listing = c.listing;
    script.decoyAddress = "127.0.0.2";
    // The decoy's size of 999 and its 1999 date would also show up in the probe's results.
    script.decoyFile = "-rw-r--r-- 1 ftp ftp 999 Jan 01 1999 decoy\r\n";
    FtpFakeServer server(script);
    ASSERT_TRUE(server.ok());
    auto ftp = Transfer(server);
    EXPECT_EQ(ftp->Probe(), c.ok);
    EXPECT_EQ(ftp->GetFileSize(), c.size);
    EXPECT_EQ(ftp->IsResumable(), c.resumable);
    EXPECT_EQ(ftp->GetLastModified(), c.date);
    EXPECT_EQ(server.DecoyConnections(), 0);
    std::vector<std::string> commands = server.Commands();
    // REST 0 is sent exactly when a REST 1 was sent and the transfer counts as resumable, and in
    // no other case.
    EXPECT_EQ(Contains(commands, "REST 0"), c.resumable && Contains(commands, "REST 1"));
    // When a listing is asked for, it names the full path from the URL.
    if (Contains(commands, "LIST")) {
      EXPECT_TRUE(Contains(commands, "LIST /pub/patch.zip"));
    }
  }
}

// A server that sends the listing's closing reply only once the client has closed its side of
// the data connection: the probe closes it as soon as the listing has ended, so the reply
// comes, instead of both sides waiting until the idle time-out fails the probe.
TEST(FtpFakeTest, ProbeClosesTheListingConnectionBeforeTheClosingReply) {
  FtpFakeScript script;
  script.listing = kListLine;
  script.closingReplyAfterClientClose = true;
  FtpFakeServer server(script);
  ASSERT_TRUE(server.ok());
  auto ftp = Transfer(server);
  // If the probe waited for the 226 before closing the data connection, both sides would wait and
  // this 5 s idle time-out would fail it.
  ftp->SetIdleTimeout(5000);
  EXPECT_TRUE(ftp->Probe());
  EXPECT_EQ(ftp->GetFileSize(), 1048576);
}

TEST(FtpFakeTest, ProbeEndsPromptlyWhenStoppedWhileTheServerIsSilent) {
  FtpFakeScript script;
  // An empty greeting: the server accepts the connection and sends nothing.
  script.greeting = {};  // accepts, then says nothing
  FtpFakeServer server(script);
  ASSERT_TRUE(server.ok());
  auto ftp = Transfer(server);
  auto probe = std::async(std::launch::async, [ftp] { return ftp->Probe(); });
  // After 300 ms the probe must still be waiting, so the stop below really interrupts a blocked
  // read.
  ASSERT_EQ(probe.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  ftp->RequestStop();
  // RequestStop must end the probe within 5 s, with no idle time-out set.
  ASSERT_EQ(probe.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(probe.get());
  // Without a greeting, the client sends nothing.
  EXPECT_TRUE(server.Commands().empty());
}

// A server that stops talking (after the greeting, after PASV, in the middle of a listing)
// ends the probe with failure once the idle time-out has passed, without any stop.
TEST(FtpFakeTest, ProbeEndsAfterTheIdleTimeOutWhenTheServerFallsSilent) {
  struct Case {
    const char* name;
    const char* silentAfter;
    bool holdListing;
  };
  // In the last case the control connection keeps answering and only the data connection stalls.
  const Case cases[] = {
      {"silent after USER", "USER", false},
      {"silent after PASV", "PASV", false},
      {"the listing never ends", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FtpFakeScript script;
    script.listing = kListLine;
    script.silentAfter = c.silentAfter;
    script.silentSessions = 1;
    script.holdListing = c.holdListing;
    FtpFakeServer server(script);
    ASSERT_TRUE(server.ok());
    auto ftp = Transfer(server);
    // With a 300 ms idle time-out, the 10 s bound below leaves ample margin.
    ftp->SetIdleTimeout(300);
    auto probe = std::async(std::launch::async, [ftp] { return ftp->Probe(); });
    ASSERT_EQ(probe.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(probe.get());
  }
}

// ---- listing lines ---------------------------------------------------------------------

struct ListCase {
  const char* line;
  // -1 for the probing client, 0 for a worker; the last case shows that a worker takes the date
  // but not the size.
  int index;
  int size;
  time_t date;
};

// Parses single lines on a fresh client each time: size and date come from the fields before the
// name, whatever the spacing or letter case, and the name may contain spaces.
TEST(FtpFakeTest, ListLinesGiveSizeAndDate) {
  const int year = CurrentYear();
  // -4294967196 plus 4294967296 is 100, so a 32-bit wrap would turn it into a positive size; it
  // must still read as none.
  const std::vector<ListCase> cases = {
      {"-rw-r--r-- 1 ftp ftp 1048576 Mar 07 12:30 patch.zip", -1, 1048576,
       LocalTime(year, 3, 7, 12, 30)},
      {"-rw-r--r-- 1 ftp ftp 1048576 Mar 07 2007 patch.zip", -1, 1048576,
       LocalTime(2007, 3, 7, 0, 0)},
      {"   -rw-r--r--    1 owner   group     42   dec  31   1999   my patch file.zip   ", -1, 42,
       LocalTime(1999, 12, 31, 0, 0)},
      {"-rw-r--r-- 1 ftp ftp 5 Jul 4 09:05 a b c", -1, 5, LocalTime(year, 7, 4, 9, 5)},
      {"total 16", -1, -1, -1},
      {"", -1, -1, -1},
      {"-rw-r--r-- 1 ftp ftp 1048576", -1, 1048576, -1},
      // A negative size is none, also one that 32 bits would turn into a positive one.
      {"-rw-r--r-- 1 ftp ftp -5 Mar 07 2007 patch.zip", -1, -1, LocalTime(2007, 3, 7, 0, 0)},
      {"-rw-r--r-- 1 ftp ftp -4294967196 Mar 07 2007 patch.zip", -1, -1,
       LocalTime(2007, 3, 7, 0, 0)},
      // A worker learns no size from a listing, only the date.
      {"-rw-r--r-- 1 ftp ftp 1048576 Mar 07 2007 patch.zip", 0, -1, LocalTime(2007, 3, 7, 0, 0)},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.line);
    CDownloadFtp ftp;
    ftp.SetIndex(c.index);
    ftp.ParseListLine(c.line);
    EXPECT_EQ(ftp.GetFileSize(), c.size);
    EXPECT_EQ(ftp.GetLastModified(), c.date);
  }
}

// The result is the second argument in every case, even an empty one, whatever address the first
// one names.
TEST(FtpFakeTest, DataAddressIsAlwaysTheControlPeer) {
  EXPECT_EQ(CDownloadFtp::DataAddress("127.0.0.1", "127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(CDownloadFtp::DataAddress("127.0.0.2", "127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(CDownloadFtp::DataAddress("", "127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(CDownloadFtp::DataAddress("127.0.0.1", ""), "");
}

// ---- worker attempts -------------------------------------------------------------------

class FtpFakeFileTest : public testsupport::TempDirTest {};

struct AttemptCase {
  const char* name;
  std::map<std::string, std::vector<std::string>> replies;
  // Whether both DownloadOnce and GetResult report success.
  bool ok;
  std::vector<std::string> sent;  // after the login
};

TEST_F(FtpFakeFileTest, WorkerAttemptFetchesTheWholeFileOrFails) {
  const std::string file = dltest::RandomBytes(700000, 41);
  const std::vector<AttemptCase> cases = {
      {"plain", {}, true, {"TYPE I", "PASV", "REST 0", "RETR /pub/patch.zip"}},
      {"REST refused at offset 0 still fetches from the start",
       {{"REST", {"502 no restart\r\n"}}},
       true,
       {"TYPE I", "PASV", "REST 0", "RETR /pub/patch.zip"}},
      {"227 naming another address",
       {{"PASV", {"227 Entering Passive Mode (127,0,0,2,{p1},{p2})\r\n"}}},
       true,
       {"TYPE I", "PASV", "REST 0", "RETR /pub/patch.zip"}},
      {"227 with five numbers",
       {{"PASV", {"227 Passive (127,0,0,{p1},{p2})\r\n"}}},
       false,
       {"TYPE I", "PASV"}},
      {"RETR answered 125",
       {{"RETR", {"125 already open\r\n"}}},
       true,
       {"TYPE I", "PASV", "REST 0", "RETR /pub/patch.zip"}},
      {"TYPE I refused", {{"TYPE", {"504 no\r\n"}}}, false, {"TYPE I"}},
      {"RETR refused", {{"RETR", {"550 gone\r\n"}}}, false,
       {"TYPE I", "PASV", "REST 0", "RETR /pub/patch.zip"}},
  };
  // Gives each case its own output file.
  int n = 0;
  for (const AttemptCase& c : cases) {
    SCOPED_TRACE(c.name);
    FtpFakeScript script;
    for (const auto& [verb, packets] : c.replies) script.replies[verb] = packets;
    script.file = file;
    script.decoyAddress = "127.0.0.2";
    FtpFakeServer server(script);
    ASSERT_TRUE(server.ok());
    auto ftp = Transfer(server, "bob", "pw");
    std::string local = tmp / ("out" + std::to_string(n++));
    ftp->SetLocalFile(local.c_str());
    EXPECT_EQ(ftp->DownloadOnce(), c.ok);
    EXPECT_EQ(ftp->GetResult(), c.ok);
    EXPECT_EQ(server.DecoyConnections(), 0);
    std::vector<std::string> commands = server.Commands();
    ASSERT_GE(commands.size(), 2u);
    // Transfer logs in as bob here, so USER and PASS are the first two lines.
    commands.erase(commands.begin(), commands.begin() + 2);  // USER, PASS
    EXPECT_EQ(commands, c.sent);
    if (c.ok) {
      EXPECT_EQ(testsupport::ReadFileBytes(local), file);
      // The range counts every byte of the file as done.
      EXPECT_EQ(ftp->Range().Done(), static_cast<int>(file.size()));
    } else {
      EXPECT_EQ(testsupport::ReadFileBytes(local), "");
    }
  }
}

// Start at offset 100000 for 250000 bytes: the client must send REST 100000 and write from that
// offset on.
TEST_F(FtpFakeFileTest, WorkerRangeStartsWithRestAtItsOffset) {
  const std::string file = dltest::RandomBytes(500000, 42);
  FtpFakeScript script;
  script.file = file;
  FtpFakeServer server(script);
  ASSERT_TRUE(server.ok());
  auto ftp = Transfer(server);
  std::string local = tmp / "part";
  ftp->SetLocalFile(local.c_str());
  ASSERT_TRUE(ftp->Start(100000, 250000, 0));
  ASSERT_TRUE(WaitFor([&] { return !ftp->IsRunning(); }));
  EXPECT_TRUE(ftp->GetResult());
  EXPECT_TRUE(Contains(server.Commands(), "REST 100000"));
  std::string got = testsupport::ReadFileBytes(local);
  // 350000 = 100000 + 250000, so the file ends where the range ends.
  ASSERT_EQ(got.size(), 350000u);
  EXPECT_EQ(got.substr(100000), file.substr(100000, 250000));
  // Bytes before the offset were never written and read back as zero.
  EXPECT_EQ(got.substr(0, 100000), std::string(100000, '\0'));
}

// A control connection that falls silent after PASV fails the worker's attempt after the idle
// time-out; the next attempt (after the retry wait) fetches the range.
TEST_F(FtpFakeFileTest, WorkerRetriesAfterTheServerFellSilent) {
  // The first session goes silent after PASV; after the 300 ms idle time-out the worker retries on
  // a second session, which serves the file.
  const std::string file = dltest::RandomBytes(300000, 44);
  FtpFakeScript script;
  script.file = file;
  script.silentAfter = "PASV";
  script.silentSessions = 1;
  FtpFakeServer server(script);
  ASSERT_TRUE(server.ok());
  auto ftp = Transfer(server);
  ftp->SetIdleTimeout(300);
  std::string local = tmp / "part";
  ftp->SetLocalFile(local.c_str());
  ASSERT_TRUE(ftp->Start(0, static_cast<int>(file.size()), 0));
  // 30 s covers the idle time-out and the retry wait.
  ASSERT_TRUE(WaitFor([&] { return !ftp->IsRunning(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(ftp->GetResult());
  // Two sessions ended: the silent one and the one that delivered the file.
  EXPECT_TRUE(WaitFor([&] { return server.SessionsEnded() == 2; }));
  EXPECT_EQ(testsupport::ReadFileBytes(local), file);
}

// REST is refused at offset 100000: the worker must send no RETR and write nothing, and the test
// stops it during the retry wait.
TEST_F(FtpFakeFileTest, WorkerNeverWritesWhenRestIsRefusedAtAnOffset) {
  FtpFakeScript script;
  script.file = dltest::RandomBytes(500000, 43);
  script.replies["REST"] = {"502 no restart\r\n"};
  FtpFakeServer server(script);
  ASSERT_TRUE(server.ok());
  auto ftp = Transfer(server);
  std::string local = tmp / "part";
  ftp->SetLocalFile(local.c_str());
  ASSERT_TRUE(ftp->Start(100000, 250000, 0));
  // The first attempt ends with the control connection closed; the next one waits 5 s.
  ASSERT_TRUE(WaitFor([&] { return server.SessionsEnded() >= 1; }));
  // Stops the worker while it waits before its second attempt.
  EXPECT_TRUE(ftp->Stop());
  EXPECT_FALSE(ftp->GetResult());
  EXPECT_TRUE(Contains(server.Commands(), "REST 100000"));
  EXPECT_FALSE(Contains(server.Commands(), "RETR"));
  EXPECT_EQ(ftp->Range().Done(), 0);
  EXPECT_EQ(testsupport::ReadFileBytes(local), "");
}

// A worker hears the file's size again only where the RETR reply names it. Servers give the
// whole file's size there, or what is left from the REST offset; any other size means the
// file is no longer the one the probe listed: the attempt fails before a byte is written, and
// the worker gives up at once instead of retrying.
TEST_F(FtpFakeFileTest, WorkerRefusesAFileOfAnotherSizeThanListed) {
  struct Case {
    const char* retr;
    bool sameFile;
  };
  // 500000 is the whole file and 400000 what is left after REST 100000; both are accepted. In the
  // third reply only the last parenthesised count is the size, and a reply without a count is
  // accepted. 600000 and 499999 fit neither.
  const Case cases[] = {
      {"150 Opening BINARY mode data connection for /pub/patch.zip (500000 bytes).\r\n", true},
      {"150 Opening BINARY mode data connection for /pub/patch.zip (400000 bytes)\r\n", true},
      {"150 Opening data connection for /pub/a (1 bytes).zip (500000 bytes).\r\n", true},
      {"150 here it comes\r\n", true},
      {"150 Opening BINARY mode data connection for /pub/patch.zip (600000 bytes).\r\n", false},
      {"150 Opening BINARY mode data connection for /pub/patch.zip (499999 bytes).\r\n", false},
  };
  const std::string file = dltest::RandomBytes(500000, 45);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retr);
    FtpFakeScript script;
    script.file = file;
    script.replies["RETR"] = {c.retr};
    FtpFakeServer server(script);
    ASSERT_TRUE(server.ok());
    auto ftp = Transfer(server);
    // The listed version the worker must still find: 500000 bytes.
    ftp->SetExpectedVersion(RemoteVersion{500000, "Mar 07 12:30", ""});
    std::string local = tmp / ("part" + std::to_string(n++));
    ftp->SetLocalFile(local.c_str());
    // Timed so that the failing cases can show that no retry wait happened.
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(ftp->Start(100000, 250000, 0));
    ASSERT_TRUE(WaitFor([&] { return !ftp->IsRunning(); }, std::chrono::seconds(20)));
    EXPECT_EQ(ftp->GetResult(), c.sameFile);
    // The end reason is kSourceChanged exactly in the cases with another size.
    EXPECT_EQ(ftp->GetEnd() == TransferEnd::kSourceChanged, !c.sameFile);
    std::string got = testsupport::ReadFileBytes(local);
    if (c.sameFile) {
      ASSERT_EQ(got.size(), 350000u);
      EXPECT_EQ(got.substr(100000), file.substr(100000, 250000));
    } else {
      EXPECT_EQ(got, "");
      EXPECT_EQ(ftp->Range().Done(), 0);
      // No retry wait: the file it was to complete is gone.
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    }
  }
}

}  // namespace
