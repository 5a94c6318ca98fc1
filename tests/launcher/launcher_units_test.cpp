// The controller's small pieces: patch line names, the patch-name check, the progress bars,
// the launch texts, and the terminal front end's loop.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "data/patch_line.h"
#include "launcher/controller.h"
#include "launcher/launch_settings.h"
#include "launcher/progress_bar.h"
#include "tests/support/test_support.h"
#include "ui/term/term_main_loop.h"
#include "ui/term/term_view.h"

namespace {

// Each case traces one manifest line: the number before the first "-" gives the thread count, held
// between 1 and 8, and the rest is the patch name, whose last path part is the file name; so
// "2-dir/" has an empty file name, and "-3-a.zip" has an empty count and gets 1 thread.
TEST(PatchLine, NamesAndThreadCount) {
  const struct {
    const char* line;
    const char* patchName;
    const char* fileName;
    int threads;
  } cases[] = {
      {"4-patches/v24/a.zip", "patches/v24/a.zip", "a.zip", 4},
      {"12-a.zip", "a.zip", "a.zip", 8},      // more than 8 threads: 8
      {"0-a.zip", "a.zip", "a.zip", 1},       // 0 or less: 1
      {"-3-a.zip", "3-a.zip", "3-a.zip", 1},  // the first "-" starts the name
      {"a.zip", "a.zip", "a.zip", 1},         // no "-": the whole line is the name
      {"2-dir/", "dir/", "", 2},
  };
  // The line is streamed into each failure so the failing case can be told apart.
  for (const auto& c : cases) {
    EXPECT_EQ(PatchNameOf(c.line), c.patchName) << c.line;
    EXPECT_EQ(FileNameOf(c.patchName), c.fileName) << c.line;
    EXPECT_EQ(ThreadCountOf(c.line), c.threads) << c.line;
  }
}

TEST(PatchLine, OnlyNamesThatStayInTheGameFolderAreSafe) {
  const struct {
    const char* name;
    bool safe;
  } cases[] = {
      {"a.zip", true},
      {"patches/v24/a.zip", true},
      {"dir..name/a.zip", true},  // ".." inside a name is just a name
      {"", false},
      {"/etc/a.zip", false},
      {"\\a.zip", false},
      {"C:/a.zip", false},
      {"../a.zip", false},
      {"a/../../b.zip", false},
      {"a\\..\\b.zip", false},
      {"a/..", false},
      {"a.zip\r\nHost: x", false},
      {"a\tb.zip", false},
      {"a\x7f.zip", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSafePatchName(c.name), c.safe) << '"' << c.name << '"';
  }
}

// Keeps only the DrawBar calls, as (position, maximum) pairs, so a test can check what a bar last
// drew; every other View call does nothing.
class RecordingView : public View {
 public:
  void SetVersionCaption(const std::string&) override {}
  void SetStatusText(const std::string&) override {}
  void AppendStatusText(const std::string&) override {}
  void EnableStartButton(StartButtonSkin) override {}
  void ShowLaunchSplash() override {}
  void LoadingStep() override {}
  void DrawBar(BarId, int position, int maximum) override {
    draws.push_back({position, maximum});
  }
  std::vector<std::pair<int, int>> draws;
};

TEST(ProgressBar, SetPosClampsToTheMaximumAndReturnsOnlyIncreases) {
  RecordingView view;
  CProgressBar bar(view, BarId::File);
  bar.SetRange(1000);
  EXPECT_EQ(bar.Position(), 0);
  const struct {
    int position;
    int increase;
    int shown;
  } steps[] = {
      {300, 300, 300}, {250, 0, 250}, {700, 450, 700}, {5000, 300, 1000}, {-5, 0, -5},
  };
  // SetPos returns the rise from the previous position, 0 when it falls: 250 after 300 gives 0,
  // 700 then gives 450, and 5000 is clamped to 1000 for a rise of 300; -5 is not clamped, so the
  // Advance(400) below reaches 395.
  for (const auto& s : steps) {
    EXPECT_EQ(bar.SetPos(s.position), s.increase) << s.position;
    EXPECT_EQ(bar.Position(), s.shown) << s.position;
    EXPECT_EQ(view.draws.back(), std::make_pair(s.shown, 1000)) << s.position;
  }
  bar.Advance(400);
  EXPECT_EQ(bar.Position(), 395);
  bar.Advance(10000);
  EXPECT_EQ(bar.Position(), 1000);
}

TEST(ProgressBar, TheTotalBarFollowsTheFileBar) {
  RecordingView view;
  CProgressBar file(view, BarId::File), total(view, BarId::Total);
  total.SetRange(3000);
  total.SetPos(1);
  file.SetRange(1000);
  // The file bar's rises, 200, 400, 0 and 400, add up to its full 1000; the repeated 600 adds
  // nothing, so the total ends at 1 + 1000 = 1001.
  for (int held : {200, 600, 600, 1000}) total.Advance(file.SetPos(held));
  EXPECT_EQ(total.Position(), 1001);
}

TEST(LaunchTexts, TokenDateTextAndCommandLine) {
  struct tm day {};
  day.tm_yday = 365;  // 31 December of a leap year
  day.tm_year = 124;
  day.tm_mday = 31;
  // The date text joins the day of the year, the years since 1900 and the day of the month with
  // colons.
  EXPECT_EQ(DailyDateText(day), "365:124:31");
  // Expected from an independent MD5 of "365:124:31" and the default salt.
  EXPECT_EQ(DailyToken(day, kDefaultLaunchSalt), "b188fb7b0ddb209db4db8a8f5636a508");
  EXPECT_EQ(std::string(kDefaultLaunchSalt).size(), 19u);
  // The command line is the quoted client name, the day number, Yes and the token, each followed
  // by a space.
  EXPECT_EQ(LaunchCommandLine("KorvaneM.exe", 365, "b188fb7b0ddb209db4db8a8f5636a508"),
            "\"KorvaneM.exe\" 365 Yes b188fb7b0ddb209db4db8a8f5636a508 ");
}

TEST(TermMainLoop, RunsPostsInOrderFromAnyThreadAndTimersUntilQuit) {
  CTermMainLoop loop;
  std::vector<int> seen;
  int ticks1 = 0, ticks2 = 0;
  loop.SetTimerHandler([&](int id) {
    if (id == 1 && ++ticks1 == 3) loop.KillTimer(1);
    if (id == 2) ++ticks2;
    // Quit waits for both timer 1's third tick and all 100 posts, so Run cannot return while posts
    // are still owed.
    if (ticks1 == 3 && seen.size() == 100) loop.Quit();
  });
  loop.SetTimer(1, 10);
  loop.SetTimer(2, 5);
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) {
      // The poster runs on its own thread, so IsLoopThread is false there while the loop runs on
      // this one.
      EXPECT_FALSE(loop.IsLoopThread());
      loop.Post([&seen, i] { seen.push_back(i); });
    }
  });
  loop.Run();
  poster.join();
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_EQ(ticks1, 3);  // killed after its third tick
  // Timer 2 keeps ticking every 5 ms until Quit, so only a lower bound on its count holds.
  EXPECT_GE(ticks2, 3);
  // After Quit, posts are dropped and Run returns at once.
  loop.Post([&seen] { seen.push_back(-1); });
  loop.Run();
  EXPECT_EQ(seen.size(), 100u);
}

TEST(TermView, BarText) {
  // Ten cells at width 10: 55 of 100 fills five, positions are held to 0..100%, and a maximum of 0
  // shows as full.
  EXPECT_EQ(CTermView::BarText(0, 100, 10), "[          ]   0%");
  EXPECT_EQ(CTermView::BarText(55, 100, 10), "[#####     ]  55%");
  EXPECT_EQ(CTermView::BarText(200, 100, 10), "[##########] 100%");
  EXPECT_EQ(CTermView::BarText(-3, 100, 10), "[          ]   0%");
  EXPECT_EQ(CTermView::BarText(1, 0, 10), "[##########] 100%");
}

TEST(TermView, RateText) {
  // A negative rate prints as -- and a zero limit as none; 256 * 1024 reads as 256.00 K/s, and a
  // zero rate as 0 b/s.
  EXPECT_EQ(CTermView::RateText(-1, 0), "--, limit none");
  EXPECT_EQ(CTermView::RateText(256 * 1024, 256 * 1024), "256.00 K/s, limit 256.00 K/s");
  EXPECT_EQ(CTermView::RateText(0, 2 * 1024 * 1024), "0 b/s, limit 2.00 M/s");
}

TEST(TermView, LogShowsOneBarLinePerTenthOfTheTotal) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  {
    CTermView view(out, false);
    // Three patches of 100 bytes, the file bar starting again for each, in steps of 5.
    view.DrawBar(BarId::Total, 1, 300);
    for (int patch = 0; patch < 3; ++patch) {
      for (int done = 5; done <= 100; done += 5) {
        view.DrawBar(BarId::File, done, 100);
        view.DrawBar(BarId::Total, patch * 100 + done, 300);
      }
    }
  }
  fclose(out);
  const std::string log(text, size);
  free(text);
  // 0%, then every tenth up to 100%: 11 lines, not one per tenth of every file.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 11) << log;
  // The last line shows both bars full, each 20 cells wide in the log.
  EXPECT_NE(log.find("total [####################] 100%  file [####################] 100%\n"),
            std::string::npos)
      << log;
}

}  // namespace
