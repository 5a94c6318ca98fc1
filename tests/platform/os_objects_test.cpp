// The system objects the platform layer hands out, exercised the same way on every system the
// build targets: named objects across processes, starting programs, file tags, private files,
// replacing and linking files that are open.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "platform/file_io.h"
#include "platform/file_write.h"
#include "platform/fs.h"
#include "platform/named.h"
#include "platform/process.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::TempDirTest;
using testsupport::WaitFor;
using namespace std::chrono_literals;

std::string HelperPath() {
#ifdef _WIN32
  return testsupport::BinPath("platform_test_helper.exe");
#else
  return testsupport::BinPath("platform_test_helper");
#endif
}

// A name no other run of these tests uses at the same time.
std::string UniqueName(const std::string& base) {
  return base + "-" + std::to_string(platform::CurrentProcessId());
}

bool Start(const std::string& arguments, const std::string& folder = "") {
  platform::ProcessId pid = 0;
  int error = 0;
  return platform::StartProcess("\"" + HelperPath() + "\" " + arguments, folder, &pid, &error);
}

// Looking takes the name for a moment when nobody holds it.
bool NameIsHeld(const std::string& name) {
  bool exists = false;
  auto mine = platform::NamedInstance::Create(name, &exists);
  return mine == nullptr && exists;
}

// Starts program (the helper) holding name for ms and waits until it says it holds it. Looking
// at the name until then could take it at the moment the helper tries, which then finds it
// taken and gives up.
bool StartHolder(const std::string& program, const std::string& name, int ms) {
  auto held = platform::NamedEvent::Create(name + "-held");
  if (held == nullptr) return false;
  platform::ProcessId pid = 0;
  int error = 0;
  const std::string line =
      "\"" + program + "\" hold " + name + " " + std::to_string(ms) + " " + name + "-held";
  return platform::StartProcess(line, "", &pid, &error) && held->Wait(20000);
}

TEST(NamedObjectsTest, AnInstanceNameIsHeldWhileItsProcessRunsAndFreedWhenItEnds) {
  const std::string name = UniqueName("QuillonHoldTest");
  ASSERT_FALSE(NameIsHeld(name));
  ASSERT_TRUE(StartHolder(HelperPath(), name, 1500)) << "the helper never held it";
  EXPECT_TRUE(NameIsHeld(name));
  EXPECT_TRUE(WaitFor([&] { return !NameIsHeld(name); }, 30s)) << "the name outlived its holder";
}

TEST(NamedObjectsTest, AStopSignalReachesAHolderOnceAndIsRefusedWithoutOne) {
  const std::string name = UniqueName("QuillonStopTest");
  errno = 0;
  EXPECT_FALSE(platform::SignalNamedEvent(name));  // nobody holds it: nothing is kept
  auto event = platform::NamedEvent::Create(name);
  ASSERT_NE(event, nullptr);
  EXPECT_FALSE(event->Wait(0));
  ASSERT_TRUE(Start("signal " + name));
  EXPECT_TRUE(event->Wait(30000));
  EXPECT_FALSE(event->Wait(0));  // auto reset: one signal, one wait
  ASSERT_TRUE(platform::SignalNamedEvent(name));
  ASSERT_TRUE(platform::SignalNamedEvent(name));
  EXPECT_TRUE(event->Wait(0));
  EXPECT_FALSE(event->Wait(0));  // two signals before a wait count once
}

using ProcessStartTest = TempDirTest;

TEST_F(ProcessStartTest, StartsInAWorkingFolderWithAChineseNameAndPassesArgumentsWhole) {
  // "游戏" as stored program text (GBK) names the same folder as its UTF-8 native form.
  std::string gbk;
  ASSERT_TRUE(platform::Utf8ToGbk(tmp.path() + "/\xE6\xB8\xB8\xE6\x88\x8F", &gbk));
  ASSERT_TRUE(platform::MakeDirectory(gbk));
  const std::string folder = platform::NativePath(gbk);
  ASSERT_TRUE(Start("report out.txt \"two words\" \"say \\\"hi\\\"\"", folder));
  // Native paths from here on: the folder's name is UTF-8 now.
  const std::string report = folder + "/out.txt";
  platform::FileInfo info;
  ASSERT_TRUE(WaitFor([&] { return platform::InfoOf(report, &info); }, 30s));
  std::string text(static_cast<size_t>(info.size), '\0');
  const platform::FileHandle fd = platform::OpenForRead(report);
  ASSERT_NE(fd, platform::kNoFile);
  EXPECT_EQ(platform::ReadAt(fd, 0, text.data(), text.size()), static_cast<int64_t>(text.size()));
  platform::CloseFile(fd);
  EXPECT_NE(text.find("arg:two words\n"), std::string::npos) << text;
  EXPECT_NE(text.find("arg:say \"hi\"\n"), std::string::npos) << text;
}

TEST(ProcessListTest, ListsThisProcessWithItsExecutableName) {
  bool found = false;
  for (const platform::ProcessEntry& p : platform::ListProcesses()) {
    if (p.pid == platform::CurrentProcessId()) {
      found = true;
      EXPECT_NE(p.exeName.find("platform_tests"), std::string::npos) << p.exeName;
    }
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(platform::ProcessRuns(platform::CurrentProcessId()));
}

using FileObjectsTest = TempDirTest;

TEST_F(FileObjectsTest, AFileTagBelongsToItsFileAndNotToOneMadeAnewUnderTheName) {
  const std::string file = tmp.path() + "/part.~jqz~";
  testsupport::WriteFileBytes(file, "data");
  ASSERT_TRUE(platform::SetFileTag(file, "user.quillon.source", "size=4\netag=x"));
  std::string value;
  ASSERT_TRUE(platform::GetFileTag(file, "user.quillon.source", 1024, &value));
  EXPECT_EQ(value, "size=4\netag=x");
  EXPECT_FALSE(platform::GetFileTag(file, "user.quillon.source", 4, &value));  // too long

  // Another file put in the partial file's place must not be joined on its identity.
  testsupport::WriteFileBytes(tmp.path() + "/other", "other");
  ASSERT_TRUE(platform::RenameNative(tmp.path() + "/other", file));
  EXPECT_FALSE(platform::GetFileTag(file, "user.quillon.source", 1024, &value));
  ASSERT_TRUE(platform::SetFileTag(file, "user.quillon.source", "v2"));
  ASSERT_TRUE(platform::GetFileTag(file, "user.quillon.source", 1024, &value));
  EXPECT_EQ(value, "v2");
  EXPECT_TRUE(platform::RemoveFileTag(file, "user.quillon.source"));
  EXPECT_FALSE(platform::GetFileTag(file, "user.quillon.source", 1024, &value));
}

TEST_F(FileObjectsTest, AFileOpenForReadingCanBeReplacedAndKeepsABackupName) {
  const std::string target = tmp.path() + "/Game.exe";
  const std::string backup = tmp.path() + "/Game.exe_bak";
  testsupport::WriteFileBytes(target, "old");
  const platform::FileHandle reader = platform::OpenForRead(target);
  ASSERT_NE(reader, platform::kNoFile);
  // A second name first, then the new file over the first name: both stay readable.
  ASSERT_TRUE(platform::LinkNative(target, backup)) << errno;
  ASSERT_TRUE(platform::ReplaceFileContents(target, "new"));
  EXPECT_EQ(testsupport::ReadFileBytes(target), "new");
  EXPECT_EQ(testsupport::ReadFileBytes(backup), "old");
  char bytes[8] = {};
  EXPECT_EQ(platform::ReadAt(reader, 0, bytes, sizeof bytes), 3);  // the open file is the old one
  EXPECT_EQ(std::string(bytes, 3), "old");
  EXPECT_TRUE(platform::CloseFile(reader));
  // A read-only backup still goes when the next installation replaces it.
  ASSERT_TRUE(platform::ChangeModeOf(backup, 0444));
  EXPECT_TRUE(platform::RemoveNative(backup)) << errno;
  EXPECT_FALSE(platform::PathExists(backup));
}

TEST_F(FileObjectsTest, ARunningProgramIsReplacedInPlace) {
  // The updater replaces programs that may be running (the game client, itself): on Windows
  // their files cannot be written or removed while they run, only renamed.
  const std::string game = tmp.path() + "/Game.exe";
  ASSERT_TRUE(platform::CopyFileReplacing(HelperPath(), game));
  const std::string name = UniqueName("QuillonRunningTest");
  ASSERT_TRUE(StartHolder(game, name, 3000));
  const std::string next = tmp.path() + "/next";
  testsupport::WriteFileBytes(next, "new program");
  EXPECT_TRUE(platform::RenameNative(next, game)) << errno;
  EXPECT_EQ(testsupport::ReadFileBytes(game), "new program");
  // Whatever the old file became is gone once its program has ended and a clean-up ran.
  ASSERT_TRUE(WaitFor([&] { return !NameIsHeld(name); }, 30s));
  EXPECT_TRUE(WaitFor(
      [&] {
        platform::RemoveStaleTempFiles(tmp.path() + "/");
        std::vector<std::string> names;
        platform::ListFolder(tmp.path(), &names);
        return names.size() == 1;
      },
      20s));
}

TEST_F(FileObjectsTest, APrivateFileIsNeverMadeOverAnotherAndIsClosedToOthers) {
  const std::string key = tmp.path() + "/release.key";
  const platform::FileHandle fd = platform::CreatePrivateFile(key);
  ASSERT_NE(fd, platform::kNoFile) << errno;
  ASSERT_TRUE(platform::WriteAll(fd, "secret", 6));
  ASSERT_TRUE(platform::CloseFile(fd));
  errno = 0;
  EXPECT_EQ(platform::CreatePrivateFile(key), platform::kNoFile);
  EXPECT_EQ(errno, EEXIST);
  const platform::FileHandle reader = platform::OpenForRead(key);
  ASSERT_NE(reader, platform::kNoFile);
  platform::FileMode mode = 0;
  EXPECT_TRUE(platform::IsPrivateFile(reader, &mode));
  EXPECT_EQ(mode, 0600u);
  platform::CloseFile(reader);
  EXPECT_EQ(testsupport::ReadFileBytes(key), "secret");
}

TEST_F(FileObjectsTest, GbkProgramPathsNameUtf8Files) {
  std::string gbk;
  // "图片0.txt"
  ASSERT_TRUE(
      platform::Utf8ToGbk("\xE5\x9B\xBE\xE7\x89\x87"
                          "0.txt",
                          &gbk));
  const std::string program = tmp.path() + "\\" + gbk;
  FILE* f = platform::OpenFile(program, "wb");
  ASSERT_NE(f, nullptr);
  fputs("x", f);
  fclose(f);
  std::vector<std::string> names;
  ASSERT_TRUE(platform::ListFolder(tmp.path(), &names));
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0],
            "\xE5\x9B\xBE\xE7\x89\x87"
            "0.txt");
  EXPECT_EQ(platform::FileSize(program), 1);
}

}  // namespace
