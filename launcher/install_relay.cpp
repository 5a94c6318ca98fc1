#include "launcher/install_relay.h"

#include "download/download_info.h"
#include "launcher/patch_sequence.h"
#include "platform/fs.h"
#include "platform/trace.h"

void CInstallRelay::Run(const std::string& archivePath) {
  if (m_checkDigest && !MatchesDigest(archivePath)) {
    m_outcome.digestMismatch = true;
  } else {
    m_outcome.installed = InstallPatchArchive(*this, archivePath);
  }
  CPatchSequence* sequence = m_sequence;
  m_box->Post([sequence, outcome = m_outcome] { sequence->OnInstallFinished(outcome); });
}

bool CInstallRelay::MatchesDigest(const std::string& archivePath) {
  // Hashed here rather than on the loop: archives run to hundreds of MiB.
  Sha256Digest actual{};
  int64_t size = -1;
  const bool read = Sha256OfFile(archivePath, &actual, &size);
  if (read && size == m_digest.size && actual == m_digest.sha256) return true;
  platform::TraceF("%s: %lld bytes, SHA-256 %s; listed %lld bytes, %s: deleted",
                   archivePath.c_str(), static_cast<long long>(size),
                   read ? Sha256Hex(actual).c_str() : "unreadable",
                   static_cast<long long>(m_digest.size), Sha256Hex(m_digest.sha256).c_str());
  // A resume that joined two versions of the file would join them again from the same
  // resume data: both go.
  platform::RemoveFile(archivePath);
  platform::RemoveFile(PartialFilePath(archivePath));
  return false;
}

void CInstallRelay::SetStatusText(const std::string& text) {
  View* view = m_view;
  m_box->Post([view, text] { view->SetStatusText(text); });
}

void CInstallRelay::FileBarSetRange(int maximum) {
  CProgressBar* bar = m_fileBar;
  m_box->Post([bar, maximum] { bar->SetRange(maximum); });
}

void CInstallRelay::FileBarAdvance(int delta) {
  CProgressBar* bar = m_fileBar;
  m_box->Post([bar, delta] { bar->Advance(delta); });
}

void CInstallRelay::ShowInstallMessage(const std::string& text) {
  m_outcome.showedMessage = true;
  platform::Trace("message: " + text);
  MainLoop* loop = m_loop;
  // Installation goes on only once the player has read it, as with a modal box of its own.
  m_box->RunAndWait([loop, text] { loop->MessageBox(text, "", MessageIcon::None, true); });
}
