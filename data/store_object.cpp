/*
 * Streams objects of the content store through zlib. InflateObject reads a compressed file in
 * fixed chunks, inflates each one, counts and hashes the output and passes it to a sink. It
 * succeeds only when the stream ends exactly at the end of the file, with the expected size and
 * SHA-256. ReadObjectBytes collects that output in a string. Both compress routines push their
 * input through DeflateChunk, which finishes the stream when the last piece comes. Small owner
 * structs release the zlib state and the file handle on every return.
 */
#include "data/store_object.h"

#include <zlib.h>

#include <memory>
#include <vector>

#include "data/trust_crypto.h"
#include "platform/file_io.h"

namespace {

// The size of each read and of each zlib output buffer.
constexpr size_t kChunk = 256 * 1024;

// Owns a zlib-format inflate state; ready is false when setup failed, and then the destructor
// skips inflateEnd.
struct Inflater {
  z_stream z{};
  bool ready = false;
  Inflater() { ready = inflateInit(&z) == Z_OK; }
  ~Inflater() {
    if (ready) inflateEnd(&z);
  }
};

struct Deflater {
  z_stream z{};
  bool ready = false;
  Deflater() { ready = deflateInit(&z, Z_DEFAULT_COMPRESSION) == Z_OK; }
  ~Deflater() {
    if (ready) deflateEnd(&z);
  }
};

// Closes the handle on every return unless it is kNoFile, so the early returns below leave no file
// open.
class FileCloser {
 public:
  explicit FileCloser(platform::FileHandle fd) : m_fd(fd) {}
  ~FileCloser() {
    if (m_fd != platform::kNoFile) platform::CloseFile(m_fd);
  }
  platform::FileHandle fd() const { return m_fd; }

 private:
  platform::FileHandle m_fd;
};

// Feeds input (flush: the last piece) through the deflater into out.
bool DeflateChunk(Deflater& d, const char* input, size_t length, bool last, const ObjectSink& out) {
  std::vector<char> buffer(kChunk);
  d.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input));
  d.z.avail_in = static_cast<uInt>(length);
  int result = Z_OK;
  // Loops while deflate filled the whole buffer, since more output may be pending; on the last
  // piece it also loops until Z_STREAM_END, so Z_FINISH flushes the whole tail.
  do {
    d.z.next_out = reinterpret_cast<Bytef*>(buffer.data());
    d.z.avail_out = static_cast<uInt>(buffer.size());
    result = deflate(&d.z, last ? Z_FINISH : Z_NO_FLUSH);
    if (result == Z_STREAM_ERROR) return false;
    const size_t produced = buffer.size() - d.z.avail_out;
    if (produced > 0 && !out(buffer.data(), produced)) return false;
  } while (d.z.avail_out == 0 || (last && result != Z_STREAM_END));
  return true;
}

}  // namespace

bool InflateObject(const std::string& nativePath, const StoreObject& expected,
                   const ObjectSink& sink) {
  FileCloser file(platform::OpenForRead(nativePath));
  Inflater inflater;
  Sha256 sha;
  if (file.fd() == platform::kNoFile || !inflater.ready || !sha.Ready()) return false;
  std::vector<char> input(kChunk), output(kChunk);
  uint64_t produced = 0;
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    const int64_t got = platform::ReadSome(file.fd(), input.data(), input.size());
    if (got <= 0) return false;  // the stream ends early, or the file cannot be read
    inflater.z.next_in = reinterpret_cast<Bytef*>(input.data());
    inflater.z.avail_in = static_cast<uInt>(got);
    // Until the input is used up and the output buffer was not filled (nothing is pending).
    do {
      inflater.z.next_out = reinterpret_cast<Bytef*>(output.data());
      inflater.z.avail_out = static_cast<uInt>(output.size());
      result = inflate(&inflater.z, Z_NO_FLUSH);
      // Z_BUF_ERROR means inflate needs more input, so the next chunk is read; a file that ends
      // before the stream fails at got <= 0.
      if (result == Z_BUF_ERROR) break;  // no progress without more input
      if (result != Z_OK && result != Z_STREAM_END) return false;
      const size_t length = output.size() - inflater.z.avail_out;
      produced += length;
      // Checked before hashing and before the sink, so a stream that inflates past expected.size
      // (say 1200 bytes for 1000) fails without passing on the excess.
      if (produced > expected.size) return false;
      sha.Update(output.data(), length);
      if (length > 0 && !sink(output.data(), length)) return false;
    } while (result != Z_STREAM_END && (inflater.z.avail_in > 0 || inflater.z.avail_out == 0));
  }
  // Bytes after the stream's end belong to no object.
  if (inflater.z.avail_in != 0 || platform::ReadSome(file.fd(), input.data(), 1) != 0) return false;
  const Sha256Digest digest = sha.Final();
  return produced == expected.size &&
         ConstantTimeEqual(digest.data(), expected.sha256.data(), digest.size());
}

bool ReadObjectBytes(const std::string& nativePath, const StoreObject& expected,
                     std::string* bytes) {
  bytes->clear();
  // Takes expected.size at once; on failure bytes may hold part of the object.
  bytes->reserve(static_cast<size_t>(expected.size));
  return InflateObject(nativePath, expected, [bytes](const char* data, size_t length) {
    bytes->append(data, length);
    return true;
  });
}

bool CompressFileToObject(const std::string& nativePath, const ObjectSink& out,
                          Sha256Digest* digest, uint64_t* size) {
  FileCloser file(platform::OpenForRead(nativePath));
  Deflater deflater;
  Sha256 sha;
  if (file.fd() == platform::kNoFile || !deflater.ready || !sha.Ready()) return false;
  std::vector<char> input(kChunk);
  *size = 0;
  for (;;) {
    const int64_t got = platform::ReadSome(file.fd(), input.data(), input.size());
    if (got < 0) return false;
    sha.Update(input.data(), static_cast<size_t>(got));
    *size += static_cast<uint64_t>(got);
    // The read that returns 0 marks the end: that call gets no input and last set, so Z_FINISH
    // closes the stream; an empty file gets only that call, with size 0.
    if (!DeflateChunk(deflater, input.data(), static_cast<size_t>(got), got == 0, out))
      return false;
    if (got == 0) break;
  }
  *digest = sha.Final();
  return true;
}

bool CompressBytesToObject(std::string_view bytes, const ObjectSink& out) {
  Deflater deflater;
  if (!deflater.ready) return false;
  // Pieces are at most kChunk: 600 KiB goes as 256, 256 and 88 KiB, with the third marked last;
  // empty input makes one call of length 0 with last set.
  for (size_t at = 0;;) {
    const size_t length = std::min(kChunk, bytes.size() - at);
    const bool last = at + length == bytes.size();
    if (!DeflateChunk(deflater, bytes.data() + at, length, last, out)) return false;
    at += length;
    if (last) return true;
  }
}
