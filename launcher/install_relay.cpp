#include "launcher/install_relay.h"

#include "launcher/controller.h"
#include "platform/trace.h"

void CInstallRelay::Run(const std::string& archivePath) {
  m_outcome.installed = InstallPatchArchive(*this, archivePath);
  CQuillonDlg* dlg = m_dlg;
  m_box->Post([dlg, outcome = m_outcome] { dlg->OnInstallFinished(outcome); });
}

void CInstallRelay::SetStatusText(const std::string& text) {
  CQuillonDlg* dlg = m_dlg;
  m_box->Post([dlg, text] { dlg->m_view.SetStatusText(text); });
}

void CInstallRelay::FileBarSetRange(int maximum) {
  CQuillonDlg* dlg = m_dlg;
  m_box->Post([dlg, maximum] { dlg->m_barFile.SetRange(maximum); });
}

void CInstallRelay::FileBarAdvance(int delta) {
  CQuillonDlg* dlg = m_dlg;
  m_box->Post([dlg, delta] { dlg->m_barFile.Advance(delta); });
}

void CInstallRelay::ShowInstallMessage(const std::string& text) {
  m_outcome.showedMessage = true;
  platform::Trace("message: " + text);
  CQuillonDlg* dlg = m_dlg;
  // Installation goes on only once the player has read it, as with a modal box of its own.
  m_box->RunAndWait([dlg, text] { dlg->m_loop.MessageBox(text, "", MessageIcon::None, true); });
}
