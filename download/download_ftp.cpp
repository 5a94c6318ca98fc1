#include "download/download_ftp.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "platform/text_utils.h"
#include "platform/file_utils.h"
#include "platform/trace.h"
#include "platform/wait_deadline.h"

namespace {

constexpr int kReplyReady = 220;
constexpr int kReplyLoggedIn = 230;
constexpr int kReplyNeedPassword = 331;
constexpr int kReplyOk = 200;
constexpr int kReplyPassive = 227;
constexpr int kReplyPending = 350;
constexpr int kReplyOpening = 150;
// The same preliminary reply when the data connection was already open.
constexpr int kReplyAlreadyOpen = 125;
constexpr int kReplyClosing = 226;

// CR or LF in a user name or password would end the command early and let the rest of the
// text be taken for a command of its own.
bool HasLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

bool IsTransferStart(int code) { return code == kReplyOpening || code == kReplyAlreadyOpen; }

}  // namespace

CDownloadFtp::CDownloadFtp() { platform::Trace("FTP transfer created"); }

CDownloadFtp::~CDownloadFtp() { platform::TraceF("[%d] FTP transfer destroyed", m_nIndex); }

bool CDownloadFtp::Connect() {
  if (!CDownloadPub::Connect()) return false;
  // Text left over from an earlier connection is no reply of this one.
  m_socket.ClearPendingReply();
  if (Stopped()) return Fail();
  return Login() || Fail();
}

bool CDownloadFtp::Login() {
  std::string line;
  int code = m_socket.ReadReply(&line, true);
  if (code != kReplyReady) {
    platform::TraceF("[%d] Greeting %d instead of %d", m_nIndex, code, kReplyReady);
    return false;
  }
  if (Stopped()) return false;
  if (m_strUser.empty()) m_strUser = "anonymous";
  if (HasLineBreak(m_strUser) || HasLineBreak(m_strPassword)) {
    platform::TraceF("[%d] Refused a user name or password with a line break", m_nIndex);
    return false;
  }
  if (!m_socket.SendCommand("USER %s\r\n", m_strUser.c_str())) return false;
  code = m_socket.ReadReply(&line, true);
  if (Stopped()) return false;
  if (code == kReplyNeedPassword) {
    if (!m_socket.SendCommand("PASS %s\r\n", m_strPassword.c_str())) return false;
    code = m_socket.ReadReply(&line, true);
  }
  if (code != kReplyLoggedIn) {
    platform::TraceF("[%d] Login as %s refused (%d)", m_nIndex, m_strUser.c_str(), code);
    return false;
  }
  // The rest of a welcome message that came with the first line would be taken for the
  // replies of the next commands.
  std::string rest = m_socket.GetPendingReply();
  if (!rest.empty()) platform::TraceF("[%d] Welcome: %s", m_nIndex, rest.c_str());
  m_socket.ClearPendingReply();
  return true;
}

std::string CDownloadFtp::DataAddress(const std::string& named, const std::string& controlPeer) {
  if (controlPeer.empty()) return "";
  if (named != controlPeer) {
    platform::TraceF("Passive reply names %s; the data connection goes to %s", named.c_str(),
                     controlPeer.c_str());
  }
  return controlPeer;
}

long long CDownloadFtp::SizeInTransferReply(const std::string& line) {
  std::string text = TrimBlanks(line);
  while (!text.empty() && text.back() == '.') text.pop_back();
  const std::string tail = " bytes)";
  size_t open = text.rfind('(');
  if (open == std::string::npos || text.size() < tail.size() ||
      text.compare(text.size() - tail.size(), tail.size(), tail) != 0) {
    return -1;
  }
  std::string digits = text.substr(open + 1, text.size() - tail.size() - open - 1);
  if (digits.empty() || digits.size() > 18) return -1;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
  }
  return atoll(digits.c_str());
}

bool CDownloadFtp::OpenPassive(CSocketClient& data) {
  if (!m_socket.SendCommand("PASV\r\n")) return false;
  std::string line;
  if (!m_socket.ExpectReply(kReplyPassive, &line)) return false;
  std::string named;
  unsigned short port = 0;
  if (!CSocketClient::ParsePassiveReply(line.c_str(), named, port)) {
    platform::TraceF("[%d] Unreadable passive reply", m_nIndex);
    return false;
  }
  std::string address = DataAddress(named, m_socket.GetPeerAddress());
  if (address.empty()) return false;
  return data.ConnectTo(address.c_str(), port);
}

bool CDownloadFtp::QueryFileInfo() {
  if (!m_hStopEvent.IsValid()) return false;
  CSocketClient data;
  PrepareSocket(data);
  if (!m_socket.IsConnected() && !Connect()) return false;
  if (Stopped()) return false;

  if (!m_socket.SendCommand("TYPE A\r\n") || !m_socket.ExpectReply(kReplyOk, nullptr))
    return false;
  if (Stopped()) return false;

  if (!ProbeRestart()) return false;
  if (Stopped()) return false;

  if (!OpenPassive(data) || !m_socket.SendCommand("LIST %s\r\n", m_url.strPath.c_str()) ||
      !IsTransferStart(m_socket.ReadReply(nullptr, true))) {
    return false;
  }
  if (Stopped()) return false;

  // The listing of one file is a line or two: when it is not complete within one idle
  // time-out, whichever connection is silent, the server is not going to finish it.
  platform::WaitDeadline deadline(GetIdleTimeout());
  std::string listing;
  std::vector<char> block(CSocketClient::kBlockSize);
  bool dataEnded = false;
  for (;;) {
    if (!dataEnded) {
      std::fill(block.begin(), block.end(), '\0');
      int n = data.ReceiveSome(block.data(), CSocketClient::kBlockSize, false);
      if (n < 0) {
        platform::TraceF("[%d] Receiving the listing failed", m_nIndex);
        break;
      }
      listing.append(block.data(), static_cast<size_t>(n));
      if (data.PeerClosed()) {
        // The listing is complete. Some servers send the closing reply only once the client
        // has closed its side of the data connection too.
        data.CloseConnection();
        dataEnded = true;
      }
    }
    int code = m_socket.ReadReply(nullptr, false);
    if (code == -1) return false;
    if (code == kReplyClosing) {
      // The data and control connections are separate streams: the end reply may come
      // before the last bytes of the listing have been read. They end with the connection.
      while (!dataEnded) {
        std::fill(block.begin(), block.end(), '\0');
        int n = data.ReceiveSome(block.data(), CSocketClient::kBlockSize, true);
        if (n <= 0) break;
        listing.append(block.data(), static_cast<size_t>(n));
      }
      break;
    }
    if (code != 0) return false;
    if (deadline.Passed()) {
      platform::TraceF("[%d] The listing did not end within %u ms", m_nIndex, GetIdleTimeout());
      return false;
    }
    // Until either connection has more (the listing's bytes, its end, the closing reply):
    // the end of a short listing is seen at once instead of after a fixed pause.
    CSocketClient::WaitAnyReadable({&data, &m_socket}, &m_hStopEvent, kListPollMs);
    if (Stopped()) return false;
  }
  m_bSizeTooLarge = false;
  CollectListing(std::move(listing));
  if (m_bSizeTooLarge) return false;
  return true;
}

bool CDownloadFtp::ProbeRestart() {
  if (!m_socket.SendCommand("REST 1\r\n")) return false;
  m_bResumable = m_socket.ReadReply(nullptr, true) == kReplyPending;
  if (m_bResumable) return ClearRestart();
  // Some servers refuse REST in ASCII mode only, while the workers fetch in binary mode: ask
  // again there before the file counts as not resumable.
  if (!m_socket.SendCommand("TYPE I\r\n")) return false;
  if (m_socket.ReadReply(nullptr, true) == kReplyOk) {
    if (!m_socket.SendCommand("REST 1\r\n")) return false;
    m_bResumable = m_socket.ReadReply(nullptr, true) == kReplyPending;
    if (m_bResumable && !ClearRestart()) return false;
  }
  return m_socket.SendCommand("TYPE A\r\n") && m_socket.ExpectReply(kReplyOk, nullptr);
}

bool CDownloadFtp::ClearRestart() {
  // Whatever the reply: the marker only matters to a RETR, and every RETR gets its own REST.
  if (!m_socket.SendCommand("REST 0\r\n")) return false;
  m_socket.ReadReply(nullptr, true);
  return true;
}

void CDownloadFtp::CollectListing(std::string listing) {
  while (!listing.empty()) {
    std::string line = CutFirstLine(listing);
    if (line.empty() && listing.find("\r\n") == std::string::npos) {
      // The rest has no CR LF: lines ended by LF alone, or a last line without an end.
      size_t lf = listing.find('\n');
      line = listing.substr(0, lf);
      listing.erase(0, lf == std::string::npos ? listing.size() : lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    if (!line.empty()) ParseListLine(line);
  }
}

void CDownloadFtp::ParseListLine(std::string line) {
  line = TrimBlanks(line);
  if (line.empty()) return;
  std::string month, day, timeOrYear;
  int column = 0;
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] != ' ' || line[i - 1] == ' ') continue;
    ++column;
    std::string rest = TrimBlanks(line.substr(i));
    if (column == 8) break;  // the name, which may hold spaces
    std::string value = rest.substr(0, rest.find(' '));
    if (column == 4) {
      if (m_nIndex == -1) {
        long long size = strtoll(value.c_str(), nullptr, 10);
        if (size > INT_MAX) {
          // Offsets and sizes are 32-bit: such a file cannot be fetched, and must not be
          // taken for one of another size.
          platform::TraceF("A file of %lld bytes is too large", size);
          m_bSizeTooLarge = true;
          size = -1;
        } else if (size < 0) {
          // No size at all; cut to 32 bits, a large negative one would turn into a false
          // positive size.
          platform::TraceF("A listed size of %lld bytes is no size", size);
          size = -1;
        }
        m_nRemoteSize = static_cast<int>(size);
        NotifyOwnerAs(-1, DNK_REMOTE_SIZE, m_nRemoteSize);
      }
    } else if (column == 5) {
      month = value;
    } else if (column == 6) {
      day = value;
    } else if (column == 7) {
      timeOrYear = value;
    }
  }
  ParseListDate(month, day, timeOrYear);
}

void CDownloadFtp::ParseListDate(const std::string& month, const std::string& day,
                                 const std::string& timeOrYear) {
  if (timeOrYear.empty()) return;
  char monthText[16], dayText[16];
  snprintf(monthText, sizeof monthText, "%02d", MonthFromName(month.c_str()));
  snprintf(dayText, sizeof dayText, "%02d", atoi(day.c_str()));
  std::string year, hour = "00", minute = "00";
  size_t colon = timeOrYear.find(':');
  if (colon == std::string::npos) {
    year = timeOrYear;
  } else {
    struct tm local {};
    TimeToLocalTime(time(nullptr), &local);
    char yearText[16];
    snprintf(yearText, sizeof yearText, "%04d", local.tm_year + 1900);
    year = yearText;
    hour = timeOrYear.substr(0, colon);
    minute = timeOrYear.substr(colon + 1);
  }
  std::string text = year + "-" + monthText + "-" + dayText + " " + hour + ":" + minute + ":00";
  ParseDateTimeText(text, &m_tLastModified);
  // The date as listed tells one version of the file from another when a partial file is
  // resumed.
  m_strLastModifiedText = month + " " + day + " " + timeOrYear;
}

bool CDownloadFtp::DownloadOnce() {
  int length = m_range.Length();
  if (length > 0 && m_range.Done() >= length) return EndAttempt(true);
  if (!CDownloadPub::DownloadOnce()) return Fail();
  if (!m_socket.SendCommand("TYPE I\r\n") || !m_socket.ExpectReply(kReplyOk, nullptr) ||
      Stopped()) {
    return Fail();
  }
  CSocketClient data;
  PrepareSocket(data);
  if (!OpenPassive(data)) return Fail();
  if (Stopped()) return Fail();

  long long offset = m_range.NextOffset();
  if (!m_socket.SendCommand("REST %lld\r\n", offset)) return Fail();
  int code = m_socket.ReadReply(nullptr, true);
  // A server without REST can still send the whole file from its first byte; at any other
  // offset its bytes would land where they do not belong.
  if (code != kReplyPending && (offset != 0 || code == -1)) return Fail();

  std::string reply;
  if (!m_socket.SendCommand("RETR %s\r\n", m_url.strPath.c_str()) ||
      !IsTransferStart(m_socket.ReadReply(&reply, true)) || Stopped()) {
    return Fail();
  }
  // The only word of the file's version a worker hears again is the size that many servers
  // name in this reply: some give the whole file's, others what is left from the REST
  // offset. A size that is neither is another file than the one the probe listed.
  long long size = SizeInTransferReply(reply);
  if (size >= 0 && size != GetExpectedSize()) size += offset;
  if (!MatchesExpectedVersion(size, nullptr, nullptr)) {
    data.CloseConnection();
    return Fail();
  }
  bool result = ReceiveToFile(data, nullptr, 0);
  data.CloseConnection();
  return EndAttempt(result);
}
