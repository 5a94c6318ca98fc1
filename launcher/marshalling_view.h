// A View that may be called from any thread: calls on the loop's thread go straight to the
// window, calls from other threads are posted to the loop in order (and dropped once the
// window closed).
#pragma once

#include <memory>

#include "launcher/post_box.h"
#include "launcher/view.h"

class CMarshallingView : public View {
 public:
  CMarshallingView(View& target, MainLoop& loop, std::shared_ptr<CPostBox> box)
      : m_target(target), m_loop(loop), m_box(std::move(box)) {}

  void SetUpWindow() override { Run([](View& v) { v.SetUpWindow(); }); }
  bool FadeInStep() override { return m_target.FadeInStep(); }  // timers run on the loop
  void SetVersionCaption(const std::string& text) override {
    Run([text](View& v) { v.SetVersionCaption(text); });
  }
  void SetStatusText(const std::string& text) override {
    Run([text](View& v) { v.SetStatusText(text); });
  }
  void AppendStatusText(const std::string& text) override {
    Run([text](View& v) { v.AppendStatusText(text); });
  }
  void EnableStartButton(StartButtonSkin skin) override {
    Run([skin](View& v) { v.EnableStartButton(skin); });
  }
  void ShowLaunchSplash() override { Run([](View& v) { v.ShowLaunchSplash(); }); }
  void LoadingStep() override { Run([](View& v) { v.LoadingStep(); }); }
  void DrawBar(BarId bar, int position, int maximum) override {
    Run([=](View& v) { v.DrawBar(bar, position, maximum); });
  }
  void RunStateChanged(RunState state, RunOutcome outcome) override {
    Run([=](View& v) { v.RunStateChanged(state, outcome); });
  }

 private:
  template <typename F>
  void Run(F f) {
    if (m_loop.IsLoopThread()) {
      f(m_target);
    } else {
      View* target = &m_target;
      m_box->Post([f, target] { f(*target); });
    }
  }

  View& m_target;
  MainLoop& m_loop;
  std::shared_ptr<CPostBox> m_box;
};
