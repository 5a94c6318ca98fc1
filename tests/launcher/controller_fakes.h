// A scripted front end and host for the controller: a main loop with a clock of its own, a
// view that records what the window would show, and a host whose servers, downloads and
// processes are tables. A test drives the loop by hand, so a whole update run is replayed
// without servers, processes or waiting for real time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "download/download_mtr.h"
#include "download/download_notify.h"
#include "launcher/controller_host.h"
#include "launcher/view.h"

namespace ctltest {

struct Message {
  std::string text;  // GBK
  std::string caption;
  MessageIcon icon;
  bool emptyCaption;
};

// The loop: posts from any thread, timers on a fake clock that moves only when the test says.
class FakeLoop : public MainLoop {
 public:
  FakeLoop() : m_owner(std::this_thread::get_id()) {}

  void Post(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_quit) return;
    m_tasks.push_back(std::move(task));
    m_posted.notify_all();
  }
  void SetTimer(int id, uint32_t periodMs) override {
    m_timers[id] = Timer{periodMs, m_now + periodMs};
  }
  void KillTimer(int id) override { m_timers.erase(id); }
  void SetTimerHandler(std::function<void(int)> handler) override {
    m_handler = std::move(handler);
  }
  // Recorded, and answered at once, as a player who reads it and presses OK.
  void MessageBox(const std::string& text, const std::string& caption, MessageIcon icon,
                  bool emptyCaption) override {
    messages.push_back({text, caption, icon, emptyCaption});
  }
  void Quit() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quit = true;
    m_tasks.clear();
  }
  bool IsLoopThread() const override { return std::this_thread::get_id() == m_owner; }
  uint32_t GetTickMs() const override { return m_now; }

  // A fresh loop for the next window of a test: no tasks, no timers, not quit.
  void Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quit = false;
    m_tasks.clear();
    m_timers.clear();
    messages.clear();
  }
  bool HasQuit() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_quit;
  }
  bool HasTimer(int id) const { return m_timers.count(id) != 0; }
  // Starts the clock somewhere else, e.g. just before the 32-bit tick wraps.
  void SetNow(uint32_t now) { m_now = now; }
  uint32_t Now() const { return m_now; }

  // Runs the posted tasks that are there, in order; false when there were none.
  bool RunPosts() {
    bool ran = false;
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_quit || m_tasks.empty()) return ran;
        task = std::move(m_tasks.front());
        m_tasks.pop_front();
      }
      task();
      ran = true;
    }
  }

  // Moves the clock forward by ms, one due timer at a time in the order they fall due, and
  // runs what each tick posted before the next.
  void Advance(uint32_t ms) {
    const uint32_t end = m_now + ms;
    for (;;) {
      RunPosts();
      if (HasQuit()) return;
      int id = 0;
      uint32_t due = 0;
      if (!NextTimer(end, &id, &due)) break;
      m_now = due;
      Timer& t = m_timers[id];
      t.due = m_now + t.period;
      if (m_handler) m_handler(id);
    }
    m_now = end;
    RunPosts();
  }

  // Runs the loop until pred holds: posts first; when none come within a short real wait
  // (threads may still be working), the clock moves to the next timer. False when pred
  // does not hold within limitMs of fake time or 20 s of real time, or the loop quit first.
  bool RunUntil(const std::function<bool()>& pred, uint32_t limitMs = 600000) {
    const uint32_t end = m_now + limitMs;
    const auto realEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      RunPosts();
      if (pred()) return true;
      if (HasQuit() || std::chrono::steady_clock::now() > realEnd) return false;
      if (WaitForPost(std::chrono::milliseconds(30))) continue;
      int id = 0;
      uint32_t due = 0;
      if (!NextTimer(end, &id, &due)) return pred();
      m_now = due;
      Timer& t = m_timers[id];
      t.due = m_now + t.period;
      if (m_handler) m_handler(id);
    }
  }

  std::vector<Message> messages;

 private:
  struct Timer {
    uint32_t period;
    uint32_t due;
  };
  bool NextTimer(uint32_t end, int* id, uint32_t* due) const {
    bool found = false;
    for (const auto& [timerId, t] : m_timers) {
      // Distances from now, so the order holds across the wrap of the tick.
      uint32_t in = t.due - m_now;
      if (in > end - m_now) continue;
      if (!found || in < *due - m_now) {
        *id = timerId;
        *due = t.due;
        found = true;
      }
    }
    return found;
  }
  bool WaitForPost(std::chrono::milliseconds ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_posted.wait_for(lock, ms, [&] { return !m_tasks.empty() || m_quit; });
  }

  std::thread::id m_owner;
  std::mutex m_mutex;
  std::condition_variable m_posted;
  std::deque<std::function<void()>> m_tasks;
  bool m_quit = false;
  std::map<int, Timer> m_timers;  // loop thread only
  std::function<void(int)> m_handler;
  uint32_t m_now = 1000;
};

// What the window would show.
class FakeView : public View {
 public:
  void SetVersionCaption(const std::string& text) override { captions.push_back(text); }
  void SetStatusText(const std::string& text) override { status.push_back(text); }
  void AppendStatusText(const std::string& text) override { status.push_back("+" + text); }
  void EnableStartButton(StartButtonSkin skin) override { startButton.push_back(skin); }
  void ShowLaunchSplash() override { ++splashes; }
  void LoadingStep() override { ++loadingSteps; }
  void DrawBar(BarId bar, int position, int maximum) override {
    (bar == BarId::File ? fileBar : totalBar).push_back({position, maximum});
  }
  void RunStateChanged(RunState state, RunOutcome outcome) override {
    states.push_back(state);
    lastOutcome = outcome;
  }

  struct Bar {
    int position;
    int maximum;
  };
  std::vector<std::string> captions;
  std::vector<std::string> status;
  std::vector<StartButtonSkin> startButton;
  std::vector<Bar> fileBar;
  std::vector<Bar> totalBar;
  std::vector<RunState> states;
  RunOutcome lastOutcome = RunOutcome::None;
  int splashes = 0;
  int loadingSteps = 0;
};

class FakeHost;

// A download that ends as its script says, at once inside Download (before the controller
// has even returned from starting it) or later from a thread of its own.
class FakeDownloader : public CDownloadMTR {
 public:
  FakeDownloader(FakeHost& host, int serial) : m_host(host), m_serial(serial) {}
  ~FakeDownloader() override;
  void ChangeRateLimit(int64_t bytesPerSecond) override;
  bool Download(const DownloadRequest& request,
                std::shared_ptr<DownloadListener> listener) override;

 private:
  // Every record carries the whole script's size as file size, held and written.
  void Send(int index, int kind, intptr_t value) {
    DownloadTotals totals;
    totals.nFileSize = m_size;
    totals.nCompletedSize = m_size;
    totals.nWrittenSize = m_size;
    totals.nElapsedMs = 6000;
    Notify(m_listener.get(), index, kind, value, totals);
  }

  FakeHost& m_host;
  int m_serial;
  int m_size = 0;
  std::shared_ptr<DownloadListener> m_listener;
  std::thread m_thread;
};

// Servers, downloads and processes as tables. Check threads run inline by default: the body
// runs inside StartDetached and its reply waits in the loop like any other post.
class FakeHost : public ControllerHost {
 public:
  // server -> file -> (size, body); a file not listed gives no answer (-1).
  struct Answer {
    int size;
    std::string body;
  };
  std::map<std::string, std::map<std::string, Answer>> servers;
  // How each download ends, by the remote path after the server ("/a.zip"): the bytes saved
  // into the patch folder (a success), or nothing (a failure).
  struct DownloadScript {
    bool succeed = true;
    std::string bytes;
    bool later = false;      // finish from a thread instead of inside Download
    int writeError = 0;      // a failed download's workers report this errno for a write first
    bool endless = false;    // runs until the downloader is deleted, bringing nothing
    bool cancelled = false;  // a failure that ends as cancelled, as a stop from outside does
  };
  std::map<std::string, DownloadScript> downloads;
  bool failDownloaderCreation = false;
  int threadStartsLeft = 1 << 30;             // StartDetached fails once this reaches 0
  bool realThreads = false;                   // check threads run on real detached threads
  std::function<bool()> blockFetch;           // when set, a fetch waits until it returns true
  std::vector<std::string> processesRunning;  // exe names in the process list
  bool startProcessFails = false;
  int startProcessError = 2;

  // Recorded (by the loop thread, or under m_mutex by check threads).
  std::vector<std::string> started;        // command lines
  std::vector<std::string> downloadUrls;  // in order
  std::vector<int> downloadThreads;
  std::vector<uint32_t> downloadIdleTimeouts;
  std::vector<uint32_t> fetchIdleTimeouts;
  std::vector<std::string> fetchUrls;
  std::vector<std::string> fetchCaFiles;
  std::vector<std::string> downloadCaFiles;
  std::vector<int64_t> downloadRateLimits;  // every limit given to a downloader, in order
  std::vector<bool> downloadRestarts;
  std::vector<int> downloadAttemptLimits;
  int fetches = 0;
  int createdDownloaders = 0;

  bool StartProcess(const std::string& commandLine, platform::ProcessId* pid, int* error) override {
    started.push_back(commandLine);
    if (startProcessFails) {
      *error = startProcessError;
      return false;
    }
    *pid = 4242;
    return true;
  }
  std::vector<platform::ProcessEntry> ListProcesses() override {
    std::vector<platform::ProcessEntry> list = {{1, "init", "init"}};
    for (const std::string& name : processesRunning) list.push_back({77, name, name});
    return list;
  }
  bool StartDetached(std::function<void()> body) override {
    if (threadStartsLeft <= 0) return false;
    --threadStartsLeft;
    if (realThreads) {
      std::thread(std::move(body)).detach();
    } else {
      body();
    }
    return true;
  }
  void Pause(uint32_t /*ms*/) override {}
  MemoryFetch FetchToMemory(const DownloadRequest& request, bool wantBody) override {
    if (blockFetch) {
      while (!blockFetch()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    ++fetches;
    const std::string& url = request.url.strText;
    fetchIdleTimeouts.push_back(request.nIdleTimeoutMs);
    fetchUrls.push_back(url);
    fetchCaFiles.push_back(request.strCaFile);
    MemoryFetch none;
    // "http://SERVER/FILE", where SERVER is the table's key; "https://SERVER/FILE", where
    // "https://SERVER" is.
    size_t hostStart = url.find("://") + 3;
    size_t slash = url.find('/', hostStart);
    std::string server = url.compare(0, 7, "http://") == 0 ? url.substr(7, slash - 7)
                                                           : url.substr(0, slash);
    std::string file = url.substr(slash + 1);
    auto s = servers.find(server);
    if (s == servers.end()) return none;
    auto f = s->second.find(file);
    if (f == s->second.end()) return none;
    MemoryFetch answer;
    if (wantBody) answer.strBody = f->second.body;
    answer.nSize = f->second.size;
    return answer;
  }
  std::unique_ptr<CDownloadMTR> CreateDownloader() override {
    if (failDownloaderCreation) return nullptr;
    return std::make_unique<FakeDownloader>(*this, ++createdDownloaders);
  }

  int Fetches() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return fetches;
  }

 private:
  std::mutex m_mutex;
};

inline FakeDownloader::~FakeDownloader() {
  if (m_thread.joinable()) m_thread.join();
}

inline void FakeDownloader::ChangeRateLimit(int64_t bytesPerSecond) {
  m_host.downloadRateLimits.push_back(bytesPerSecond);
}

inline bool FakeDownloader::Download(const DownloadRequest& request,
                                     std::shared_ptr<DownloadListener> listener) {
  const std::string& text = request.url.strText;
  std::string path = request.url.strPath;
  m_host.downloadUrls.push_back(text);
  m_host.downloadThreads.push_back(request.nThreadCount);
  m_host.downloadIdleTimeouts.push_back(request.nIdleTimeoutMs);
  m_host.downloadCaFiles.push_back(request.strCaFile);
  m_host.downloadRateLimits.push_back(request.nRateLimit);
  m_host.downloadRestarts.push_back(request.bRestart);
  m_host.downloadAttemptLimits.push_back(request.nAttemptLimit);
  m_listener = std::move(listener);
  const std::string saveDir = request.strSaveDir;
  const std::string fileName = request.strFileName;
  FakeHost::DownloadScript script;
  auto it = m_host.downloads.find(path);
  if (it != m_host.downloads.end())
    script = it->second;
  else
    script.succeed = false;
  m_size = static_cast<int>(script.bytes.size());
  const std::string target = std::string(saveDir) + "/" + fileName;
  if (script.endless) return true;
  auto finish = [this, script, target] {
    Send(-1, DNK_STARTED, 0);
    if (script.succeed) {
      FILE* f = fopen(target.c_str(), "wb");
      if (f != nullptr) {
        fwrite(script.bytes.data(), 1, script.bytes.size(), f);
        fclose(f);
      }
      Send(0, DNK_RANGE_DONE, m_size);
    } else if (script.writeError != 0) {
      Send(0, DNK_WRITE_FAILED, script.writeError);
      Send(1, DNK_WRITE_FAILED, script.writeError);
    }
    Send(-1, DNK_FINISHED,
         script.succeed ? DR_SUCCESS : (script.cancelled ? DR_CANCELLED : DR_FAILED));
  };
  if (script.later) {
    m_thread = std::thread(finish);
  } else {
    finish();
  }
  return true;
}

}  // namespace ctltest
