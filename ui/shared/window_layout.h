// Where everything of the main window sits and which image it shows: the one description that
// every front end's window (GTK, Win32) draws from, so the windows cannot drift apart.
// Positions are pixels in the window's client coordinates; images are resource numbers of
// resources/bitmaps. No OS header: this is plain data.
#pragma once

#include <cstdint>

#include "launcher/config_keys.h"

namespace layout {

// Control ids of the window's buttons and web views.
enum ControlId {
  IDC_EXIT = 1025,
  IDC_OFFICIAL = 1026,
  IDC_TOPUP = 1027,
  IDC_GUIDE = 1028,
  IDC_FORUM = 1029,
  IDC_MINIMISE = 1032,
  IDC_REGISTER = 1033,
  IDC_SERVICE = 1035,
  IDC_WEB_MAIN = 1038,
  IDC_WEB_PIC0 = 1039,
  IDC_START = 1041,
  IDC_WEB_PIC1 = 1044,
};

// The window's title (UTF-8), seen on the task bar only.
inline constexpr char kWindowTitle[] = "《Kesta》自动更新程序";

// Backgrounds: the window's (pure green outside its shape) and the Loading splash's.
inline constexpr int kBackImage = 140;
inline constexpr int kSplashImage = 200;
inline constexpr int kWindowWidth = 984, kWindowHeight = 638;
inline constexpr int kSplashWidth = 369, kSplashHeight = 163;
// The transparency key as 0xRRGGBB: such pixels are cut out of the window, for the eye and
// for the mouse.
inline constexpr uint32_t kKeyColourRgb = 0x00FF00;

// The fade-in: the opacity starts at kFadeStart of 255 and rises by kFadeStep each tick.
inline constexpr int kFadeStart = 1;
inline constexpr int kFadeStep = 5;

// An image button: where it sits and its normal, hover and pressed images; the button's size
// is its normal image's.
struct ButtonSkin {
  int id;
  int x, y;
  int normal, hover, pressed;
};
inline constexpr ButtonSkin kMinSkin{IDC_MINIMISE, 827, 55, 153, 155, 154};
inline constexpr ButtonSkin kExitSkin{IDC_EXIT, 887, 55, 156, 158, 157};
inline constexpr ButtonSkin kOfficialSkin{IDC_OFFICIAL, 250, 100, 147, 149, 148};
inline constexpr ButtonSkin kRegisterSkin{IDC_REGISTER, 355, 100, 162, 164, 163};
inline constexpr ButtonSkin kGuideSkin{IDC_GUIDE, 460, 100, 1050, 1052, 1051};
inline constexpr ButtonSkin kTopUpSkin{IDC_TOPUP, 565, 100, 159, 161, 160};
inline constexpr ButtonSkin kForumSkin{IDC_FORUM, 670, 100, 1053, 1055, 1054};
inline constexpr ButtonSkin kServiceSkin{IDC_SERVICE, 775, 100, 216, 218, 217};
// The eight buttons in the order the window skins them.
inline constexpr ButtonSkin kButtonSkins[] = {kMinSkin,   kExitSkin,  kOfficialSkin, kRegisterSkin,
                                              kGuideSkin, kTopUpSkin, kForumSkin,    kServiceSkin};

// The start button: its place and its images, chosen by skin.
inline constexpr int kStartX = 401, kStartY = 503;
inline constexpr int kStartWidth = 200, kStartHeight = 57;
enum StartButtonImage {
  kStartNormalImage = 228,
  kStartPressedImage = 229,
  kStartHoverImage = 230,
  kStartDisabledImage = 241,
};
// The four images of one start button skin (0: none).
struct StartSkinImages {
  int normal, hover, pressed, disabled;
};
// While updating: disabled, with a disabled image (so never hover-tracked).
inline constexpr StartSkinImages kStartUpdating{kStartNormalImage, kStartHoverImage,
                                                kStartPressedImage, kStartDisabledImage};
// Ready after an update.
inline constexpr StartSkinImages kStartReadyAfterUpdate{kStartNormalImage, kStartHoverImage,
                                                        kStartPressedImage, 0};
// Ready without an update: the hover look is the pressed image, and pushed it shows the grey
// one.
inline constexpr StartSkinImages kStartReadyNoUpdate{kStartNormalImage, kStartPressedImage,
                                                     kStartDisabledImage, 0};

// The three web views and the configuration key of each page ("图片0" gets "??tt=" and the
// time appended, so its page never comes from a cache).
struct WebPlace {
  int id;
  int x, y, width, height;
  const char* key;  // GBK
  bool addTime;
};
inline constexpr WebPlace kWebPlaces[] = {
    {IDC_WEB_MAIN, 260, 170, 380, 265, kKeyMainWeb, false},
    {IDC_WEB_PIC0, 645, 170, 228, 130, kKeyPicture0, true},
    {IDC_WEB_PIC1, 645, 305, 228, 130, kKeyPicture1, false},
};
inline constexpr char kPictureTimeFormat[] = "??tt=%lld";

// The two image bars: position, fill image and empty image (both 613 x 15).
struct BarPlace {
  int x, y;
  int fill, empty;
};
inline constexpr BarPlace kFileBar{260, 456, 138, 165};
inline constexpr BarPlace kTotalBar{260, 475, 139, 165};
inline constexpr int kBarLength = 613, kBarThickness = 15;

// The version caption's place; its text goes at (663, 541) in the version style.
inline constexpr int kVersionX = 659, kVersionY = 540;
// The status caption (download speed, files to sort) is shown small, right of the start
// button, within this area.
inline constexpr int kStatusX = 652, kStatusY = 510;
struct Area {
  int x, y, width, height;
};
inline constexpr Area kStatusArea{652, 508, 310, 24};

// A caption's look: a logical font given by its cell height and average character width in
// pixels, a weight on the 100..1000 scale, a colour 0x00BBGGRR and a face, drawn one line,
// top-left aligned at the display's position plus (dx, dy), glyphs only.
struct CaptionStyle {
  int dx, dy;        // text offset from the display's own position
  int fontWidth;     // average character width in pixels
  int fontHeight;    // character cell height in pixels, internal leading included
  int fontWeight;    // 100 (thin) .. 900 (heavy); 1000 asks for the heaviest there is
  uint32_t colour;   // 0x00BBGGRR
  const char* face;  // UTF-8; an installed CJK face stands in when it is missing
};
// The style of every caption that redraws itself, and of the background's text in a paint of
// the window.
inline constexpr CaptionStyle kDefaultCaptionStyle{8, 2, 5, 13, 1000, 0x7FF5D8, "黑体"};
// The version caption in a paint of the window.
inline constexpr CaptionStyle kVersionCaptionStyle{4, 1, 7, 14, 700, 0x7FF5D8, "黑体"};
// The splash's text after a Loading step.
inline constexpr CaptionStyle kLoadingCaptionStyle{220, 20, 9, 18, 700, 0xFFFFFF, "黑体"};
// The splash's text and its dots: "Loading " and one to six dots, then again.
inline constexpr char kLoadingText[] = "Loading ";
inline constexpr int kLoadingMaxDots = 6;

// The configuration key each link button opens.
struct LinkKey {
  int id;
  const char* key;  // GBK
};
inline constexpr LinkKey kLinkKeys[] = {
    {IDC_OFFICIAL, kKeyOfficialWeb}, {IDC_REGISTER, kKeyRegisterWeb}, {IDC_GUIDE, kKeyBeginnerWeb},
    {IDC_TOPUP, kKeyTopUpWeb},       {IDC_FORUM, kKeyForumWeb},       {IDC_SERVICE, kKeyServiceWeb},
};

// The About box's entry in the window's (system) menu and its title.
inline constexpr char kAboutMenuText[] = "&About Quillon...";
inline constexpr char kAboutTitle[] = "About Quillon";
// The caption of message boxes that bring none of their own.
inline constexpr char kAppCaption[] = "Quillon";

// The buttons' hover test: inside when the point is within the rectangle, its right and
// bottom edge (one past the last pixel) included.
constexpr bool InsideForHover(int px, int py, int x, int y, int width, int height) {
  return px >= x && px <= x + width && py >= y && py <= y + height;
}

}  // namespace layout
