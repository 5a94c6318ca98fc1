/*
 * Walks a folder tree with POSIX calls into a GameTree keyed by relative path, and compares two
 * files chunk by chunk. ReadGameTree checks the root and hands the walk to ReadFolder, which
 * recurses into each folder it records. SameFileContents opens both files through Fd and pulls
 * equal-sized chunks with ReadFull into per-thread buffers. Error messages are built from errno,
 * so each one is made right after the call that failed.
 */
#include "tools/publish_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {

std::string ErrnoText(const std::string& what) { return what + ": " + strerror(errno); }

bool ReadFolder(const std::string& root, const std::string& relative, GameTree* tree,
                std::string* error) {
  const std::string folder = relative.empty() ? root : root + "/" + relative;
  // The deleter closes the stream on every return, the error returns below included.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) {
    *error = ErrnoText("cannot read " + folder);
    return false;
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, so errno is cleared first to tell the
  // two apart.
  errno = 0;
  while (dirent* d = readdir(dir.get())) {
    const std::string name = d->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  if (errno != 0) {
    *error = ErrnoText("cannot read " + folder);
    return false;
  }
  for (const std::string& name : names) {
    const std::string path = relative.empty() ? name : relative + "/" + name;
    const std::string full = root + "/" + path;
    struct stat st;
    // lstat reports a link as a link, so a link to a folder is recorded as kLink and never
    // descended.
    if (lstat(full.c_str(), &st) != 0) {
      *error = ErrnoText("cannot read " + full);
      return false;
    }
    TreeEntry entry;
    if (S_ISREG(st.st_mode)) {
      entry.kind = TreeEntry::Kind::kFile;
      entry.size = static_cast<uint64_t>(st.st_size);
    } else if (S_ISDIR(st.st_mode)) {
      entry.kind = TreeEntry::Kind::kFolder;
    } else if (S_ISLNK(st.st_mode)) {
      entry.kind = TreeEntry::Kind::kLink;
      // The buffer is the link's size plus slack. A failed readlink leaves linkTarget empty and
      // does not stop the walk.
      std::vector<char> target(static_cast<size_t>(st.st_size) + 256);
      ssize_t n = readlink(full.c_str(), target.data(), target.size());
      if (n >= 0) entry.linkTarget.assign(target.data(), static_cast<size_t>(n));
    } else {
      entry.kind = TreeEntry::Kind::kOther;
    }
    (*tree)[path] = entry;
    // Depth first: a folder's entry is stored before its contents. A failure below stops the whole
    // walk and leaves the tree partly filled.
    if (entry.kind == TreeEntry::Kind::kFolder && !ReadFolder(root, path, tree, error)) {
      return false;
    }
  }
  return true;
}

class Fd {
 public:
  explicit Fd(const std::string& path) : m_fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Fd() {
    if (m_fd >= 0) close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// Fills the buffer unless the file ends first; the bytes read, -1 on an error.
ssize_t ReadFull(int fd, char* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = read(fd, buffer + done, length - done);
    // A read interrupted by a signal is retried. Any other error ends with -1.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    // Only end of file stops short of length, so a short count always means the file has ended.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

bool ReadGameTree(const std::string& root, GameTree* tree, std::string* error) {
  // Cleared first, so a reused map holds only this tree.
  tree->clear();
  struct stat st;
  // stat follows links here, so the root itself may be a link to a folder.
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = root + " is not a folder";
    return false;
  }
  return ReadFolder(root, "", tree, error);
}

bool SameFileContents(const std::string& a, const std::string& b, bool* same, std::string* error) {
  Fd fa(a), fb(b);
  if (fa.get() < 0 || fb.get() < 0) {
    *error = ErrnoText("cannot read " + (fa.get() < 0 ? a : b));
    return false;
  }
  // One pair of buffers for every comparison: a tree holds thousands of files, and fresh
  // buffers would cost a page fault per page of each.
  constexpr size_t kChunk = size_t{1} << 20;
  // Each thread gets its own pair, so comparisons on different threads never share buffers.
  thread_local std::unique_ptr<char[]> bufferA(new char[kChunk]), bufferB(new char[kChunk]);
  char* ba = bufferA.get();
  char* bb = bufferB.get();
  for (;;) {
    ssize_t na = ReadFull(fa.get(), ba, kChunk);
    ssize_t nb = ReadFull(fb.get(), bb, kChunk);
    if (na < 0 || nb < 0) {
      *error = ErrnoText("cannot read " + (na < 0 ? a : b));
      return false;
    }
    // ReadFull fills a whole chunk unless the file ends, so chunks line up between the two files
    // and differing counts mean differing lengths. For example, two 2.5 MiB files read 1, 1 and
    // 0.5 MiB, then 0 from both.
    if (na != nb || memcmp(ba, bb, static_cast<size_t>(na)) != 0) {
      *same = false;
      return true;
    }
    // Both files ended together, and every chunk before matched.
    if (na == 0) {
      *same = true;
      return true;
    }
  }
}
