/*
 * Tests the write layer: temporary files named with a process id that are created, renamed into
 * place or removed, clean-up of temporaries left by processes that stopped, a hook that sees every
 * write operation and may fail it with an errno, and ReplaceFileContents. ScopedWriteFault from
 * the test support injects a stop or a full disk at the n-th operation. The replace test first
 * counts the operations of a clean run, then fails each one in turn and checks that the file
 * always holds the whole old or whole new bytes.
 */
#include "platform/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tests/support/write_faults.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::ScopedWriteFault;
using testsupport::WriteFileBytes;

class FileWriteTest : public testsupport::TempDirTest {
 protected:
  std::string Folder() const { return tmp.path() + "/"; }
  // Sorted so that folder listings compare equal whatever order the directory iterator gives.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// A name counts only as ".~quillon-" plus a process id from 1 to 2147483647, a "-" and digits,
// with nothing before or after; zero, an overflowing id and missing or non-digit parts are
// rejected.
TEST(FileWriteNames, TemporaryFileNames) {
  const struct {
    const char* name;
    bool ours;
    platform::ProcessId pid;
  } cases[] = {
      {".~quillon-123-1", true, 123},     {".~quillon-2147483647-99", true, 2147483647},
      {".~quillon-0-1", false, 0},        {".~quillon-2147483648-1", false, 0},
      {".~quillon-12", false, 0},         {".~quillon--1", false, 0},
      {".~quillon-12-", false, 0},        {".~quillon-1x-1", false, 0},
      {"a.~quillon-1-1", false, 0},       {".~quillon-1-1.txt", false, 0},
      {"4258808854.conf.~tmp123", false, 0},
  };
  for (const auto& c : cases) {
    platform::ProcessId pid = 0;
    EXPECT_EQ(platform::IsTempFileName(c.name, &pid), c.ours) << c.name;
    if (c.ours) {
      EXPECT_EQ(pid, c.pid) << c.name;
    }
  }
  EXPECT_EQ(platform::FolderOf("a/b/c.txt"), "a/b/");
  EXPECT_EQ(platform::FolderOf("c.txt"), "");
}

// RenameTo replaces the old target; dropped, neither renamed nor discarded, is removed at scope
// end, leaving only "target". A create in a missing folder fails and leaves fd at -1.
TEST_F(FileWriteTest, TemporaryFilesAreRenamedIntoPlaceOrRemoved) {
  WriteFileBytes(tmp / "target", "old");
  {
    platform::TempFile temp;
    ASSERT_TRUE(temp.Create(Folder()));
    ASSERT_TRUE(platform::WriteAll(temp.fd(), "new", 3));
    EXPECT_EQ(platform::FolderOf(temp.path()), Folder());
    ASSERT_TRUE(temp.RenameTo(tmp / "target"));
  }
  EXPECT_EQ(ReadFileBytes(tmp / "target"), "new");
  {
    platform::TempFile discarded, dropped;
    ASSERT_TRUE(discarded.Create(Folder()));
    ASSERT_TRUE(dropped.Create(Folder()));
    EXPECT_EQ(Names().size(), 3u);
    discarded.Discard();
    EXPECT_EQ(Names().size(), 2u);
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"target"});
  // A folder that cannot hold it.
  platform::TempFile none;
  EXPECT_FALSE(none.Create(tmp / "missing/"));
  EXPECT_EQ(none.fd(), -1);
}

// What a stopped process leaves behind is removed by the next clean-up; a file this process is
// still writing is not.
TEST_F(FileWriteTest, LeftoversOfStoppedWritesAreRemovedAndOpenFilesKept) {
  platform::TempFile open;
  ASSERT_TRUE(open.Create(Folder()));
  {
    // With the removal failing, the file stays behind as if the process had stopped;
    // RemoveStaleTempFiles then reports one file removed.
    ScopedWriteFault stop(ScopedWriteFault::kStop, 2);  // the create passes, the removal not
    platform::TempFile left;
    ASSERT_TRUE(left.Create(Folder()));
  }
  EXPECT_EQ(Names().size(), 2u);
  EXPECT_EQ(platform::RemoveStaleTempFiles(Folder()), 1);
  EXPECT_EQ(Names(), std::vector<std::string>{std::filesystem::path(open.path()).filename()});
  // A folder of its own kind: "" is the working folder.
  EXPECT_EQ(platform::RemoveStaleTempFiles(tmp / "missing/"), 0);
}

TEST_F(FileWriteTest, TheHookSeesEveryOperationAndFailsThoseItChooses) {
  std::vector<std::string> seen;
  // The hook's return value is the errno to fail with, 0 letting the operation run; only links
  // fail here, with EXDEV.
  platform::SetWriteFaultHook([&seen](platform::WriteOp op, const std::string& path) {
    seen.push_back(std::string(platform::WriteOpName(op)) + " " + path);
    return op == platform::WriteOp::kLink ? EXDEV : 0;
  });
  const std::string file = tmp / "f";
  int fd = platform::OpenForWrite(file, platform::kOpenWriteOnly | platform::kOpenCreate | platform::kOpenTruncate);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(platform::WriteAll(fd, "abc", 3));
  EXPECT_TRUE(platform::WriteAllAt(fd, 1, "X", 1));
  EXPECT_TRUE(platform::TruncateTo(fd, 2));
  EXPECT_TRUE(platform::ChangeMode(fd, 0600));
  EXPECT_TRUE(platform::SyncFile(fd));
  close(fd);
  EXPECT_FALSE(platform::LinkNative(file, tmp / "g"));
  EXPECT_EQ(errno, EXDEV);
  EXPECT_TRUE(platform::RenameNative(file, tmp / "h"));
  EXPECT_TRUE(platform::MakeDirNative(tmp / "d"));
  EXPECT_TRUE(platform::SyncFolder(tmp / "d"));
  EXPECT_TRUE(platform::RemoveNative(tmp / "h"));
  platform::SetWriteFaultHook(nullptr);
  // Operations on a descriptor report an empty path, while path operations report their target;
  // the failed link created no "g".
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "open " + file, "write ", "write ", "truncate ", "chmod ", "sync ",
                      "link " + tmp / "g", "rename " + tmp / "h", "mkdir " + tmp / "d",
                      "sync " + tmp / "d", "remove " + tmp / "h"}));
  EXPECT_NE(access((tmp / "g").c_str(), F_OK), 0);
}

// Replaced whole or not at all, at every point, on a full disk too; the file keeps its mode.
TEST_F(FileWriteTest, ReplaceFileContentsLeavesTheOldOrTheNewBytes) {
  const std::string file = tmp / "f";
  int operations = 0;
  {
    WriteFileBytes(file, "old");
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    // A stop at 0 fails nothing and only counts, so Seen gives the number of operations to fail
    // one by one below.
    ScopedWriteFault count(ScopedWriteFault::kStop, 0);
    ASSERT_TRUE(platform::ReplaceFileContents(file, "new bytes"));
    operations = count.Seen();
  }
  for (ScopedWriteFault::Kind kind : {ScopedWriteFault::kStop, ScopedWriteFault::kDiskFull}) {
    // Fails every operation of the counted run, from the first to the last, for both kinds of
    // fault.
    for (int at = 1; at <= operations; ++at) {
      SCOPED_TRACE(std::to_string(kind) + " at " + std::to_string(at));
      WriteFileBytes(file, "old");
      bool replaced = false;
      {
        ScopedWriteFault fault(kind, at);
        replaced = platform::ReplaceFileContents(file, "new bytes");
      }
      const std::string now = ReadFileBytes(file);
      EXPECT_TRUE(now == "old" || now == "new bytes") << now;
      if (replaced) {
        EXPECT_EQ(now, "new bytes");
      }
      if (kind == ScopedWriteFault::kDiskFull) {
        EXPECT_EQ(Names(), std::vector<std::string>{"f"}) << "a full disk leaves no temporary";
      }
      // Removes what a stopped write left, so each run starts with only "f" in the folder.
      platform::RemoveStaleTempFiles(Folder());
      EXPECT_EQ(Names(), std::vector<std::string>{"f"});
    }
  }
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // After all runs the file still has the 0640 mode set before them.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
