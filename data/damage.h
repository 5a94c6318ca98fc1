// What a check of the game folder can find wrong with a file or a pack entry. A header of its
// own so that front ends can word a damage without the index and the verifier behind it.
#pragma once

enum class Damage {
  kMissing,         // the file (or pack) is not there
  kNotAFile,        // a folder or anything else stands at its path
  kTruncated,       // shorter than listed
  kSizeDiffers,     // longer than listed
  kContentDiffers,  // the listed size, other bytes
  kPackUnreadable,  // a pack whose header or table cannot be read: every entry is fetched
  kEntryMissing,    // the pack's table lacks the id
  kEntryTruncated,  // the entry's block runs past the end of the pack
  kEntrySizeDiffers,
  kEntryContentDiffers,
};
// The damage in a few English words, for logs and the terminal ("missing").
const char* DamageText(Damage what);
