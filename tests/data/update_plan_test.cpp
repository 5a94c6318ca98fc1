// The plan of an update, on the manifests an operator checks with `manifest plan`: the order
// of versions and patches, what becomes of each patch, and why lines are passed over.
#include "data/update_plan.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// No digests and no keys. With false as the last argument, as the tests below pass it, a missing
// digest line does not stop a plan.
const ManifestTrust kNoTrust{};

TEST(UpdatePlan, VersionsInManifestOrderAndEachVersionsLinesFromLastToFirst) {
  // The installed version is 1.0023, so only [1.0024] and [1.0025] are planned. [1.0022] is passed
  // over as not newer, and its patch line goes with it.
  const UpdatePlan plan = PlanUpdate(
      "DispInfo>\xB2\xE2\xCA\xD4\r\n"
      "[1.0022]\r\n1-old.zip\r\n"
      "[1.0024]\r\n2-a/first.zip\r\n12-a/second.zip\r\nDownIp>m1:81\r\n"
      "[1.0025]\r\nonly.zip\r\n"
      "DownIp>m2",  // no line end: one is appended
      "1.0023", kNoTrust, false);
  EXPECT_EQ(plan.outcome, PlanOutcome::kUpdate);
  EXPECT_EQ(plan.displayText, "\xB2\xE2\xCA\xD4");
  // Server lines are collected from every block in manifest order; the last one counts even
  // without a line end.
  EXPECT_EQ(plan.patchServers, (std::vector<std::string>{"m1:81", "m2"}));
  // patchCount counts only the patches of the planned versions: 2 + 1.
  EXPECT_EQ(plan.patchCount, 3);
  EXPECT_FALSE(plan.bareLineFeeds);
  ASSERT_EQ(plan.versions.size(), 2u);
  EXPECT_EQ(plan.versions[0].version, "1.0024");
  EXPECT_EQ(plan.versions[1].version, "1.0025");
  struct Expected {
    const char* line;
    const char* name;
    const char* fileName;
    int threads;
  };
  // Within a version, patches run from the last line to the first. The number before the dash
  // gives the thread count, with "12-" giving 8 here, and a line without a number gets 1.
  const std::vector<std::vector<Expected>> expected = {
      {{"12-a/second.zip", "a/second.zip", "second.zip", 8},
       {"2-a/first.zip", "a/first.zip", "first.zip", 2}},
      {{"only.zip", "only.zip", "only.zip", 1}},
  };
  for (size_t v = 0; v < expected.size(); ++v) {
    ASSERT_EQ(plan.versions[v].patches.size(), expected[v].size());
    for (size_t k = 0; k < expected[v].size(); ++k) {
      const PlannedPatch& p = plan.versions[v].patches[k];
      EXPECT_EQ(p.line, expected[v][k].line);
      EXPECT_EQ(p.name, expected[v][k].name);
      EXPECT_EQ(p.fileName, expected[v][k].fileName);
      EXPECT_EQ(p.threads, expected[v][k].threads);
      EXPECT_EQ(p.fate, PatchFate::kInstalled) << p.line;
    }
  }
  ASSERT_EQ(plan.skipped.size(), 2u);
  EXPECT_EQ(plan.skipped[0].number, 2);
  EXPECT_EQ(plan.skipped[0].why, SkippedLine::kNotNewer);
  EXPECT_EQ(plan.skipped[1].number, 3);
  EXPECT_EQ(plan.skipped[1].text, "1-old.zip");
  EXPECT_EQ(plan.skipped[1].why, SkippedLine::kInSkippedBlock);
}

TEST(UpdatePlan, WhatBecomesOfEachPatch) {
  const std::string head = "DispInfo>x\r\n[1.0024]\r\n";
  const struct {
    const char* what;
    std::string manifest;
    PatchFate fate;  // of the first patch in install order
    int timesListed;
  } cases[] = {
      {"a plain archive", head + "1-p.zip\r\n", PatchFate::kInstalled, 1},
      {"a parent folder", head + "1-../../x.zip\r\n", PatchFate::kUnsafeName, 1},
      {"an absolute name", head + "1-/etc/x.zip\r\n", PatchFate::kUnsafeName, 1},
      {"a drive", head + "1-c:/x.zip\r\n", PatchFate::kUnsafeName, 1},
      {"a control character", head + "1-a\tb.zip\r\n", PatchFate::kUnsafeName, 1},
      {"a name in two versions", head + "1-p.zip\r\n[1.0025]\r\n2-p.zip\r\n",
       PatchFate::kRepeatedName, 2},
      {"unsafe and repeated", head + "1-../p.zip\r\n2-../p.zip\r\n", PatchFate::kUnsafeName, 2},
      {"two dots", head + "1-p1.0024.zip\r\n", PatchFate::kNotAnArchive, 1},
      {"no .zip", head + "1-p1\r\n", PatchFate::kNotAnArchive, 1},
      {"named like the manifest", head + "1-update.txt.zip\r\n", PatchFate::kNamedLikeManifest, 1},
  };
  // A name both unsafe and repeated reports unsafe. "update.txt.zip" also has two dots, yet it
  // reports the clash with the manifest name, so those checks take precedence; timesListed counts
  // a name across every planned line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const UpdatePlan plan = PlanUpdate(c.manifest, "1.0023", kNoTrust, false);
    EXPECT_EQ(plan.outcome, PlanOutcome::kUpdate);
    ASSERT_FALSE(plan.versions.empty());
    ASSERT_FALSE(plan.versions[0].patches.empty());
    EXPECT_EQ(plan.versions[0].patches[0].fate, c.fate);
    EXPECT_EQ(plan.versions[0].patches[0].timesListed, c.timesListed);
  }
}

TEST(UpdatePlan, LinesPassedOverAndWhy) {
  const std::string head = "DispInfo>x\r\n[1.0024]\r\n";
  const struct {
    const char* what;
    std::string manifest;
    int number;
    SkippedLine why;
    size_t skipped = 1;
  } cases[] = {
      {"a marker nobody reads", head + "Note>hello\r\n1-p.zip\r\n", 3, SkippedLine::kUnknownMarker},
      // ... and its patch line with it
      {"a version over 7 characters", "DispInfo>x\r\n[123.5]\r\n1-p.zip\r\n", 2,
       SkippedLine::kVersionTooLong, 2},
      {"a line before any version", "DispInfo>x\r\nstray.zip\r\n[1.0024]\r\n1-p.zip\r\n", 2,
       SkippedLine::kBeforeFirstHeader},
      {"a patch line too long", head + "1-" + std::string(260, 'a') + ".zip\r\n", 3,
       SkippedLine::kLineTooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const UpdatePlan plan = PlanUpdate(c.manifest, "1.0023", kNoTrust, false);
    // A refused version header takes its patch line into the skipped list, hence 2 for that case.
    // The too-long patch line has 266 characters.
    ASSERT_EQ(plan.skipped.size(), c.skipped);
    EXPECT_EQ(plan.skipped[0].number, c.number);
    EXPECT_EQ(plan.skipped[0].why, c.why);
  }
  // Trust lines and the markers the updater reads are no ignored lines.
  const UpdatePlan trusted =
      PlanUpdate(head + "1-p.zip\r\nDownIp>m\r\nSequence>3\r\nExpires>2030-01-01T00:00:00Z\r\n",
                 "1.0023", kNoTrust, false);
  EXPECT_TRUE(trusted.skipped.empty());
}

TEST(UpdatePlan, OutcomesBeforeAnyPatch) {
  const struct {
    const char* what;
    std::string manifest;
    const char* installed;
    PlanOutcome outcome;
    size_t versions;
  } cases[] = {
      {"no display text", "[1.0024]\r\n1-p.zip\r\n", "1.0023", PlanOutcome::kNoDisplayText, 1},
      {"bare line feeds", "DispInfo>x\n[1.0024]\n1-p.zip\n", "1.0023", PlanOutcome::kUpToDate, 0},
      {"equal at four decimals", "DispInfo>x\r\n[1.0023]\r\n1-p.zip\r\n", "1.00235",
       PlanOutcome::kUpToDate, 0},
      {"newer versions without lines", "DispInfo>x\r\n[1.0024]\r\n[1.0025]\r\n", "1.0023",
       PlanOutcome::kUpToDate, 2},
      {"no installed version", "DispInfo>x\r\n[1.0024]\r\n1-p.zip\r\n", "", PlanOutcome::kUpdate,
       1},
  };
  // Without DispInfo the plan stops, though versions are still listed. Bare line feeds yield no
  // versions. Versions compare at four decimals, so 1.00235 equals 1.0023. Newer headers without
  // patch lines leave nothing to do, and an empty installed version takes every version.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const UpdatePlan plan = PlanUpdate(c.manifest, c.installed, kNoTrust, false);
    EXPECT_EQ(plan.outcome, c.outcome);
    EXPECT_EQ(plan.versions.size(), c.versions);
  }
  // Bare line feeds set the flag even when no patch line follows.
  EXPECT_TRUE(PlanUpdate("DispInfo>x\n[1.0024]\n", "1.0023", kNoTrust, false).bareLineFeeds);
}

TEST(UpdatePlan, DigestLinesAndConfiguredKeys) {
  const std::string manifest = "DispInfo>x\r\n[1.0024]\r\n1-a.zip\r\n1-d/b.zip\r\n";
  ManifestTrust trust;
  // Digests are keyed by the patch name as listed, folder included; 10 is the size field, which is
  // checked below.
  trust.digests["a.zip"] = PatchDigest{10, {}};
  // Without keys a missing digest line is no reason to stop; with keys it is.
  UpdatePlan plan = PlanUpdate(manifest, "1.0023", trust, false);
  EXPECT_EQ(plan.outcome, PlanOutcome::kUpdate);
  ASSERT_EQ(plan.versions[0].patches.size(), 2u);
  // With false as the last argument, a missing digest only leaves hasDigest false.
  EXPECT_FALSE(plan.versions[0].patches[0].hasDigest);  // d/b.zip, the last line, comes first
  EXPECT_TRUE(plan.versions[0].patches[1].hasDigest);
  EXPECT_EQ(plan.versions[0].patches[1].digest.size, 10);
  // With true as the last argument, the first patch in install order that lacks a digest line ends
  // the plan and is named.
  plan = PlanUpdate(manifest, "1.0023", trust, true);
  EXPECT_EQ(plan.outcome, PlanOutcome::kUncheckedPatch);
  EXPECT_EQ(plan.uncheckedPatch, "d/b.zip");
  trust.digests["d/b.zip"] = PatchDigest{20, {}};
  // Once every patch has a digest line, the plan goes ahead.
  EXPECT_EQ(PlanUpdate(manifest, "1.0023", trust, true).outcome, PlanOutcome::kUpdate);
}

}  // namespace
