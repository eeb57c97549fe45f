// SPDX-License-Identifier: Apache-2.0
// Resumable runs: reading and atomically replacing a state file.
#include "state_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "failure.hpp"

namespace svtool {
namespace {

// "SVTSTATE", then the version of this layout. All integers are little-endian.
constexpr char kMagic[8] = {'S', 'V', 'T', 'S', 'T', 'A', 'T', 'E'};
constexpr std::uint32_t kVersion = 1;

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int k = 0; k < 4; ++k)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (int k = 0; k < 8; ++k)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

// Reads fields from the bytes of a state file, failing on the first one that runs past the end.
class Reader {
 public:
  Reader(const std::vector<std::uint8_t>& bytes, const std::string& path)
      : bytes_(bytes), path_(path) {}

  std::uint64_t u64() {
    need(8);
    std::uint64_t value = 0;
    for (int k = 0; k < 8; ++k)
      value |= std::uint64_t{bytes_[at_ + k]} << (8 * k);
    at_ += 8;
    return value;
  }
  std::uint32_t u32() {
    need(4);
    std::uint32_t value = 0;
    for (int k = 0; k < 4; ++k)
      value |= std::uint32_t{bytes_[at_ + k]} << (8 * k);
    at_ += 4;
    return value;
  }
  // A count of items of `item_size` bytes each, checked against what is left before any use.
  std::size_t count(std::size_t item_size) {
    const std::uint64_t value = u64();
    if (value > (bytes_.size() - at_) / item_size) damaged();
    return static_cast<std::size_t>(value);
  }
  std::vector<std::uint8_t> bytes(std::size_t size) {
    need(size);
    std::vector<std::uint8_t> out(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                                  bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + size));
    at_ += size;
    return out;
  }
  bool at_end() const noexcept { return at_ == bytes_.size(); }
  [[noreturn]] void damaged() const {
    throw DataError(path_ + ": the state file is damaged (it ends early or has stray bytes)");
  }

 private:
  void need(std::size_t size) const {
    if (bytes_.size() - at_ < size) damaged();
  }
  const std::vector<std::uint8_t>& bytes_;
  const std::string& path_;
  std::size_t at_ = 0;
};

[[noreturn]] void system_failure(const std::string& what) {
  throw DataError(what + ": " + std::strerror(errno));
}

void write_all(int fd, const std::uint8_t* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      system_failure(path + ": cannot write");
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace

std::optional<RunState> read_run_state(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    system_failure(path + ": cannot open the state file");
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  while (true) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      errno = error;
      system_failure(path + ": cannot read the state file");
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  ::close(fd);

  if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
    throw DataError(path + ": not a stavelin state file");
  const std::vector<std::uint8_t> body(bytes.begin() + sizeof kMagic, bytes.end());
  Reader reader(body, path);
  if (const std::uint32_t version = reader.u32(); version != kVersion)
    throw DataError(path + ": state file version " + std::to_string(version) +
                    ", but this tool reads version " + std::to_string(kVersion));
  RunState state;
  const std::size_t name_size = reader.count(1);
  const std::vector<std::uint8_t> name = reader.bytes(name_size);
  state.command.assign(name.begin(), name.end());
  state.epsilons.resize(reader.count(8));
  for (double& epsilon : state.epsilons) {
    const std::uint64_t bits = reader.u64();
    std::memcpy(&epsilon, &bits, sizeof epsilon);
  }
  state.width = reader.u64();
  state.metric = reader.u32();
  state.observations = reader.u64();
  state.lines.resize(reader.count(8));
  for (std::uint64_t& line : state.lines)
    line = reader.u64();
  state.snapshot = reader.bytes(reader.count(1));
  if (!reader.at_end()) reader.damaged();
  return state;
}

void write_run_state(const std::string& path, const RunState& state) {
  std::vector<std::uint8_t> bytes(kMagic, kMagic + sizeof kMagic);
  put_u32(bytes, kVersion);
  put_u64(bytes, state.command.size());
  bytes.insert(bytes.end(), state.command.begin(), state.command.end());
  put_u64(bytes, state.epsilons.size());
  for (const double epsilon : state.epsilons) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &epsilon, sizeof bits);
    put_u64(bytes, bits);
  }
  put_u64(bytes, state.width);
  put_u32(bytes, state.metric);
  put_u64(bytes, state.observations);
  put_u64(bytes, state.lines.size());
  for (const std::uint64_t line : state.lines)
    put_u64(bytes, line);
  put_u64(bytes, state.snapshot.size());
  bytes.insert(bytes.end(), state.snapshot.begin(), state.snapshot.end());

  // The temporary file sits beside the target, on the same file system, so the rename that
  // replaces the target is atomic.
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string temporary = path + ".tmp." + std::to_string(::getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) system_failure(temporary + ": cannot create");
  try {
    write_all(fd, bytes.data(), bytes.size(), temporary);
    if (::fsync(fd) != 0) system_failure(temporary + ": cannot flush to the disk");
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    system_failure(temporary + ": cannot write");
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    system_failure(path + ": cannot replace the state file");
  }
  // The rename is only durable once the directory entry is.
  const int directory_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_fd < 0) system_failure(directory + ": cannot open the directory");
  const int synced = ::fsync(directory_fd);
  const int error = errno;
  ::close(directory_fd);
  errno = error;
  if (synced != 0) system_failure(directory + ": cannot flush the directory");
}

}  // namespace svtool
