/*
 * A state counts only when its image exists: pushed without a pressed image but focused with a
 * hover image gives Hover.
 */
#include "ui/shared/window_button.h"

ButtonImage ChooseButtonImage(bool pushed, bool focused, bool disabled, bool hasPressed,
                              bool hasHover, bool hasDisabled) {
  if (pushed && hasPressed) return ButtonImage::Pressed;
  if (focused && hasHover) return ButtonImage::Hover;
  if (disabled && hasDisabled) return ButtonImage::Disabled;
  return ButtonImage::Normal;
}
