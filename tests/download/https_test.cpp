// The engine over TLS against nginx on loopback, with certificates made for the test: whole
// downloads, resume, redirects between http and https, and every certificate that must be
// refused, with the reason the caller gets.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download/download_http.h"
#include "download/download_info.h"
#include "download/download_mtr.h"
#include "download/memory_fetch.h"
#include "platform/fs.h"
#include "tests/download/test_servers.h"
#include "tests/support/test_support.h"

namespace {

using dltest::Nginx;
using dltest::NginxTls;
using dltest::NotifyRecorder;
using dltest::RequestFor;
using dltest::SameFiles;
using testsupport::WaitFor;

class HttpsTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override { ASSERT_TRUE(dltest::MakeTestCertificates(Pki())); }
  std::string Pki() const { return tmp / "pki"; }
  std::string CaFile() const { return Pki() + "/ca.pem"; }
  // nginx serving with the certificate NAME.pem of the test set.
  void StartNginx(const std::string& certificate, const std::string& rate = "1m") {
    NginxTls tls{Pki() + "/" + certificate + ".pem", Pki() + "/" + certificate + ".key"};
    nginx = std::make_unique<Nginx>(tmp / "nginx", rate, &tls);
    ASSERT_TRUE(nginx->ok()) << testsupport::ReadFileBytes(tmp / "nginx/error.log");
  }
  std::string Served(const std::string& name) const { return nginx->www() + "/" + name; }
  // One download to its end; the result, and in refusal why it failed at once ("" if not).
  int Run(const std::string& url, const std::string& dir, int threads, const std::string& caFile,
          std::string* refusal = nullptr) {
    NotifyRecorder recorder;
    CDownloadMTR mtr;
    DownloadRequest request = RequestFor(url, dir, threads);
    request.strCaFile = caFile;
    if (!mtr.Download(request, recorder.Listener())) return -1;
    WaitFor([&] { return recorder.Finished(); }, std::chrono::seconds(180));
    if (refusal != nullptr) *refusal = mtr.GetRefusal();
    return recorder.Result();
  }
  std::unique_ptr<Nginx> nginx;
};

TEST_F(HttpsTest, DownloadIsByteIdenticalWithOneEightAndSixteenConnections) {
  StartNginx("good");
  const int size = 24 * 1024 * 1024 + 4321;
  dltest::WriteRandomFile(Served("big.bin"), size, 21);
  for (int threads : {1, 8, 16}) {
    SCOPED_TRACE(threads);
    std::string dir = tmp / ("out" + std::to_string(threads));
    std::string refusal;
    ASSERT_EQ(Run(nginx->TlsUrl("/big.bin"), dir, threads, CaFile(), &refusal), DR_SUCCESS);
    EXPECT_EQ(refusal, "");
    EXPECT_TRUE(SameFiles(dir + "/big.bin", Served("big.bin")));
    EXPECT_FALSE(platform::PathExists(dir + "/big.bin.~jqz~"));
  }
  // Every request came over TLS: the plain port saw none (its redirects are the only way
  // there), and the engine asked for one range per worker after the probe.
  EXPECT_GE(nginx->AccessLog().size(), 1u + 1 + 1 + 8 + 1 + 16);
}

TEST_F(HttpsTest, CancelledDownloadResumesOverTls) {
  StartNginx("good", "2m");
  const int size = 8 << 20;
  dltest::WriteRandomFile(Served("f.bin"), size, 23);
  std::string dir = tmp / "out";
  const std::string partial = dir + "/f.bin.~jqz~";
  {
    NotifyRecorder recorder;
    auto mtr = std::make_unique<CDownloadMTR>();
    DownloadRequest request = RequestFor(nginx->TlsUrl("/slow/f.bin"), dir, 4);
    request.strCaFile = CaFile();
    ASSERT_TRUE(mtr->Download(request, recorder.Listener()));
    ASSERT_TRUE(WaitFor([&] { return recorder.EveryWorkerWrote(4); }, std::chrono::seconds(60)));
    mtr.reset();
    EXPECT_EQ(recorder.Result(), DR_CANCELLED);
  }
  std::vector<DownloadTask> saved;
  ASSERT_TRUE(ReadTaskRecords(partial, 4, &saved));
  long long savedDone = 0;
  for (const DownloadTask& t : saved) savedDone += t.nDone;
  ASSERT_GT(savedDone, 0);

  ASSERT_TRUE(WaitFor([&] { return nginx->AccessLog().size() >= 5; }));
  nginx->ClearAccessLog();
  ASSERT_EQ(Run(nginx->TlsUrl("/slow/f.bin"), dir, 4, CaFile()), DR_SUCCESS);
  EXPECT_TRUE(SameFiles(dir + "/f.bin", Served("f.bin")));
  // Each worker went on from where it stood: what was written is not fetched again; what came
  // again is at most the probe's first bytes and the headers.
  long long sent = 0;
  for (const std::string& line : nginx->AccessLog())
    sent += atoll(line.substr(line.rfind(' ') + 1).c_str());
  EXPECT_LT(sent, size - savedDone + (1 << 20));
  for (const DownloadTask& t : saved) {
    std::string resumed = "\"bytes=" + std::to_string(t.nStart + t.nDone) + "-" +
                          std::to_string(t.nStart + t.nLength - 1) + "\"";
    bool found = false;
    for (const std::string& line : nginx->AccessLog())
      found |= line.find(resumed) != std::string::npos;
    EXPECT_TRUE(found) << resumed;
  }
}

TEST_F(HttpsTest, RedirectToHttpsIsFollowedAndBackToHttpRefused) {
  StartNginx("good");
  const int size = 3 << 20;
  dltest::WriteRandomFile(Served("f.bin"), size, 25);
  // Plain http answering with a redirect to https, as many mirrors do.
  std::string dir = tmp / "up";
  ASSERT_EQ(Run(nginx->Url("/to-https/f.bin"), dir, 4, CaFile()), DR_SUCCESS);
  EXPECT_TRUE(SameFiles(dir + "/f.bin", Served("f.bin")));

  nginx->ClearAccessLog();
  dir = tmp / "down";
  std::string refusal;
  ASSERT_EQ(Run(nginx->TlsUrl("/to-http/f.bin"), dir, 4, CaFile(), &refusal), DR_FAILED);
  EXPECT_EQ(refusal, nginx->TlsUrl("/to-http/f.bin") + " redirects to " + nginx->Url("/f.bin") +
                         ", leaving https; the redirect is refused");
  // Asked once, not again with the fallback cookie, and never over plain http.
  ASSERT_TRUE(WaitFor([&] { return !nginx->AccessLog().empty(); }));
  std::vector<std::string> log = nginx->AccessLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].substr(0, log[0].find(' ')), "/to-http/f.bin");
  EXPECT_FALSE(platform::PathExists(dir + "/f.bin"));
}

struct CertificateCase {
  const char* certificate;  // served by nginx
  const char* host;         // in the URL
  const char* caFile;       // in the test set; "" for the system's trust store only
  const char* reason;       // in the refusal; "" when the download succeeds
};

// Each refusal ends the download at once, with OpenSSL's reason, and without a single request
// reaching the server (over TLS or otherwise).
TEST_F(HttpsTest, CertificatesThatDoNotVerifyAreRefusedWithTheirReason) {
  const CertificateCase cases[] = {
      {"good", "127.0.0.1", "ca.pem", ""},
      {"good", "localhost", "ca.pem", ""},
      // The test CA is in no trust store: only the CA file makes it trusted.
      {"good", "127.0.0.1", "", "unable to get local issuer certificate"},
      {"other-name", "127.0.0.1", "ca.pem", "IP address mismatch"},
      {"other-name", "localhost", "ca.pem", "hostname mismatch"},
      {"expired", "127.0.0.1", "ca.pem", "certificate has expired"},
      {"untrusted", "127.0.0.1", "ca.pem", "unable to get local issuer certificate"},
      {"untrusted", "127.0.0.1", "other-ca.pem", ""},
  };
  dltest::WriteRandomFile(tmp / "f.bin", 200000, 27);
  int n = 0;
  for (const CertificateCase& c : cases) {
    SCOPED_TRACE(std::string(c.certificate) + " " + c.host + " " + c.caFile);
    nginx.reset();
    StartNginx(c.certificate);
    nginx->ClearAccessLog();
    ASSERT_TRUE(platform::CopyFileReplacing(tmp / "f.bin", Served("f.bin")));
    std::string url = "https://" + std::string(c.host) + ":" +
                      std::to_string(nginx->tlsPort()) + "/f.bin";
    std::string dir = tmp / ("out" + std::to_string(n++));
    std::string caFile = *c.caFile != '\0' ? Pki() + "/" + c.caFile : "";
    std::string refusal;
    int result = Run(url, dir, 4, caFile, &refusal);
    if (*c.reason == '\0') {
      EXPECT_EQ(result, DR_SUCCESS);
      EXPECT_EQ(refusal, "");
      EXPECT_TRUE(SameFiles(dir + "/f.bin", Served("f.bin")));
      continue;
    }
    EXPECT_EQ(result, DR_FAILED);
    EXPECT_EQ(refusal, "the certificate of " + std::string(c.host) + " was refused: " + c.reason);
    EXPECT_TRUE(nginx->AccessLog().empty());
    EXPECT_FALSE(platform::PathExists(dir + "/f.bin"));

    // The update check's fetch of a small file gives up at once too.
    DownloadRequest request = dltest::RequestFor(url);
    request.strCaFile = caFile;
    MemoryFetch fetched = FetchToMemory(request, true);
    EXPECT_EQ(fetched.nSize, -1);
    EXPECT_EQ(fetched.strRefusal, refusal);
    EXPECT_TRUE(nginx->AccessLog().empty());
  }
}

TEST_F(HttpsTest, FetchToMemoryReadsAFileOverTlsAndAnUnreadableCaFileIsRefused) {
  StartNginx("good");
  std::string text;
  for (int i = 0; text.size() < 3000; ++i) text += "line " + std::to_string(i) + "\r\n";
  testsupport::WriteFileBytes(Served("list.txt"), text);
  for (const std::string& url : {nginx->TlsUrl("/list.txt"), nginx->Url("/to-https/list.txt")}) {
    SCOPED_TRACE(url);
    DownloadRequest request = dltest::RequestFor(url);
    request.strCaFile = CaFile();
    MemoryFetch fetched = FetchToMemory(request, true);
    EXPECT_EQ(fetched.nSize, static_cast<int>(text.size()));
    EXPECT_EQ(fetched.strBody, text);
    EXPECT_EQ(fetched.strRefusal, "");
  }
  DownloadRequest request = dltest::RequestFor(nginx->TlsUrl("/list.txt"));
  request.strCaFile = tmp / "missing.pem";
  MemoryFetch fetched = FetchToMemory(request, true);
  EXPECT_EQ(fetched.nSize, -1);
  EXPECT_EQ(fetched.strBody, "");
  EXPECT_NE(fetched.strRefusal.find("cannot read the CA file " + tmp / "missing.pem"),
            std::string::npos)
      << fetched.strRefusal;
}

}  // namespace
