// A scripted FTP server of our own on 127.0.0.1, for what real servers will not do on demand:
// replies split across packets, several reply lines in one packet, odd passive replies, REST
// refused, listings of any shape. Control connections are served one after the other on a
// thread of the server; it ends by itself after its lifetime.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dltest {

struct FtpFakeScript {
  // Sent on every new control connection, one packet per entry.
  std::vector<std::string> greeting = {"220 fake ready\r\n"};
  // Reply packets by command verb (upper case). A verb without an entry gets 502. For PASV,
  // "{p1}" and "{p2}" stand for the high and low byte of the data port the server opened.
  std::map<std::string, std::vector<std::string>> replies = {
      {"USER", {"331 password please\r\n"}},
      {"PASS", {"230 logged in\r\n"}},
      {"TYPE", {"200 type set\r\n"}},
      {"REST", {"350 restarting\r\n"}},
      {"PASV", {"227 Entering Passive Mode (127,0,0,1,{p1},{p2}).\r\n"}},
      {"LIST", {"150 here it comes\r\n"}},
      {"RETR", {"150 here it comes\r\n"}},
  };
  // Sent on the data connection of LIST (when its reply begins with 150 or 125).
  std::string listing;
  // Sent on the data connection of RETR, from the offset of the last REST.
  std::string file;
  // The first silentSessions control connections get no reply from the command silentAfter
  // (a verb) on: the server reads on and says nothing until the client closes.
  std::string silentAfter;
  int silentSessions = 0;
  // The listing's data connection stays open after the listing and no 226 follows, until the
  // client closes the control connection.
  bool holdListing = false;
  // After the listing the server closes its side of the data connection and sends the 226
  // only once the client has closed its side too (vsftpd waits so).
  bool closingReplyAfterClientClose = false;
  // When not empty, the same data port is also opened on this loopback address, serving
  // decoyFile (a client that follows the passive reply there gets the wrong bytes).
  std::string decoyAddress;
  std::string decoyFile = "decoy bytes, not the file";
};

class FtpFakeServer {
 public:
  explicit FtpFakeServer(FtpFakeScript script, int lifetimeMs = 60000);
  ~FtpFakeServer();
  FtpFakeServer(const FtpFakeServer&) = delete;
  FtpFakeServer& operator=(const FtpFakeServer&) = delete;

  bool ok() const { return m_port != 0; }
  int port() const { return m_port; }
  std::string Url(const std::string& path) const;
  // Every command line received, in order, without its CR LF.
  std::vector<std::string> Commands() const;
  int DecoyConnections() const { return m_decoyConnections.load(); }
  // Control connections that have ended (the client closed or went silent past the lifetime).
  int SessionsEnded() const { return m_sessionsEnded.load(); }

 private:
  void Run();
  void Serve(int control, int session);
  // The accepted data connection (sent bytes already), or -1 when the client never came.
  int ServeData(const std::string& bytes, int dataListener, int decoyListener);
  // Reads (and drops) what comes on fd until the client closes it or the lifetime ends.
  void WaitForPeerClose(int fd);
  // Reads and records command lines until the client closes the control connection.
  void DrainUntilClosed(int control, std::string& pending);
  bool SendPackets(int fd, const std::vector<std::string>& packets, int p1 = 0, int p2 = 0);
  bool ReadLine(int fd, std::string& pending, std::string& line);
  bool Expired() const;

  FtpFakeScript m_script;
  int m_listener = -1;
  int m_port = 0;
  int m_wake[2] = {-1, -1};
  long long m_deadlineMs = 0;
  std::atomic<int> m_decoyConnections{0};
  std::atomic<int> m_sessionsEnded{0};
  mutable std::mutex m_lock;
  std::vector<std::string> m_commands;
  std::thread m_thread;
};

}  // namespace dltest
