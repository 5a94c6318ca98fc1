// CWindowCore: the half of the main window that is the same whatever toolkit draws it. It knows
// the nine image buttons through WindowButton and decides what the mouse does to them (hover
// enables, leaving disables), how they and the start button are skinned, what a command does
// (a link button's page, minimise, exit, start) and where a repair the player asked for stands.
// The window keeps its toolkit's calls and gives the core the few it needs (WindowHost).
//
// Threads: the window's thread only, like the window.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "launcher/view.h"
#include "ui/shared/window_button.h"
#include "ui/shared/window_commands.h"
#include "ui/shared/window_layout.h"

// What the core asks of the window's toolkit.
class WindowHost {
 public:
  // The minimise button: the window goes to the task bar.
  virtual void Minimise() = 0;
  // Opens a UTF-8 value with the system's default handler when it is a web address
  // (LinkAddressToOpen); what names the asker in the trace.
  virtual void OpenWebAddress(const std::string& utf8, const std::string& what) = 0;

 protected:
  ~WindowHost() = default;
};

class CWindowCore {
 public:
  using Buttons = std::array<WindowButton*, 9>;

  // buttons: the window's nine, in any order, each control id once. They and host outlive the
  // core.
  CWindowCore(WindowHost& host, const Buttons& buttons);
  CWindowCore(const CWindowCore&) = delete;
  CWindowCore& operator=(const CWindowCore&) = delete;

  // What the buttons and the menu ask of the controller.
  WindowCommands commands;

  // The button with control id id; nullptr for none.
  WindowButton* ButtonById(int id) const;
  // The nine in the order they are skinned (kButtonSkins), the start button last.
  const Buttons& AllButtons() const { return m_buttons; }

  // The eight buttons of kButtonSkins at their places with their images; then the official
  // site's button takes the focus.
  void SkinButtons();
  // The start button at its place with the updating look, disabled.
  void SkinStartButtonForUpdating();
  // The start button with the look of skin, enabled; after an update it takes the focus.
  void EnableStartButton(StartButtonSkin skin);
  void ShowButtons(bool show);

  // A mouse move over the window's surface or over a disabled button, in the window's client
  // coordinates: each button with no disabled image is enabled while the pointer is over it
  // (InsideForHover) and disabled once it has left.
  void OnMouseMove(int x, int y);
  // A button's or a web page's command: a link button opens its configured page, then
  // minimise, exit and start; any other id does nothing.
  void OnCommand(int id);

  // ---- the repair the player asks for from the window's menu
  void RunStateChanged(RunState state);
  // The repair item is offered while the window is ready (not during an update or a launch)
  // and no check or repair of the player's is under way.
  bool RepairOffered() const;
  // A check can start now: none of the player's is under way and the controller has one.
  bool CanStartCheck() const;
  // The repair item was chosen: the check starts; its report comes to BoxFor.
  void StartCheck();
  // The box a maintenance report calls for: after the player's check, what it found (and the
  // question whether to repair); after the player's repair, once it has finished, its result.
  enum class ReportBox { kNone, kCheckResult, kRepairResult };
  ReportBox BoxFor(const MaintenanceReport& report) const;
  // The report's box opens: the player's check or repair has ended.
  void ReportBoxOpens();
  // The player agreed to repair what the check found: the repair starts.
  void RepairChosen();

 private:
  void SkinButton(WindowButton& button, int x, int y, int normal, int hover, int pressed,
                  int disabled);
  void SkinStartButton(const layout::StartSkinImages& images);
  void TrackButtonHover(WindowButton& button, int x, int y);
  void OpenLink(const char* key);

  WindowHost& m_host;
  Buttons m_buttons;
  WindowButton& m_start;
  RunState m_runState = RunState::Opening;
  enum class RepairStep { kNone, kChecking, kRepairing } m_repairStep = RepairStep::kNone;
};

// The window's nine image buttons of one toolkit's Button type (a WindowButton made from its
// control id).
template <class Button>
struct WindowButtons {
  Button official{layout::IDC_OFFICIAL};
  Button registration{layout::IDC_REGISTER};
  Button guide{layout::IDC_GUIDE};
  Button topUp{layout::IDC_TOPUP};
  Button forum{layout::IDC_FORUM};
  Button service{layout::IDC_SERVICE};
  Button minimise{layout::IDC_MINIMISE};
  Button exit{layout::IDC_EXIT};
  Button start{layout::IDC_START};

  // The order the window creates them in, which is the order the keyboard's focus visits them.
  std::array<Button*, 9> InCreationOrder() {
    return {&minimise, &exit, &official, &registration, &topUp, &guide, &forum, &service, &start};
  }
  CWindowCore::Buttons All() {
    CWindowCore::Buttons all{};
    const std::array<Button*, 9> buttons = InCreationOrder();
    for (size_t i = 0; i < buttons.size(); ++i) all[i] = buttons[i];
    return all;
  }
};

// The fade-in's next step, process-wide (one window a process): the opacity (0..255) to show
// in *opacity; true once it is opaque, the fade done.
bool NextFadeStep(int* opacity);
// The splash text's next Loading step, process-wide: one more dot appended or, after
// kLoadingMaxDots, kLoadingText again in place of the text.
struct LoadingText {
  const char* text;
  bool replace;
};
LoadingText NextLoadingStep();
