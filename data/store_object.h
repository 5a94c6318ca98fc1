// Objects of the content store: the bytes of one file or pack entry, compressed with zlib and
// named by the SHA-256 of the uncompressed bytes. An object is written once and never changed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "data/install_index.h"

// Receives the uncompressed bytes in order; false stops the reading (a write failed).
using ObjectSink = std::function<bool(const char* data, size_t length)>;

// Reads the compressed object at nativePath and hands its bytes to sink. True only when the
// stream is complete and holds exactly expected.size bytes whose SHA-256 is expected.sha256;
// a stream that would give more is stopped there. The sink may have received bytes when false
// comes back: its receiver must discard them.
bool InflateObject(const std::string& nativePath, const StoreObject& expected,
                   const ObjectSink& sink);

// The whole object in memory (pack entries, at most 4 GiB each).
bool ReadObjectBytes(const std::string& nativePath, const StoreObject& expected,
                     std::string* bytes);

// Compresses the file at nativePath into out (a stream of zlib's format). False when the file
// cannot be read to its end or the compression fails. digest and size of the uncompressed bytes
// are computed on the way.
bool CompressFileToObject(const std::string& nativePath, const ObjectSink& out,
                          Sha256Digest* digest, uint64_t* size);
// The same for bytes in memory.
bool CompressBytesToObject(std::string_view bytes, const ObjectSink& out);
