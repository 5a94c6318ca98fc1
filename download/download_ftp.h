// CDownloadFtp: the FTP transfer. Logs in on a control connection, learns the file's size,
// resume support and date from a Unix-style listing of the file (probe), and fetches a byte
// range with REST and RETR over a passive-mode data connection (worker). Every probe and every
// attempt logs in anew; the control connection lives for one of them only.
#pragma once

#include <string>

#include "download/download_pub.h"

// The FTP transfer of one range (passive mode, a new login per probe and per attempt).
class CDownloadFtp : public CDownloadPub {
 public:
  // Longest wait between two looks at the connections while a listing arrives; a wait ends
  // as soon as either of them has something.
  static constexpr uint32_t kListPollMs = 100;

  CDownloadFtp();
  ~CDownloadFtp() override;

  // Connects and logs in: an empty user logs in as "anonymous".
  bool Connect() override;
  // LIST of the file: size, date, and whether REST is understood.
  bool QueryFileInfo() override;
  // TYPE I, REST, RETR and the rest of the range.
  bool DownloadOnce() override;

  // PASV and a connection of data to the port it names. The address always is the control
  // connection's peer: a server must not be able to send us to a third host.
  bool OpenPassive(CSocketClient& data);
  // Size (probe only) and date from a listing's lines, ended by CR LF or LF alone.
  void CollectListing(std::string listing);
  // Size (probe only) and date from one line of a Unix listing.
  void ParseListLine(std::string line);
  void ParseListDate(const std::string& month, const std::string& day,
                     const std::string& timeOrYear);
  // The size a 150 reply gives at its end, "(N bytes)", or -1 when it gives none.
  static long long SizeInTransferReply(const std::string& line);
  // Where the data connection of a 227 reply goes: the named address only when it is the
  // control connection's own peer, otherwise that peer. "" when the peer is unknown.
  static std::string DataAddress(const std::string& named, const std::string& controlPeer);

 private:
  bool Fail() { return EndAttempt(false); }
  // The stop event of this transfer is set.
  bool Stopped() const { return IsStopSet(); }
  bool Login();
  // REST 1 (and REST 0 when it is understood): sets m_bResumable; false when a send fails.
  bool ProbeRestart();
  bool ClearRestart();

  // The listing named a size that the engine's 32-bit offsets cannot hold.
  bool m_bSizeTooLarge = false;
};
