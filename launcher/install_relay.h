// The installation thread's view of the window. Installation runs on a thread of its own and
// must never touch the controller: every view call is posted to the loop in order (the bars
// are the controller's), a message box is shown by the loop while this thread waits for it,
// and the flags installation raises are collected here and handed over with the result.
#pragma once

#include <memory>
#include <string>

#include "data/manifest_trust.h"
#include "data/patch_install.h"
#include "launcher/post_box.h"
#include "launcher/progress_bar.h"
#include "launcher/view.h"

class CPatchSequence;

// What one installation leaves for the loop to act on.
struct InstallOutcome {
  bool installed = false;      // the archive was installed (or was no archive to install)
  bool showedMessage = false;  // installation told the player why it stopped
  bool selfUpdate = false;     // the archive held the updater's own executable
  bool exitRequested = false;  // a file could not be replaced: the window ends
  bool digestMismatch = false;  // the archive is not what its digest line lists: not installed
};

class CInstallRelay : public IInstallView {
 public:
  // view, loop, fileBar and sequence are reached only inside tasks posted through box, which
  // run on the loop's thread and never after the window closed the box.
  CInstallRelay(std::shared_ptr<CPostBox> box, View& view, MainLoop& loop, CProgressBar& fileBar,
                CPatchSequence* sequence)
      : m_box(std::move(box)),
        m_view(&view),
        m_loop(&loop),
        m_fileBar(&fileBar),
        m_sequence(sequence) {}

  // Before Run: the archive must have this size and SHA-256, or it is deleted with its resume
  // data instead of installed.
  void ExpectDigest(const PatchDigest& digest) {
    m_digest = digest;
    m_checkDigest = true;
  }
  // Installation thread: checks the archive when a digest is expected, installs it, then
  // posts the outcome to the controller.
  void Run(const std::string& archivePath);

  void SetStatusText(const std::string& text) override;
  void FileBarSetRange(int maximum) override;
  void FileBarAdvance(int delta) override;
  void ShowInstallMessage(const std::string& text) override;
  void OnExit() override { m_outcome.exitRequested = true; }
  void SetSelfUpdateFlags() override { m_outcome.selfUpdate = true; }

 private:
  bool MatchesDigest(const std::string& archivePath);

  std::shared_ptr<CPostBox> m_box;
  View* m_view;
  MainLoop* m_loop;
  CProgressBar* m_fileBar;
  CPatchSequence* m_sequence;
  InstallOutcome m_outcome;  // installation thread only, until it is posted
  bool m_checkDigest = false;
  PatchDigest m_digest;
};
