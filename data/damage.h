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
  // A pack whose table has blocks over one another or over the table, or an id twice: written
  // in place, one entry would damage another, so the pack is built anew from its sound entries
  // and the damaged ones fetched (each reported on its own).
  kPackTableDamaged,
  kEntryMissing,    // the pack's table lacks the id
  kEntryTruncated,  // the entry's block runs past the end of the pack
  kEntrySizeDiffers,
  kEntryContentDiffers,
};
// The damage in a few English words, for logs and the terminal ("missing").
const char* DamageText(Damage what);
