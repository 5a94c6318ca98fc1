#include "platform/process.h"

#include <windows.h>

#include <tlhelp32.h>

#include <cerrno>
#include <cstdlib>

#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

bool HasFolder(const std::string& path) { return path.find_first_of("/\\") != std::string::npos; }

bool IsAbsolute(const std::string& path) {
  return (path.size() >= 2 && path[1] == ':') ||
         (!path.empty() && (path[0] == '/' || path[0] == '\\'));
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  const char last = dir.back();
  return last == '/' || last == '\\' ? dir + name : dir + "/" + name;
}

std::string FolderPart(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string SelfPath() {
  wchar_t buffer[32768];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, 32768);
  if (n == 0 || n >= 32768) return "";
  return Utf8FromWide(std::wstring(buffer, n));
}

// The full path with "/" separators, as the rest of this layer writes native paths.
std::string Absolute(const std::string& path) {
  const std::wstring wide = WidePath(path);
  wchar_t buffer[32768];
  const DWORD n = GetFullPathNameW(wide.c_str(), 32768, buffer, nullptr);
  if (n == 0 || n >= 32768) return "";
  std::string out = Utf8FromWide(std::wstring(buffer, n));
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// The file a name gives, trying "name.exe" as CreateProcess does when the name has no
// extension. Windows has no execute bit: any regular file will do.
std::string ExistingProgram(const std::string& path) {
  FileInfo info;
  if (InfoOf(path, &info) && info.isRegular) return path;
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return "";
  if (InfoOf(path + ".exe", &info) && info.isRegular) return path + ".exe";
  return "";
}

// Program text (GBK, like every stored text) as UTF-16, as the ANSI CreateProcess saw it.
std::wstring WideCommandLine(const std::string& line) {
  std::wstring wide;
  if (WideFromCodePage(936, line, &wide)) return wide;
  return WidePath(line);
}

}  // namespace

std::string FindProgram(const std::string& program, const std::string& workingDir) {
  if (program.empty()) return "";
  const std::string name = NativePath(program);
  const std::string dir = workingDir.empty() ? "." : workingDir;
  if (HasFolder(name)) {
    const std::string found = ExistingProgram(IsAbsolute(name) ? name : Join(dir, name));
    return found.empty() ? "" : Absolute(found);
  }
  const std::string self = SelfPath();
  if (!self.empty()) {
    const std::string found = ExistingProgram(Join(FolderPart(self), name));
    if (!found.empty()) return Absolute(found);
  }
  std::string found = ExistingProgram(Join(dir, name));
  if (!found.empty()) return Absolute(found);
  const char* pathVar = getenv("PATH");
  const std::string rest = pathVar != nullptr ? pathVar : "";
  size_t start = 0;
  while (start <= rest.size()) {
    size_t semicolon = rest.find(';', start);
    if (semicolon == std::string::npos) semicolon = rest.size();
    const std::string entry = rest.substr(start, semicolon - start);
    start = semicolon + 1;
    if (entry.empty()) continue;
    found = ExistingProgram(Join(entry, name));
    if (!found.empty()) return Absolute(found);
  }
  return "";
}

bool StartProcess(const std::string& commandLine, const std::string& workingDir, ProcessId* pid,
                  int* error) {
  *pid = 0;
  *error = 0;
  const std::vector<std::string> args = SplitCommandLine(commandLine);
  if (args.empty() || args[0].empty()) {
    *error = ENOENT;
    return false;
  }
  const std::string path = FindProgram(args[0], workingDir);
  if (path.empty()) {
    *error = ENOENT;
    return false;
  }
  // The program receives the command line as it was written and splits it itself.
  std::wstring line = WideCommandLine(commandLine);
  const std::wstring folder = workingDir.empty() ? std::wstring() : WidePath(workingDir);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // A process group of its own: a Ctrl-C in this console is not the child's to handle.
  if (!CreateProcessW(WidePath(path).c_str(), line.data(), nullptr, nullptr, FALSE,
                      CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
    *error = ErrnoFromWin32(GetLastError());
    return false;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  *pid = static_cast<ProcessId>(info.dwProcessId);
  return true;
}

ProcessId CurrentProcessId() { return static_cast<ProcessId>(GetCurrentProcessId()); }

bool ProcessRuns(ProcessId pid) {
  if (pid <= 0) return false;
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;  // it exists, not ours
  const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
}

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> list;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return list;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    ProcessEntry e;
    e.pid = static_cast<ProcessId>(entry.th32ProcessID);
    // The snapshot's name is the executable's base name; Windows has no separate process name.
    e.exeName = Utf8FromWide(entry.szExeFile);
    e.processName = e.exeName;
    list.push_back(std::move(e));
  }
  CloseHandle(snapshot);
  return list;
}

}  // namespace platform
