/*
 * Links the window's nine buttons and its commands to the host and the controller. The constructor
 * reorders the buttons into skin order with start last and binds m_start to that last slot.
 * Skinning sets each button's hover-tracking flag, which OnMouseMove reads. The player's check and
 * repair move through m_repairStep via StartCheck, BoxFor, ReportBoxOpens and RepairChosen, and
 * RunStateChanged resets it. Two file-level counters drive the fade-in and the Loading dots.
 */
#include "ui/shared/window_core.h"

#include "data/config_store.h"
#include "platform/encoding.h"

using namespace layout;

namespace {

// The buttons the mouse enables and disables, in the order a move visits them; the start
// button comes last, and only while it has no disabled image.
constexpr int kHoverOrder[] = {IDC_MINIMISE, IDC_EXIT,  IDC_REGISTER, IDC_OFFICIAL,
                               IDC_TOPUP,    IDC_GUIDE, IDC_FORUM,    IDC_SERVICE};

// Linear search that skips null slots; the first match wins.
WindowButton* FindButton(const CWindowCore::Buttons& buttons, int id) {
  for (WindowButton* button : buttons) {
    if (button != nullptr && button->Id() == id) return button;
  }
  return nullptr;
}

// Slots 0 to 7 follow kButtonSkins and slot 8 holds the start button; an id not given leaves its
// slot null.
CWindowCore::Buttons InSkinOrder(const CWindowCore::Buttons& given) {
  CWindowCore::Buttons ordered{};
  size_t n = 0;
  for (const ButtonSkin& skin : kButtonSkins) ordered[n++] = FindButton(given, skin.id);
  ordered[n] = FindButton(given, IDC_START);
  return ordered;
}

// The process-wide counters of the fade-in and of the Loading dots.
int s_fadeOpacity = kFadeStart;
int s_loadingDots = 0;

}  // namespace

// m_buttons is declared before m_start, so it is filled before m_start binds to its last slot.
CWindowCore::CWindowCore(WindowHost& host, const Buttons& buttons)
    : m_host(host), m_buttons(InSkinOrder(buttons)), m_start(*m_buttons.back()) {}

WindowButton* CWindowCore::ButtonById(int id) const { return FindButton(m_buttons, id); }

void CWindowCore::SkinButtons() {
  for (const ButtonSkin& skin : kButtonSkins) {
    WindowButton* button = ButtonById(skin.id);
    if (button != nullptr) {
      // The disabled image is 0, so each of these eight ends up hover-tracked.
      SkinButton(*button, skin.x, skin.y, skin.normal, skin.hover, skin.pressed, 0);
    }
  }
  ButtonById(IDC_OFFICIAL)->TakeFocus();
}

void CWindowCore::SkinStartButtonForUpdating() {
  m_start.Move(kStartX, kStartY);
  // kStartUpdating has a disabled image, so the mouse leaves the start button alone while
  // updating.
  SkinStartButton(kStartUpdating);
  m_start.Enable(false);
}

void CWindowCore::EnableStartButton(StartButtonSkin skin) {
  const bool afterUpdate = skin == StartButtonSkin::ReadyAfterUpdate;
  // Neither ready skin has a disabled image, so from here the mouse enables and disables the start
  // button.
  SkinStartButton(afterUpdate ? kStartReadyAfterUpdate : kStartReadyNoUpdate);
  m_start.Enable(true);
  m_start.Redraw();
  if (afterUpdate) m_start.TakeFocus();
}

void CWindowCore::ShowButtons(bool show) {
  for (WindowButton* button : m_buttons) button->Show(show);
}

void CWindowCore::SkinButton(WindowButton& button, int x, int y, int normal, int hover, int pressed,
                             int disabled) {
  // (0, 0) keeps the current place, which is why SkinStartButton can pass 0, 0.
  if (x > 0 || y > 0) button.Move(x, y);
  button.LoadImages(normal, hover, pressed, disabled);
  // Example: kStartUpdating's disabled image 241 makes this false; the ready skins' 0 makes it
  // true.
  button.m_hoverTrackingAllowed = disabled == 0;
}

void CWindowCore::SkinStartButton(const StartSkinImages& images) {
  SkinButton(m_start, 0, 0, images.normal, images.hover, images.pressed, images.disabled);
}

// The point and the button's rectangle are both in the window's client coordinates, which
// compares as their screen positions would.
void CWindowCore::TrackButtonHover(WindowButton& button, int x, int y) {
  // Example: a button at (401, 503) that is 200 wide counts x 601 as inside and 602 as outside.
  const bool inside = InsideForHover(x, y, button.X(), button.Y(), button.Width(), button.Height());
  if (!inside) {
    // m_mouseState lets Enable run only on a change: entering sets 1 and enables, leaving resets
    // to 0 and disables, and further moves change nothing.
    if (button.m_mouseState != 0) {
      button.m_mouseState = 0;
      button.Enable(false);
    }
  } else if (button.m_mouseState != 1) {
    button.m_mouseState = 1;
    button.Enable(true);
  }
}

void CWindowCore::OnMouseMove(int x, int y) {
  for (int id : kHoverOrder) TrackButtonHover(*ButtonById(id), x, y);
  if (m_start.m_hoverTrackingAllowed) TrackButtonHover(m_start, x, y);
}

void CWindowCore::OnCommand(int id) {
  // Link ids are matched first and return before the switch.
  for (const LinkKey& link : kLinkKeys) {
    if (link.id == id) {
      OpenLink(link.key);
      return;
    }
  }
  switch (id) {
    case IDC_MINIMISE:
      m_host.Minimise();
      break;
    case IDC_EXIT:
      // An unset command does nothing, so ids work before commands are filled.
      if (commands.onExit) commands.onExit();
      break;
    case IDC_START:
      if (commands.onStartGame) commands.onStartGame();
      break;
    default:
      break;
  }
}

void CWindowCore::OpenLink(const char* key) {
  // The configured value is GBK and is converted to UTF-8; an empty result opens nothing.
  const std::string value = platform::GbkToUtf8Lossy(ConfigGetValue(key));
  if (value.empty()) return;
  m_host.OpenWebAddress(value, std::string("link ") + key);
}

// ---- repair

void CWindowCore::RunStateChanged(RunState state) {
  m_runState = state;
  // A check or repair that halted (no index, a refused one, no mirror) ends here.
  if (state == RunState::Halted || state == RunState::Ended) m_repairStep = RepairStep::kNone;
}

bool CWindowCore::RepairOffered() const {
  // Both a ready state and an idle step with a check command are required; during Opening or an
  // update this is false.
  return (m_runState == RunState::ReadyCurrent || m_runState == RunState::ReadyUpdated) &&
         CanStartCheck();
}

bool CWindowCore::CanStartCheck() const {
  return m_repairStep == RepairStep::kNone && commands.onCheckFiles != nullptr;
}

void CWindowCore::StartCheck() {
  // The step is set before the call, so a report that arrives during onCheckFiles already sees
  // kChecking.
  m_repairStep = RepairStep::kChecking;
  if (commands.onCheckFiles) commands.onCheckFiles();
}

CWindowCore::ReportBox CWindowCore::BoxFor(const MaintenanceReport& report) const {
  if (m_repairStep == RepairStep::kChecking) return ReportBox::kCheckResult;
  // A repair report that has not finished opens no box and leaves the step at kRepairing.
  if (m_repairStep == RepairStep::kRepairing && report.repairFinished) {
    return ReportBox::kRepairResult;
  }
  return ReportBox::kNone;
}

// Clearing the step lets RepairChosen follow the check's box and lets a later check start.
void CWindowCore::ReportBoxOpens() { m_repairStep = RepairStep::kNone; }

void CWindowCore::RepairChosen() {
  if (!commands.onRepairFiles) return;
  // Set before the call, so the repair's reports reach BoxFor as kRepairing.
  m_repairStep = RepairStep::kRepairing;
  commands.onRepairFiles();
}

// ---- the fade-in and the splash

bool NextFadeStep(int* opacity) {
  // Example: from kFadeStart 1 in steps of 5, the 50th step reaches 251. The 51st would give 256,
  // so it clamps to 255 and returns true, and later calls stay at 255.
  s_fadeOpacity += kFadeStep;
  if (s_fadeOpacity <= 255) {
    *opacity = s_fadeOpacity;
    return false;
  }
  s_fadeOpacity = 255;
  *opacity = 255;
  return true;
}

LoadingText NextLoadingStep() {
  // Example: calls one to six each add a dot; the seventh resets the count and replaces the text,
  // so a cycle takes seven calls.
  if (++s_loadingDots <= kLoadingMaxDots) return {".", false};
  s_loadingDots = 0;
  return {kLoadingText, true};
}
