#include "platform/encoding.h"

#include <iconv.h>
#include <langinfo.h>
#include <cerrno>

#include <string>
#include <vector>

namespace platform {

namespace {

// iconv_open finds and sets up a converter, which costs far more than converting a file name or
// a line; each thread keeps the converters it opened (one descriptor never serves two threads).
class Converters {
 public:
  ~Converters() {
    for (const Entry& e : m_entries) iconv_close(e.cd);
  }
  iconv_t Get(const char* to, const char* from) {
    for (const Entry& e : m_entries) {
      if (e.to == to && e.from == from) return e.cd;
    }
    iconv_t cd = iconv_open(to, from);
    if (cd != reinterpret_cast<iconv_t>(-1)) m_entries.push_back(Entry{to, from, cd});
    return cd;
  }

 private:
  struct Entry {
    std::string to, from;
    iconv_t cd;
  };
  std::vector<Entry> m_entries;
};

// Converts with iconv; on an invalid or unconvertible sequence either fails (lossy false) or
// puts '?' for one input byte and goes on.
bool Convert(const char* to, const char* from, const std::string& in, std::string* out,
             bool lossy) {
  thread_local Converters converters;
  iconv_t cd = converters.Get(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a fresh start, whatever came before
  out->clear();
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char buf[1024];
  bool ok = true;
  while (srcLeft > 0) {
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out->append(buf, dst - buf);
    if (r != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    if (!lossy) {
      ok = false;
      break;
    }
    out->push_back('?');  // EILSEQ or an incomplete sequence at the end
    ++src;
    --srcLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return ok;
}

}  // namespace

bool GbkToUtf8(const std::string& gbk, std::string* out) {
  return Convert("UTF-8", "GBK", gbk, out, false);
}

bool Utf8ToGbk(const std::string& utf8, std::string* out) {
  return Convert("GBK", "UTF-8", utf8, out, false);
}

std::string GbkToUtf8Lossy(const std::string& gbk) {
  std::string out;
  Convert("UTF-8", "GBK", gbk, &out, true);
  return out;
}

std::string ToGbkLossy(const std::string& text, const char* codeset) {
  std::string out;
  if (!Convert("GBK", codeset, text, &out, true)) return text;  // codeset unknown to iconv
  return out;
}

std::string LocaleTextToGbk(const std::string& text) {
  return ToGbkLossy(text, nl_langinfo(CODESET));
}

}  // namespace platform
