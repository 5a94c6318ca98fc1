#include "platform/file_utils.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/c_locale.h"
#include "platform/error_text.h"
#include "platform/file_io.h"
#include "platform/file_write.h"
#include "platform/fs.h"
#include "platform/thread.h"
#include "platform/ticks.h"
#include "platform/trace.h"

namespace {

// A lead byte starts a double-byte character unless the text ends (or a zero byte follows):
// a high-bit byte just before the end stands alone.
bool StartsDoubleByte(const std::string& text, size_t i) {
  return (static_cast<unsigned char>(text[i]) & 0x80) != 0 && i + 1 < text.size() &&
         text[i + 1] != '\0';
}

// Position of the last character's first byte (npos for an empty text).
size_t LastCharStart(const std::string& text) {
  size_t last = std::string::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    last = i;
    if (StartsDoubleByte(text, i)) ++i;
  }
  return last;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// True when the text's last character (not the second byte of a double-byte one) is c.
bool EndsWithChar(const std::string& text, char c) {
  size_t last = LastCharStart(text);
  return last != std::string::npos && last + 1 == text.size() && text[last] == c;
}

// Copies len bytes of src into a caller buffer, cut to size - 1 and zero-terminated.
// Returns false when the text had to be cut.
bool CopyCut(char* dst, size_t size, const char* src, size_t len) {
  if (size == 0) return len == 0;
  size_t n = len < size - 1 ? len : size - 1;
  memmove(dst, src, n);
  dst[n] = '\0';
  return n == len;
}

void ClearBuffer(char* buf, size_t size) {
  if (size > 0) buf[0] = '\0';
}

// The folder separator a path uses: "/" as soon as it holds one, else "\".
char PathSeparatorOf(const std::string& path) {
  return FindCharMbcs(path, '/') != std::string::npos ? '/' : '\\';
}

// Replaces every character a file name cannot hold by "_"; separators too when flatten.
void ReplaceBadChars(std::string& text, bool flatten) {
  static const char kBad[] = ":*?\"<>|";
  for (size_t i = 0; i < text.size(); ++i) {
    if (StartsDoubleByte(text, i)) {
      ++i;  // its second byte may equal "|" or "\" and belongs to the character
      continue;
    }
    char c = text[i];
    if ((c != '\0' && strchr(kBad, c) != nullptr) || (flatten && IsSeparator(c))) text[i] = '_';
  }
}

}  // namespace

void MaskDoubleBytes(std::string& text, char filler) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (StartsDoubleByte(text, i)) {
      text[i] = filler;
      text[i + 1] = filler;
      ++i;
    }
  }
}

namespace {
// The filler must differ from the searched character, or a masked character would match.
std::string MaskedFor(const std::string& text, char ch) {
  std::string masked = text;
  char filler =
      static_cast<unsigned char>(ch) >= 127 ? static_cast<char>(ch - 1) : static_cast<char>(ch + 1);
  MaskDoubleBytes(masked, filler);
  return masked;
}
}  // namespace

size_t FindCharMbcs(const std::string& text, char ch) { return MaskedFor(text, ch).find(ch); }

size_t ReverseFindCharMbcs(const std::string& text, char ch) {
  return MaskedFor(text, ch).rfind(ch);
}

int MakePathDirs(const std::string& path) {
  std::string masked = MaskedFor(path, '\\');
  size_t after = 0;
  for (size_t pos = masked.find('\\'); pos != std::string::npos; pos = masked.find('\\', pos + 1)) {
    after = pos + 1;
    std::string prefix = path.substr(0, pos);
    if (prefix.empty() || platform::PathExists(prefix)) continue;
    // Another thread may create the same folder between the test and the creation; the
    // folder existing afterwards is all that matters.
    if (!platform::MakeDirectory(prefix) && !platform::PathExists(prefix)) return -1;
  }
  return static_cast<int>(after);
}

bool SplitPathName(const char* path, char* name, size_t nameSize, char* folder, size_t folderSize) {
  std::string text = path != nullptr ? path : "";
  char sep = PathSeparatorOf(text);
  ClearBuffer(name, nameSize);
  ClearBuffer(folder, folderSize);

  if (!text.empty() && platform::IsDirectory(text)) {
    CopyCut(folder, folderSize, text.data(), text.size());
    EnsureTrailingSlash(folder, folderSize, sep);
    return true;
  }

  size_t last = ReverseFindCharMbcs(text, sep);
  if (last == std::string::npos) {
    CopyCut(name, nameSize, text.data(), text.size());
    return true;
  }
  CopyCut(name, nameSize, text.data() + last + 1, text.size() - last - 1);
  if (last + 1 >= folderSize) return false;
  CopyCut(folder, folderSize, text.data(), last + 1);
  return true;
}

bool SplitFileExt(const char* name, char* base, size_t baseSize, char* ext, size_t extSize) {
  std::string text = name != nullptr ? name : "";
  CopyCut(base, baseSize, text.data(), text.size());
  ClearBuffer(ext, extSize);

  size_t dot = ReverseFindCharMbcs(text, '.');
  if (dot == std::string::npos) return true;
  // A dot inside a folder name of the text does not start an extension, and cutting there
  // would lose the file name after it.
  size_t sep = ReverseFindCharMbcs(text, PathSeparatorOf(text));
  if (sep != std::string::npos && dot < sep) return true;

  if (dot + 1 < text.size()) {
    if (dot >= baseSize) return false;
    base[dot] = '\0';
  }
  CopyCut(ext, extSize, text.data() + dot + 1, text.size() - dot - 1);
  return true;
}

bool SplitPathParts(const std::string& path, std::string* folder, std::string* base,
                    std::string* ext) {
  char nameBuf[260];
  char folderBuf[260];
  char baseBuf[260];
  char extBuf[260];
  if (!SplitPathName(path.c_str(), nameBuf, sizeof nameBuf, folderBuf, sizeof folderBuf))
    return false;
  if (!SplitFileExt(nameBuf, baseBuf, sizeof baseBuf, extBuf, sizeof extBuf)) return false;
  if (folder != nullptr) *folder = folderBuf;
  if (base != nullptr) *base = baseBuf;
  if (ext != nullptr) *ext = extBuf;
  return true;
}

void EnsureTrailingSlash(char* folder, size_t size, char separator) {
  if (size == 0) return;
  std::string text(folder, strnlen(folder, size - 1));
  if (!text.empty() && !EndsWithChar(text, separator) && text.size() + 1 < size) text += separator;
  std::string cleaned = CleanPathChars(text, false);
  CopyCut(folder, size, cleaned.data(), cleaned.size());
}

std::string CleanPathChars(const std::string& text, bool flatten) {
  if (flatten) {
    std::string all = text;
    ReplaceBadChars(all, true);
    return all;
  }
  // A trailing separator, a drive ("C:") and a leading separator are part of the path's
  // shape, not of a name, and stay as they are.
  std::string rest = text;
  std::string trailing;
  if (EndsWithChar(rest, '\\') || EndsWithChar(rest, '/')) {
    trailing = rest.substr(rest.size() - 1);
    rest.pop_back();
  }
  std::string head;
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z'))) {
    head = rest.substr(0, 2);
    rest.erase(0, 2);
  }
  if (!rest.empty() && IsSeparator(rest[0])) {
    head += rest[0];
    rest.erase(0, 1);
  }
  ReplaceBadChars(rest, false);
  return head + rest + trailing;
}

bool CreateFileOfSize(const std::string& path, long long length) {
  platform::RemoveFile(path);
  const platform::FileHandle fd = platform::OpenForWrite(
      platform::NativePath(path),
      platform::kOpenWriteOnly | platform::kOpenCreate | platform::kOpenTruncate);
  bool ok = fd != platform::kNoFile;
  if (ok && length > 0 && !platform::TruncateTo(fd, static_cast<uint64_t>(length))) ok = false;
  int error = errno;
  if (fd != platform::kNoFile && !platform::CloseFile(fd) && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    platform::TraceF("Create file [%s] failed. %s", path.c_str(),
                     GetSystemErrorText(error).c_str());
  }
  return ok;
}

bool WaitOrTerminateThread(platform::Thread* thread, unsigned ms) {
  if (thread == nullptr) return true;
  if (thread->Wait(ms)) return true;
  // Never killed: the body keeps alive everything it touches and ends on its own.
  thread->Abandon();
  return false;
}

std::string CutFirstLine(std::string& text) {
  size_t end = text.find("\r\n");
  if (end == std::string::npos) return "";
  std::string line = text.substr(0, end);
  text.erase(0, end + 2);
  return line;
}

int MonthFromName(const char* name) {
  // The empty text is a thirteenth entry, so an empty month field gives 13.
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul",
                                        "aug", "sep", "oct", "nov", "dec", ""};
  const char* text = name != nullptr ? name : "";
  for (int i = 0; i < 13; ++i) {
    const char* m = kMonths[i];
    size_t k = 0;
    for (; m[k] != '\0' && text[k] != '\0'; ++k) {
      char c = text[k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != m[k]) break;
    }
    if (m[k] == '\0' && text[k] == '\0') return i + 1;
  }
  return -1;
}

namespace {

struct CalendarRecord {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Each field is stored as soon as its own test passes; the check stops at the first failure,
// so a half-valid date leaves its valid leading fields in the record.
bool CheckDate(CalendarRecord& r, const long* n) {
  if (n[0] < 1000 || n[0] > 9998) return false;
  r.year = static_cast<int>(n[0]);
  if (n[1] < 1 || n[1] > 12) return false;
  r.month = static_cast<int>(n[1]);
  if (n[2] < 1 || n[2] > 31) return false;
  r.day = static_cast<int>(n[2]);
  return true;
}

bool CheckTime(CalendarRecord& r, const long* n) {
  if (n[0] < 0 || n[0] > 23) return false;
  r.hour = static_cast<int>(n[0]);
  if (n[1] < 0 || n[1] > 59) return false;
  r.minute = static_cast<int>(n[1]);
  if (n[2] < 0 || n[2] > 59) return false;
  r.second = static_cast<int>(n[2]);
  return true;
}

// Up to six numbers: runs of decimal digits of which only the first 7 digits count.
int CollectNumbers(const std::string& text, long* numbers) {
  int count = 0;
  size_t i = 0;
  while (i < text.size() && count < 6) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    long value = 0;
    for (int digits = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
      if (digits < 7) value = value * 10 + (text[i] - '0');
    }
    numbers[count++] = value;
  }
  return count;
}

}  // namespace

int ParseDateTimeText(const std::string& text, time_t* t) {
  long n[6] = {};
  int count = CollectNumbers(text, n);
  if (count < 3) return 0;
  auto occurs = [&text](char c) {
    size_t k = 0;
    for (char x : text) k += x == c;
    return k;
  };
  if (occurs('-') < 2 && occurs('/') < 2 && occurs(':') < 2) return 0;

  CalendarRecord r;
  int result = 0;
  if (count == 6 && CheckDate(r, n) && CheckTime(r, n + 3)) {
    result = 1;
  } else if (CheckDate(r, n)) {
    result = 2;
  }
  if (CheckTime(r, n)) result = 3;

  if (r.year < 1971) r.year = 1971;
  if (r.month == 0) r.month = 1;
  if (r.day == 0) r.day = 1;

  struct tm local = {};
  local.tm_year = r.year - 1900;
  local.tm_mon = r.month - 1;
  local.tm_mday = r.day;
  local.tm_hour = r.hour;
  local.tm_min = r.minute;
  local.tm_sec = r.second;
  local.tm_isdst = -1;  // the zone's rules decide whether daylight saving applies
  time_t value = LocalTimeToTime(&local);
  if (t != nullptr) *t = value;
  return result;
}

namespace {
std::mutex g_timeZoneLock;
}

time_t LocalTimeToTime(struct tm* local) {
  std::lock_guard<std::mutex> lock(g_timeZoneLock);
  return mktime(local);
}

bool TimeToLocalTime(time_t t, struct tm* local) {
  std::lock_guard<std::mutex> lock(g_timeZoneLock);
  return platform::LocalTimeOf(t, local);
}

std::string GetSystemErrorText(int code) { return platform::SystemErrorText(code); }

std::string FormatSize(double bytes) {
  if (bytes < 1024) {
    // Whole bytes, cut toward zero; a value below int's range would not convert.
    int whole = bytes > static_cast<double>(INT_MIN) ? static_cast<int>(bytes) : INT_MIN;
    return platform::FormatC("%d b", whole);
  } else if (bytes < 1048576) {
    return platform::FormatC("%.2f K", bytes / 1024);
  } else if (bytes < 1073741824) {
    return platform::FormatC("%.2f M", bytes / 1048576);
  } else {
    return platform::FormatC("%.2f G", bytes / 1073741824);
  }
}
