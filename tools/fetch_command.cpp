// quillon-tool fetch: the download engine on its own. One CDownloadMTR fetches a URL into a
// folder with several connections; Ctrl-C cancels and leaves a partial file that the same
// command resumes.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "download/download_mtr.h"
#include "download/download_notify.h"
#include "download/download_request.h"
#include "download/rate_limit.h"
#include "platform/console.h"
#include "platform/encoding.h"
#include "platform/event.h"
#include "platform/file_io.h"
#include "platform/file_utils.h"
#include "platform/fs.h"
#include "tools/tool_common.h"

namespace {

// The defaults are four connections and the current folder; an empty name takes the file name from
// the URL.
struct FetchOptions {
  std::string url;
  int threads = 4;
  std::string dir = ".";
  std::string name;
  bool restart = false;
  std::string user;
  std::string password;
  double idleSeconds = 0;  // 0: the engine's default (idle_timeout.h)
  std::string caFile;      // besides the system's trust store
  int64_t rateLimit = 0;   // bytes per second over all connections; 0: none
};

// The download's listener: hands its result from the engine's thread to the waiting main
// thread.
struct FetchState : DownloadListener {
  // Only the finished record matters; its nValue carries the DR_ result. The result is stored
  // before the event is set, so the main thread reads it once woken.
  void OnDownloadNotify(const _DownloadNotifyPara& record) override {
    if (record.nKind != DNK_FINISHED) return;
    result.store(static_cast<int>(record.nValue));
    finished.Set();
  }
  platform::Event finished{true, false};
  // Starts as DR_FAILED, so a download that never reports finishing counts as failed.
  std::atomic<int> result{DR_FAILED};
};

// The interrupt handler is a captureless lambda and reaches Fetch's local event through this
// pointer. It is non-null only while a download runs.
platform::Event* g_interrupt = nullptr;

// Seconds are rounded to whole seconds: 3725.4 becomes "1:02:05" and 125.6 becomes "2:06".
// Negative values and anything above 99:59:59 show "--:--".
std::string Duration(double seconds) {
  if (seconds < 0 || seconds > 359999) return "--:--";
  long s = static_cast<long>(seconds + 0.5);
  char buf[32];
  if (s >= 3600) {
    snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  }
  return buf;
}

// Percent and ETA are shown only when the size is known and the completed size is not negative.
// Speed is the written size divided by elapsed seconds, and the ETA divides the bytes left (size −
// completed) by that speed.
void ShowProgress(const CDownloadMTR& mtr) {
  int size = mtr.GetFileSize();
  int completed = mtr.GetCompletedSize();
  int written = mtr.GetWrittenSize();
  double seconds = mtr.GetElapsedTime() / 1000.0;
  double speed = seconds > 0 ? written / seconds : 0;
  std::string line;
  if (size > 0 && completed >= 0) {
    char percent[16];
    snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(100.0 * completed / size));
    line = FormatSize(completed) + " / " + FormatSize(size) + "  " + percent + "  " +
           FormatSize(speed) + "/s  ETA " + Duration(speed > 0 ? (size - completed) / speed : -1);
  } else {
    line = FormatSize(written) + "  " + FormatSize(speed) + "/s";
  }
  // The carriage return and 60-column padding make each line overwrite the previous one in place.
  fprintf(stdout, "\r%-60s", line.c_str());
  fflush(stdout);
}

// Command-line texts are UTF-8 with "/" folders; the engine takes GBK program paths whose
// folders it creates along "\".
bool ToProgramPath(const std::string& what, const std::string& utf8, std::string* path) {
  if (!platform::Utf8ToGbk(utf8, path)) {
    ToolError(kExitUsage, what + " is not UTF-8 text that GBK can hold");
    return false;
  }
  // For example, "out/sub" becomes "out\sub".
  for (char& c : *path) {
    if (c == '/') c = '\\';
  }
  return true;
}

int Fetch(const FetchOptions& o) {
  DownloadRequest request;
  // A URL that parses but has no host or port is refused as well.
  if (!request.url.Parse(o.url) || request.url.strHost.empty() || request.url.nPort == 0) {
    return ToolError(kExitUsage, "cannot use the URL " + o.url);
  }
  const std::string& protocol = request.url.strProtocol;
  if (protocol != "http" && protocol != "https" && protocol != "ftp") {
    return ToolError(kExitUsage, "unsupported scheme " + protocol + " (http, https and ftp are)");
  }
  if (!ToProgramPath("DIR", o.dir, &request.strSaveDir)) return kExitUsage;
  if (!platform::Utf8ToGbk(o.name, &request.strFileName))
    return ToolError(kExitUsage, "FILE is not GBK text");
  request.nThreadCount = o.threads;
  // Seconds become rounded milliseconds: 1.5 gives 1500. The default of 0 stays 0, which leaves
  // the engine's own timeout in force.
  request.SetIdleTimeout(static_cast<uint32_t>(o.idleSeconds * 1000 + 0.5));
  request.strCaFile = o.caFile;
  // A null user means no account is sent; the password alone is ignored.
  request.SetAccount(o.user.empty() ? nullptr : o.user.c_str(), o.password.c_str());
  request.bRestart = o.restart;
  request.nRateLimit = o.rateLimit;

  platform::Event interrupt(true, false);
  g_interrupt = &interrupt;
  // Ctrl-C (and SIGTERM) cancel the download; once it is over they end the tool.
  static platform::InterruptWatcher* s_watcher =
      new platform::InterruptWatcher([] { std::_Exit(kExitFailure); });
  s_watcher->SetHandler([] {
    if (g_interrupt != nullptr) g_interrupt->Set();
  });

  auto state = std::make_shared<FetchState>();
  auto mtr = std::make_unique<CDownloadMTR>();
  bool started = mtr->Download(request, state);
  const bool terminal = platform::StdoutIsTerminal();
  bool interrupted = false;
  while (started) {
    // 0 is the finished event and 1 the interrupt; any other result, such as the 200 ms timeout,
    // redraws the progress.
    int r = platform::WaitAny({&state->finished, &interrupt}, 200);
    if (r == 0) break;
    if (r == 1) {
      interrupted = true;
      break;
    }
    if (terminal) ShowProgress(*mtr);
  }
  // On a terminal, the newline first ends the progress line.
  if (interrupted) fprintf(stderr, "%squillon-tool: interrupted, stopping\n", terminal ? "\n" : "");
  if (terminal && started && !interrupted) {
    ShowProgress(*mtr);
    fprintf(stdout, "\n");
  }
  // Both values are read while the downloader still exists, since it is destroyed next.
  std::string local = mtr->GetLocalPath();
  std::string refusal = mtr->GetRefusal();
  // Deleting the downloader stops it; an interrupted download ends as cancelled here.
  mtr.reset();
  // The handler is cleared and the pointer nulled before the local interrupt event goes out of
  // scope.
  s_watcher->SetHandler(nullptr);
  g_interrupt = nullptr;

  if (!started) return ToolError(kExitFailure, "the download could not be started");
  // Read only after the downloader is destroyed, so a cancelled download's final result is
  // present.
  int result = state->result.load();
  std::string shown = platform::GbkToUtf8Lossy(platform::NativePath(local));
  if (result == DR_SUCCESS) {
    if (terminal) WriteStdout("saved " + shown + "\n");
    return kExitOk;
  }
  if (result == DR_CANCELLED) {
    return ToolError(kExitFailure, "cancelled; run the same command again to resume");
  }
  if (!refusal.empty())
    return ToolError(kExitFailure, "download of " + o.url + " failed: " + refusal);
  return ToolError(kExitFailure, "download of " + o.url + " failed");
}

}  // namespace

void AddFetchCommand(CLI::App& app, ToolAction& action) {
  auto o = std::make_shared<FetchOptions>();
  CLI::App* fetch = app.add_subcommand("fetch", "Download URL with several connections, resumably");
  fetch->add_option("URL", o->url, "http://, https:// or ftp:// URL of the file")->required();
  fetch->add_option("-n,--threads", o->threads, "Connections, 1 to 16")
      ->check(CLI::Range(1, 16))
      ->capture_default_str();
  fetch->add_option("-o,--output-dir", o->dir, "Folder to save into (created)")
      ->capture_default_str();
  fetch->add_option("--name", o->name, "Local file name (default: the URL's)");
  fetch->add_flag("--restart", o->restart, "Discard a partial or complete file and start anew");
  CLI::Option* user = fetch->add_option("--user", o->user, "User name (HTTP Basic authorization, FTP login)");
  fetch->add_option("--password", o->password, "Password (with --user)")->needs(user);
  fetch
      ->add_option("--idle-timeout", o->idleSeconds,
                   "Seconds without a byte before a connection counts as stalled and is tried "
                   "again (default " +
                       std::to_string(kDefaultIdleTimeoutMs / 1000) + "; fractions allowed)")
      ->check(CLI::Range(0.001, 86400.0));
  fetch
      ->add_option("--ca-file", o->caFile,
                   "PEM file of CA certificates trusted for https besides the system's")
      ->check(CLI::ExistingFile);
  fetch
      ->add_option_function<std::string>(
          "--limit-rate", [o](const std::string& text) { ParseRateText(text, &o->rateLimit); },
          "At most RATE bytes per second over all connections together (500K, 2M; 0: no limit)")
      ->type_name("RATE")
      ->check(CLI::Validator(
          [](std::string& text) {
            int64_t rate = 0;
            return ParseRateText(text, &rate) ? std::string()
                                              : "RATE '" + text + "' is not " + kRateTextHelp;
          },
          // No description: the help would print it after the type name ("RATE:RATE").
          ""));
  fetch->callback([&action, o] { action = [o] { return Fetch(*o); }; });
}
