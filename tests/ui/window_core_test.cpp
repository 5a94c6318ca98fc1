// The windows' shared core, with stand-in buttons: which image a button shows, what the mouse
// enables and disables, what a command reaches, how the start button is skinned, where the
// player's repair stands, and the main loop's post queue.
#include "ui/shared/window_core.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/shared/post_queue.h"

using namespace layout;

namespace {

TEST(ButtonImage, FirstRuleThatAppliesWins) {
  struct Case {
    bool pushed, focused, disabled, hasPressed, hasHover, hasDisabled;
    ButtonImage expected;
  } cases[] = {
      {true, true, false, true, true, false, ButtonImage::Pressed},  // pushed and focused
      {true, true, false, false, true, false, ButtonImage::Hover},   // no pressed image
      {false, true, true, true, true, true, ButtonImage::Hover},     // focus before disabled
      {false, false, true, true, true, true, ButtonImage::Disabled},
      {false, false, true, true, true, false, ButtonImage::Normal},  // disabled, no such image
      {false, false, false, true, true, true, ButtonImage::Normal},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        ChooseButtonImage(c.pushed, c.focused, c.disabled, c.hasPressed, c.hasHover, c.hasDisabled),
        c.expected)
        << c.pushed << c.focused << c.disabled << c.hasPressed << c.hasHover << c.hasDisabled;
  }
}

// A button that writes down what the core asks of it, "id:call", into a shared log. Every
// image is 40 x 20.
class FakeButton final : public WindowButton {
 public:
  FakeButton(int id, std::vector<std::string>* log) : m_id(id), m_log(log) {}
  int Id() const override { return m_id; }
  int X() const override { return m_x; }
  int Y() const override { return m_y; }
  int Width() const override { return 40; }
  int Height() const override { return 20; }
  void Move(int x, int y) override {
    m_x = x;
    m_y = y;
  }
  void LoadImages(int normal, int hover, int pressed, int disabled) override {
    images = {normal, hover, pressed, disabled};
  }
  void Enable(bool enable) override {
    enabled = enable;
    Note(enable ? "enable" : "disable");
  }
  void Show(bool show) override { Note(show ? "show" : "hide"); }
  void TakeFocus() override { Note("focus"); }
  void Redraw() override {}

  std::vector<int> images;
  bool enabled = true;

 private:
  void Note(const std::string& call) { m_log->push_back(std::to_string(m_id) + ":" + call); }
  const int m_id;
  std::vector<std::string>* m_log;
  int m_x = 0, m_y = 0;
};

class FakeHost final : public WindowHost {
 public:
  void Minimise() override { log.push_back("minimise"); }
  void OpenWebAddress(const std::string& utf8, const std::string& what) override {
    log.push_back("open " + utf8 + " for " + what);
  }
  std::vector<std::string> log;
};

// The nine buttons skinned as the windows do at start-up, with an empty log after it.
class WindowCoreTest : public ::testing::Test {
 protected:
  WindowCoreTest() {
    core.SkinButtons();
    core.SkinStartButtonForUpdating();
    log.clear();
  }
  FakeButton& Button(int id) { return *static_cast<FakeButton*>(core.ButtonById(id)); }

  std::vector<std::string> log;
  FakeHost host;
  FakeButton official{IDC_OFFICIAL, &log}, reg{IDC_REGISTER, &log}, guide{IDC_GUIDE, &log},
      topUp{IDC_TOPUP, &log}, forum{IDC_FORUM, &log}, service{IDC_SERVICE, &log},
      min{IDC_MINIMISE, &log}, exit{IDC_EXIT, &log}, start{IDC_START, &log};
  CWindowCore core{host, {&start, &official, &reg, &guide, &topUp, &forum, &service, &min, &exit}};
};

TEST_F(WindowCoreTest, SkinnedAtTheirPlacesTheOfficialButtonFocusedTheStartButtonDisabled) {
  for (const ButtonSkin& skin : kButtonSkins) {
    EXPECT_EQ(Button(skin.id).X(), skin.x) << skin.id;
    EXPECT_EQ(Button(skin.id).Y(), skin.y) << skin.id;
    EXPECT_EQ(Button(skin.id).images, (std::vector<int>{skin.normal, skin.hover, skin.pressed, 0}));
    EXPECT_TRUE(Button(skin.id).m_hoverTrackingAllowed) << skin.id;
  }
  EXPECT_EQ(start.X(), kStartX);
  EXPECT_EQ(start.Y(), kStartY);
  EXPECT_FALSE(start.enabled);
  EXPECT_FALSE(start.m_hoverTrackingAllowed);  // it has a disabled image while updating
  EXPECT_EQ(core.AllButtons().back(), &start);

  CWindowCore fresh{host, {&official, &reg, &guide, &topUp, &forum, &service, &min, &exit, &start}};
  log.clear();
  fresh.SkinButtons();
  EXPECT_EQ(log, std::vector<std::string>{"1026:focus"});
}

// A walk of the pointer over the window: each step's Enable calls, in order. The official
// button sits at (250, 100) and is 40 x 20; the register button at (355, 100).
TEST_F(WindowCoreTest, TheMouseEnablesTheButtonItEntersAndDisablesTheOneItLeaves) {
  struct Step {
    int x, y;
    std::vector<std::string> calls;
  } walk[] = {
      // Every button starts as "not over it": the first move disables none of them.
      {10, 10, {}},
      {250, 100, {"1026:enable"}},  // the top-left corner
      {290, 120, {}},               // the right and bottom edges count as inside
      {291, 120, {"1026:disable"}},
      {291, 121, {}},  // left already: no second call
      {355, 100, {"1033:enable"}},
      // From one button straight onto the other: the minimise button is visited first, then
      // the register button, then the official one.
      {250, 100, {"1033:disable", "1026:enable"}},
      {kStartX + 1, kStartY + 1, {"1026:disable"}},  // the disabled start button stays so
  };
  for (const Step& step : walk) {
    log.clear();
    core.OnMouseMove(step.x, step.y);
    EXPECT_EQ(log, step.calls) << step.x << "," << step.y;
  }
}

TEST_F(WindowCoreTest, AButtonTheMouseIsAlreadyOnIsNotEnabledAgain) {
  reg.m_mouseState = 1;  // the button saw the move itself
  core.OnMouseMove(356, 101);
  EXPECT_EQ(log, std::vector<std::string>{});
  reg.m_mouseState = 2;  // pressed: a move over it is still "over it"
  core.OnMouseMove(356, 101);
  EXPECT_EQ(log, std::vector<std::string>{"1033:enable"});
  EXPECT_EQ(reg.m_mouseState, 1);
}

TEST_F(WindowCoreTest, TheReadyStartButtonIsHoverTrackedAndTakesTheFocusAfterAnUpdateOnly) {
  struct Case {
    StartButtonSkin skin;
    StartSkinImages images;
    std::vector<std::string> calls;
  } cases[] = {
      {StartButtonSkin::ReadyNoUpdate, kStartReadyNoUpdate, {"1041:enable"}},
      {StartButtonSkin::ReadyAfterUpdate, kStartReadyAfterUpdate, {"1041:enable", "1041:focus"}},
  };
  for (const Case& c : cases) {
    core.SkinStartButtonForUpdating();
    log.clear();
    core.EnableStartButton(c.skin);
    EXPECT_EQ(log, c.calls);
    EXPECT_EQ(start.images, (std::vector<int>{c.images.normal, c.images.hover, c.images.pressed,
                                              c.images.disabled}));
    EXPECT_EQ(start.X(), kStartX);
    EXPECT_TRUE(start.m_hoverTrackingAllowed);
    log.clear();
    core.OnMouseMove(kStartX, kStartY);  // now the mouse enables and disables it too
    core.OnMouseMove(0, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"1041:enable", "1041:disable"}));
  }
}

TEST_F(WindowCoreTest, CommandsReachTheirTargetsAndLinksWithNoPageOpenNothing) {
  std::vector<std::string> reached;
  core.commands.onExit = [&] { reached.push_back("exit"); };
  core.commands.onStartGame = [&] { reached.push_back("start"); };
  core.OnCommand(IDC_MINIMISE);
  core.OnCommand(IDC_EXIT);
  core.OnCommand(IDC_START);
  // No configuration is loaded here: the link buttons have no page to open, and their ids
  // never reach the other commands.
  for (const LinkKey& link : kLinkKeys) core.OnCommand(link.id);
  core.OnCommand(IDC_WEB_MAIN);
  core.OnCommand(0);
  EXPECT_EQ(host.log, std::vector<std::string>{"minimise"});
  EXPECT_EQ(reached, (std::vector<std::string>{"exit", "start"}));

  CWindowCore bare{host, {&official, &reg, &guide, &topUp, &forum, &service, &min, &exit, &start}};
  bare.OnCommand(IDC_EXIT);  // no controller: nothing happens
  bare.OnCommand(IDC_START);
}

TEST_F(WindowCoreTest, ThePlayersRepairIsOfferedWhileReadyAndRunsCheckThenRepair) {
  std::vector<std::string> started;
  core.commands.onCheckFiles = [&] { started.push_back("check"); };
  core.commands.onRepairFiles = [&] { started.push_back("repair"); };
  MaintenanceReport report;
  report.repairFinished = false;
  using Box = CWindowCore::ReportBox;

  EXPECT_FALSE(core.RepairOffered());  // still opening
  for (RunState busy : {RunState::Downloading, RunState::Launched, RunState::Halted}) {
    core.RunStateChanged(busy);
    EXPECT_FALSE(core.RepairOffered()) << static_cast<int>(busy);
  }
  core.RunStateChanged(RunState::ReadyCurrent);
  EXPECT_TRUE(core.RepairOffered());
  EXPECT_EQ(core.BoxFor(report), Box::kNone);  // a report nobody asked for shows nothing

  core.StartCheck();
  EXPECT_EQ(started, std::vector<std::string>{"check"});
  EXPECT_FALSE(core.RepairOffered());
  EXPECT_FALSE(core.CanStartCheck());
  EXPECT_EQ(core.BoxFor(report), Box::kCheckResult);
  core.ReportBoxOpens();
  core.RepairChosen();
  EXPECT_EQ(started, (std::vector<std::string>{"check", "repair"}));
  EXPECT_EQ(core.BoxFor(report), Box::kNone);  // a repair's report before it has finished
  report.repairFinished = true;
  EXPECT_EQ(core.BoxFor(report), Box::kRepairResult);
  core.ReportBoxOpens();
  EXPECT_EQ(core.BoxFor(report), Box::kNone);

  // A check that halts ends the player's repair: no box comes for it.
  core.StartCheck();
  core.RunStateChanged(RunState::Halted);
  EXPECT_EQ(core.BoxFor(report), Box::kNone);
  EXPECT_TRUE(core.CanStartCheck());

  core.commands.onCheckFiles = nullptr;  // no controller to check with: nothing offered
  core.RunStateChanged(RunState::ReadyUpdated);
  EXPECT_FALSE(core.RepairOffered());
}

TEST(PostQueue, RunsInOrderOneWakeUpABatchAndNothingOnceClosed) {
  CPostQueue queue;
  int wakes = 0;
  std::vector<int> ran;
  const auto wake = [&] { ++wakes; };
  queue.Post([&] { ran.push_back(1); }, wake);
  queue.Post(
      [&] {
        ran.push_back(2);
        queue.Post([&] { ran.push_back(4); }, wake);  // the next round's
      },
      wake);
  queue.Post([&] { ran.push_back(3); }, wake);
  EXPECT_EQ(wakes, 1);
  queue.RunPosts();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(wakes, 2);  // the task posted while running woke the loop again
  queue.RunPosts();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));

  queue.Post([&] { ran.push_back(5); }, wake);
  EXPECT_TRUE(queue.Close());  // its wake-up is still on its way
  queue.Post([&] { ran.push_back(6); }, wake);
  queue.RunPosts();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(wakes, 3);
}

TEST(PostQueue, ATaskThatClosesTheQueueStopsTheRestOfItsBatch) {
  CPostQueue queue;
  std::vector<int> ran;
  const auto wake = [] {};
  queue.Post([&] { ran.push_back(1); }, wake);
  queue.Post([&] { queue.Close(); }, wake);
  queue.Post([&] { ran.push_back(3); }, wake);
  queue.RunPosts();
  EXPECT_EQ(ran, std::vector<int>{1});
  EXPECT_FALSE(queue.Close());
}

}  // namespace
