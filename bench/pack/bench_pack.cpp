// Merges a patch pack into a large installed pack twice: once with one WritePackEntry call per
// entry (the pack opened and its table scanned for every entry), once with MergePatchPack (one
// open file, the table in memory). Checks that both leave the same bytes and reports the times.
//
// usage: bench_pack [--entries N] [--patch N] [--seed N] [--dir DIR] [--reference no]
//   defaults: 100000 installed entries, 10000 patch entries, seed 1, a fresh folder in /tmp.
//   --reference no skips the slow merge (for profiling the fast one).
// Wall time and the process's CPU time (user + system) are reported; on a shared machine the
// CPU time is the steadier figure.
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "data/pack.h"

namespace {

struct Options {
  uint32_t entries = 100000;
  uint32_t patch = 10000;
  uint32_t seed = 1;
  std::string dir;
  bool skipReference = false;
};

void PutEntry(std::string& out, uint32_t id, uint32_t size, uint32_t offset) {
  unsigned char slot[kPackEntrySize];
  EncodePackEntry(PackEntry{id, size, offset}, slot);
  out.append(reinterpret_cast<char*>(slot), sizeof slot);
}

std::string HeaderBytes(uint32_t count) {
  PackHeader h{};
  memcpy(h.magic, kPackMagic, sizeof kPackMagic);
  h.version = kPackVersion;
  h.count = count;
  unsigned char bytes[kPackHeaderSize];
  EncodePackHeader(h, bytes);
  return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

// A pack with blocks packed right after the table, as an installer image leaves it.
std::string MakePack(const std::vector<std::pair<uint32_t, uint32_t>>& idsAndSizes,
                     std::mt19937& rng) {
  std::string table;
  uint64_t offset = kPackHeaderSize + uint64_t{kPackEntrySize} * idsAndSizes.size();
  for (const auto& [id, size] : idsAndSizes) {
    PutEntry(table, id, size, static_cast<uint32_t>(offset));
    offset += size;
  }
  std::string pack = HeaderBytes(static_cast<uint32_t>(idsAndSizes.size())) + table;
  pack.reserve(offset);
  for (const auto& entry : idsAndSizes) {
    for (uint32_t k = 0; k < entry.second; ++k) pack.push_back(static_cast<char>(rng()));
  }
  return pack;
}

// Written and synced, so that no write-back of the fresh copy runs while a merge is timed.
void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fflush(f) != 0 ||
      fsync(fileno(f)) != 0) {
    perror(path.c_str());
    exit(1);
  }
  fclose(f);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Times f after flushing every dirty page of the system, so that no write-back started by
// earlier steps competes with the step measured.
struct Timing {
  double wall = 0, cpu = 0;
};

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

template <typename F>
Timing Measure(F f) {
  sync();
  const double cpu = CpuSeconds();
  auto start = std::chrono::steady_clock::now();
  f();
  Timing t;
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.cpu = CpuSeconds() - cpu;
  return t;
}

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--entries")
      o->entries = static_cast<uint32_t>(strtoul(value, nullptr, 10));
    else if (name == "--patch")
      o->patch = static_cast<uint32_t>(strtoul(value, nullptr, 10));
    else if (name == "--seed")
      o->seed = static_cast<uint32_t>(strtoul(value, nullptr, 10));
    else if (name == "--dir")
      o->dir = value;
    else if (name == "--reference")
      o->skipReference = strcmp(value, "no") == 0;
    else
      return false;
  }
  return argc % 2 == 1 && o->entries > 0 && o->patch > 0 && o->patch <= kMaxPatchPackEntries;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) {
    fprintf(stderr, "usage: bench_pack [--entries N] [--patch N<=65535] [--seed N] [--dir DIR]\n");
    return 2;
  }
  bool ownDir = o.dir.empty();
  if (ownDir) {
    char templ[] = "/tmp/quillon-bench-pack-XXXXXX";
    if (mkdtemp(templ) == nullptr) return 1;
    o.dir = templ;
  }
  std::mt19937 rng(o.seed);
  std::uniform_int_distribution<uint32_t> size(200, 2000);

  // Installed: ids 0, 2, 4, ... Patch: half replace installed ids (half of those with larger
  // data, which moves them to the end), half add new odd ids (each needs a table slot, so the
  // lowest blocks move to the end).
  std::vector<std::pair<uint32_t, uint32_t>> installed;
  for (uint32_t k = 0; k < o.entries; ++k) installed.emplace_back(2 * k, size(rng));
  std::vector<std::pair<uint32_t, uint32_t>> patch;
  for (uint32_t k = 0; k < o.patch; ++k) {
    if (k % 2 == 0) {
      const auto& old = installed[rng() % installed.size()];
      const uint32_t newSize = (k / 2) % 2 == 0 ? old.second / 2 : old.second + size(rng);
      patch.emplace_back(old.first, newSize);
    } else {
      patch.emplace_back(2 * (rng() % (2 * o.entries)) + 1, size(rng));
    }
  }
  const std::string installedBytes = MakePack(installed, rng);
  const std::string patchBytes = MakePack(patch, rng);
  const std::string reference = o.dir + "/reference.dat", fast = o.dir + "/fast.dat";
  WriteFile(reference, installedBytes);
  printf("installed pack: %u entries, %.1f MiB; patch pack: %u entries, %.1f MiB\n", o.entries,
         installedBytes.size() / 1048576.0, o.patch, patchBytes.size() / 1048576.0);
  fflush(stdout);

  bool referenceOk = false;
  Timing referenceTime;
  if (!o.skipReference) {
    referenceTime = Measure([&] { referenceOk = MergePatchPackByEntry(reference, patchBytes); });
    printf("per-entry reference: wall %.3f s, cpu %.3f s\n", referenceTime.wall, referenceTime.cpu);
    fflush(stdout);
  }

  // The fast merge five times on fresh copies; the medians count.
  std::vector<double> wall, cpu;
  bool fastOk = false;
  for (int run = 0; run < 5; ++run) {
    std::filesystem::remove(fast);
    WriteFile(fast, installedBytes);
    Timing t = Measure([&] { fastOk = MergePatchPack(fast, patchBytes); });
    wall.push_back(t.wall);
    cpu.push_back(t.cpu);
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  printf("one open file, table in memory: wall %.3f s (%.3f .. %.3f), cpu %.3f s (median of 5)\n",
         wall[2], wall[0], wall[4], cpu[2]);
  if (o.skipReference) {
    if (ownDir) std::filesystem::remove_all(o.dir);
    return fastOk ? 0 : 1;
  }

  const std::string a = ReadFile(reference), b = ReadFile(fast);
  const bool same = a == b && referenceOk == fastOk;
  printf("results: %s, %.1f MiB each\n", same ? "byte-identical" : "DIFFERENT",
         a.size() / 1048576.0);
  printf("speed-up: %.0fx wall, %.0fx cpu (goal: at least 50x)\n", referenceTime.wall / wall[2],
         referenceTime.cpu / cpu[2]);
  if (ownDir) std::filesystem::remove_all(o.dir);
  return same ? 0 : 1;
}
