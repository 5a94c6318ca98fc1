// A second process for the platform tests, which need one to show cross-process behaviour.
//
//   hold NAME [MS [EVENT]]
//                 takes the instance name NAME, prints "held", signals the named event EVENT
//                 when given, and blocks (at most 60 s, or MS milliseconds); prints "exists" and
//                 exits 2 when another process holds it
//   signal NAME   signals the named event NAME; exit 0 when it was signalled
//   open FILE [MS [EVENT]]
//                 opens FILE as another program may hold an executable (on Windows sharing
//                 reading only: it can be neither written nor replaced), prints "opened",
//                 signals the named event EVENT when given, and blocks (at most 60 s, or MS ms)
//   report FILE   writes its arguments, working directory and (POSIX) open descriptors to FILE
// Named KorvaneM.exe it stands in for the game client the updater starts: it writes its
// arguments and working directory to client.txt in its working directory and signals
// StopEvent, as the game does once it is up.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <direct.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#include "platform/named.h"
#include "platform/ticks.h"

namespace {

int Hold(const std::string& name, uint32_t ms, const std::string& readyEvent) {
  bool exists = false;
  auto instance = platform::NamedInstance::Create(name, &exists);
  if (!instance) {
    std::printf(exists ? "exists\n" : "failed\n");
    return exists ? 2 : 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  // A test that waits for this instead of looking at the name never takes the name itself
  // while this process tries to.
  if (!readyEvent.empty() && !platform::SignalNamedEvent(readyEvent)) {
    std::fprintf(stderr, "%s not signalled: %s\n", readyEvent.c_str(), std::strerror(errno));
  }
  // The test kills this process; the bound only keeps a forgotten helper from living on.
  platform::SleepMs(ms);
  return 0;
}

int Open(const std::string& file, uint32_t ms, const std::string& readyEvent) {
#ifdef _WIN32
  std::wstring wide(file.begin(), file.end());  // the tests name ASCII files
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "%s not opened: error %lu\n", file.c_str(), GetLastError());
    return 1;
  }
#else
  if (open(file.c_str(), O_RDONLY) < 0) {
    std::fprintf(stderr, "%s not opened: %s\n", file.c_str(), std::strerror(errno));
    return 1;
  }
#endif
  std::printf("opened\n");
  std::fflush(stdout);
  if (!readyEvent.empty() && !platform::SignalNamedEvent(readyEvent)) {
    std::fprintf(stderr, "%s not signalled: %s\n", readyEvent.c_str(), std::strerror(errno));
  }
  // The test kills this process; the bound only keeps a forgotten helper from living on.
  platform::SleepMs(ms);
  return 0;
}

int Signal(const std::string& name) {
  if (platform::SignalNamedEvent(name)) return 0;
  std::fprintf(stderr, "not signalled: %s\n", std::strerror(errno));
  return 1;
}

int Report(int argc, char** argv, const std::string& file) {
  std::string text;
  for (int i = 0; i < argc; ++i) text += std::string("arg:") + argv[i] + "\n";
  char cwd[4096];
#ifdef _WIN32
  text += std::string("cwd:") + (_getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
#else
  text += std::string("cwd:") + (getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
  text += "fds:";
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 1;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.' || std::to_string(dirfd(dir)) == e->d_name) continue;
    text += std::string(" ") + e->d_name;
  }
  closedir(dir);
  text += "\n";
#endif
  // Written beside and renamed, so the test never reads half of it.
  std::string tmp = file + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return 1;
  std::fwrite(text.data(), 1, text.size(), f);
  if (std::fclose(f) != 0) return 1;
  return std::rename(tmp.c_str(), file.c_str()) == 0 ? 0 : 1;
}

bool NamedAsGameClient(const std::string& argv0) {
  const std::string name = "KorvaneM.exe";
  return argv0.size() >= name.size() &&
         argv0.compare(argv0.size() - name.size(), name.size(), name) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 0 && NamedAsGameClient(argv[0])) {
    const int written = Report(argc - 1, argv + 1, "client.txt");
    return Signal("StopEvent") == 0 ? written : 1;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s hold|open|signal|report ARG\n", argv[0]);
    return 64;
  }
  std::string command = argv[1];
  if (command == "hold") {
    return Hold(argv[2], argc > 3 ? static_cast<uint32_t>(std::atol(argv[3])) : 60000,
                argc > 4 ? argv[4] : "");
  }
  if (command == "open") {
    return Open(argv[2], argc > 3 ? static_cast<uint32_t>(std::atol(argv[3])) : 60000,
                argc > 4 ? argv[4] : "");
  }
  if (command == "signal") return Signal(argv[2]);
  if (command == "report") return Report(argc, argv, argv[2]);
  std::fprintf(stderr, "unknown command %s\n", argv[1]);
  return 64;
}
