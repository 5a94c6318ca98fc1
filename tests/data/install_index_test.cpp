// The index's text form and the store's objects as pure data: what reads back, and the objects
// a repair must not use; and a repair that is told to stop.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <gtest/gtest.h>

#include "data/install_index.h"
#include "data/install_verify.h"
#include "data/store_object.h"
#include "platform/fs.h"
#include "tests/support/test_support.h"
#include "tests/support/write_faults.h"

namespace {

using testsupport::WriteFileBytes;

StoreObject ObjectOf(const std::string& bytes, const std::string& compressed) {
  return StoreObject{bytes.size(), Sha256Of(bytes), compressed.size()};
}

std::string Compress(const std::string& bytes) {
  std::string out;
  EXPECT_TRUE(CompressBytesToObject(bytes, [&out](const char* d, size_t n) {
    out.append(d, n);
    return true;
  }));
  return out;
}

TEST(InstallIndex, FormatReadsBackAndTheManifestLineNamesIt) {
  InstallIndex index;
  index.version = "1.0024";
  const std::string data = "some data", comp = Compress(data);
  index.files.push_back({"a b/c d.txt", false, ObjectOf(data, comp), {}});
  index.files.push_back({"res/x.dat", true, {}, {{7, ObjectOf(data, comp)}, {9, {}}}});
  index.files.push_back({"empty.txt", false, {}, {}});
  const std::string text = FormatInstallIndex(index);
  InstallIndex back;
  std::string why;
  ASSERT_TRUE(ParseInstallIndex(text, &back, &why)) << why;
  EXPECT_EQ(FormatInstallIndex(back), text);
  EXPECT_EQ(back.files[0].path, "a b/c d.txt");

  const std::string manifest = "DispInfo>x\r\n" + IndexMarkerLine("1.0023", 5, Sha256Of("old")) +
                               IndexMarkerLine("1.0024", text.size(), Sha256Of(text));
  IndexListing listing;
  ASSERT_TRUE(FindIndexListing(manifest, "1.0024", &listing));
  EXPECT_EQ(listing.size, text.size());
  EXPECT_EQ(listing.sha256, Sha256Of(text));
  EXPECT_FALSE(FindIndexListing(manifest, "1.0025", &listing));
  // Two lines for one version: which one is meant cannot be told.
  EXPECT_FALSE(
      FindIndexListing(manifest + IndexMarkerLine("1.0024", 1, Sha256Of("x")), "1.0024", &listing));
}

TEST(InstallIndex, MalformedTextsAreRefused) {
  const std::string head = "Quillon-Index 1\r\nVersion 1.0\r\n";
  const std::string hex = Sha256Hex(Sha256Of("abc"));
  const char* const bodies[] = {
      "F 3 HEX 11\r\n",                                 // no path
      "F 03 HEX 11 a\r\n",                              // a leading zero
      "F 3 HEX 0 a\r\n",                                // data without an object
      "F 0 HEX 5 a\r\n",                                // an object for no data
      "P 2 a.dat\r\nE 1 3 HEX 11\r\n",                  // a pack with fewer entries than counted
      "E 1 3 HEX 11\r\n",                               // an entry outside a pack
      "P 1 a.dat\r\nE 1 3 HEX 11 x\r\n",                // text after an entry
      "P 2 a.dat\r\nE 1 3 HEX 11\r\nE 1 3 HEX 11\r\n",  // an id twice
      "F 3 HEX 11 a\r\nF 3 HEX 11 a/b\r\n",             // a file and a folder
      // The same, in every order, with a sibling that sorts between the file and the folder.
      "F 3 HEX 11 data\r\nF 3 HEX 11 data-x\r\nF 3 HEX 11 data/map.txt\r\n",
      "F 3 HEX 11 data/map.txt\r\nF 3 HEX 11 data-x\r\nF 3 HEX 11 data\r\n",
      "F 3 HEX 11 data-x\r\nF 3 HEX 11 data/map.txt\r\nF 3 HEX 11 data\r\n",
      "F 3 HEX 11 data/map.txt\r\nF 3 HEX 11 data\r\nF 3 HEX 11 data-x\r\n",
      "F 3 HEX 11 data-x\r\nF 3 HEX 11 data\r\nF 3 HEX 11 data/map.txt\r\n",
      "F 3 HEX 11 data\r\nF 3 HEX 11 data/map.txt\r\nF 3 HEX 11 data-x\r\n",
      "F 3 HEX 11 Data/map.txt\r\nF 3 HEX 11 data-x\r\nF 3 HEX 11 data\r\n",
      "F 3 HEX 11 a/./b\r\n",
      "F 3 HEX 11 a//b\r\n",
      "F 3 HEX 11 a\n",  // a bare line feed
      "X 3\r\n",
  };
  for (std::string body : bodies) {
    for (size_t at; (at = body.find("HEX")) != std::string::npos;) body.replace(at, 3, hex);
    InstallIndex index;
    std::string why;
    EXPECT_FALSE(ParseInstallIndex(head + body, &index, &why)) << body;
    EXPECT_FALSE(why.empty());
  }
  InstallIndex index;
  std::string why;
  EXPECT_FALSE(ParseInstallIndex("Quillon-Index 2\r\nVersion 1\r\n", &index, &why));
  // Siblings that only share the start of a name are no conflict, in any order.
  std::string siblings = "F 3 HEX 11 data-x\r\nF 3 HEX 11 data/map.txt\r\nF 3 HEX 11 data.txt\r\n";
  for (size_t at; (at = siblings.find("HEX")) != std::string::npos;) siblings.replace(at, 3, hex);
  EXPECT_TRUE(ParseInstallIndex(head + siblings, &index, &why)) << why;
}

class StoreObjectTest : public testsupport::TempDirTest {};

TEST_F(StoreObjectTest, OnlyAnObjectWhoseBytesMatchItsDigestIsUsed) {
  const std::string data(100000, 'q'), comp = Compress(data);
  const std::string path = tmp / "object";
  WriteFileBytes(path, comp);
  std::string got;
  EXPECT_TRUE(ReadObjectBytes(path, ObjectOf(data, comp), &got));
  EXPECT_EQ(got, data);
  // Listed as shorter: the stream is stopped where it passes the listed size.
  StoreObject shorter = ObjectOf(data.substr(0, 1000), comp);
  size_t received = 0;
  EXPECT_FALSE(InflateObject(path, shorter, [&received](const char*, size_t n) {
    received += n;
    return true;
  }));
  EXPECT_LE(received, 100000u);
  // Another digest, a stream cut short, bytes after the stream's end.
  StoreObject other = ObjectOf(data, comp);
  other.sha256[0] ^= 1;
  EXPECT_FALSE(ReadObjectBytes(path, other, &got));
  WriteFileBytes(path, comp.substr(0, comp.size() - 3));
  EXPECT_FALSE(ReadObjectBytes(path, ObjectOf(data, comp), &got));
  WriteFileBytes(path, comp + "x");
  EXPECT_FALSE(ReadObjectBytes(path, ObjectOf(data, comp), &got));
}

// Stopped while it writes (the window closes, Ctrl-C), a repair ends after the file it is
// writing instead of writing every damaged file first.
TEST_F(StoreObjectTest, ARepairStoppedEndsAfterTheFileItIsWriting) {
  char* saved = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(tmp.path().c_str()), 0);
  InstallIndex index;
  index.version = "1.0";
  VerifyReport report;
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    const std::string data = std::string("the text of ") + name, comp = Compress(data);
    WriteFileBytes(tmp / ("object-" + Sha256Hex(Sha256Of(data))), comp);
    report.damaged.push_back({index.files.size(), -1, Damage::kMissing});
    index.files.push_back({name, false, ObjectOf(data, comp), {}});
  }
  std::atomic<bool> stop{false};
  RepairResult result;
  const bool repaired = RepairInstallation(
      index, report,
      [&](const Sha256Digest& sha) {
        stop = true;  // set while the first file is being written
        return tmp / ("object-" + Sha256Hex(sha));
      },
      &result, &stop);
  EXPECT_FALSE(repaired);
  EXPECT_EQ(result.filesWritten, 1);
  EXPECT_EQ(testsupport::ReadFileBytes("a.txt"), "the text of a.txt");
  EXPECT_FALSE(platform::PathExists("b.txt"));
  EXPECT_FALSE(platform::PathExists("c.txt"));
  EXPECT_EQ(result.failed.size(), 1u);
  EXPECT_EQ(chdir(saved), 0);
  free(saved);
}

// A full disk while a repair writes is told apart from other failures, with the folder.
TEST_F(StoreObjectTest, ARepairOnAFullDiskNamesTheFolder) {
  char* saved = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(tmp.path().c_str()), 0);
  const std::string data = "the map", comp = Compress(data);
  WriteFileBytes(tmp / "object", comp);
  ASSERT_EQ(mkdir("maps", 0755), 0);
  InstallIndex index;
  index.version = "1.0";
  index.files.push_back({"maps/a.txt", false, ObjectOf(data, comp), {}});
  VerifyReport report;
  report.damaged.push_back({0, -1, Damage::kMissing});
  RepairResult result;
  {
    testsupport::ScopedWriteFault full(testsupport::ScopedWriteFault::kDiskFull, 1);
    EXPECT_FALSE(RepairInstallation(
        index, report, [&](const Sha256Digest&) { return tmp / "object"; }, &result));
  }
  EXPECT_TRUE(result.noRoom);
  EXPECT_EQ(result.noRoomFolder, "maps");
  EXPECT_EQ(chdir(saved), 0);
  free(saved);
}

}  // namespace
