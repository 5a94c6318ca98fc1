// A whole file mapped for reading: packs of hundreds of MiB are read through it without a copy.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  // A native path. False with errno set when the file cannot be opened, is not a regular file
  // or cannot be mapped. An empty file gives an empty view.
  bool Open(const std::string& path);
  std::string_view View() const { return std::string_view(m_data, m_size); }

 private:
  char* m_data = nullptr;
  size_t m_size = 0;
};

}  // namespace platform
