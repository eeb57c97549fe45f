// SPDX-License-Identifier: Apache-2.0
// Resumable runs: the checked format of a state file, its lock, and its atomic replacement.
#include "state_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "checksum.hpp"
#include "failure.hpp"

namespace svtool {
namespace {

// "SVTSTATE", the version of this layout, the length of the body, the body, and the CRC-32C of
// every byte before it. All integers are little-endian. Version 1 had no checksum over the
// tool's own fields and no record of the inputs taken in, so it cannot promise that a rerun
// counts nothing twice; it is refused rather than converted.
constexpr char kMagic[8] = {'S', 'V', 'T', 'S', 'T', 'A', 'T', 'E'};
constexpr std::uint32_t kVersion = 2;
constexpr std::size_t kPreamble = sizeof kMagic + 4 + 8;

// Symbolic links followed before a path is given up as a loop, as the system does.
constexpr int kMaxLinks = 40;

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int k = 0; k < 4; ++k)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (int k = 0; k < 8; ++k)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

void put_text(std::vector<std::uint8_t>& out, const std::string& text) {
  put_u64(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

std::uint64_t get_u64(const std::uint8_t* at) {
  std::uint64_t value = 0;
  for (int k = 0; k < 8; ++k)
    value |= std::uint64_t{at[k]} << (8 * k);
  return value;
}

std::uint32_t get_u32(const std::uint8_t* at) {
  std::uint32_t value = 0;
  for (int k = 0; k < 4; ++k)
    value |= std::uint32_t{at[k]} << (8 * k);
  return value;
}

// Reads fields from the body of a state file, failing on the first one that runs past the end.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size, const std::string& name)
      : data_(data), size_(size), name_(name) {}

  std::uint64_t u64() {
    need(8);
    const std::uint64_t value = get_u64(data_ + at_);
    at_ += 8;
    return value;
  }
  std::uint32_t u32() {
    need(4);
    const std::uint32_t value = get_u32(data_ + at_);
    at_ += 4;
    return value;
  }
  // A count of items of `item_size` bytes each, checked against what is left before any use.
  std::size_t count(std::size_t item_size) {
    const std::uint64_t value = u64();
    if (value > (size_ - at_) / item_size) damaged();
    return static_cast<std::size_t>(value);
  }
  std::string text() {
    const std::size_t size = count(1);
    std::string out(reinterpret_cast<const char*>(data_ + at_), size);
    at_ += size;
    return out;
  }
  std::vector<std::uint8_t> bytes(std::size_t size) {
    need(size);
    std::vector<std::uint8_t> out(data_ + at_, data_ + at_ + size);
    at_ += size;
    return out;
  }
  bool at_end() const noexcept { return at_ == size_; }
  [[noreturn]] void damaged() const {
    throw DataError(name_ + ": the state file is damaged (it ends early or has stray bytes)");
  }

 private:
  void need(std::size_t size) const {
    if (size_ - at_ < size) damaged();
  }
  const std::uint8_t* data_;
  std::size_t size_;
  const std::string& name_;
  std::size_t at_ = 0;
};

[[noreturn]] void system_failure(const std::string& what, int error = errno) {
  throw DataError(what + ": " + std::strerror(error));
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

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What kind of file a mode is, for a refusal.
const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// The file `path` finally names, following symbolic links (also dangling ones, whose target is
// then created), so that the state is replaced where it lives rather than over the link.
std::string resolve_links(const std::string& given) {
  std::string path = given;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
      if (errno == ENOENT) return path;
      system_failure(given + ": cannot use the state file");
    }
    if (!S_ISLNK(status.st_mode)) {
      if (!S_ISREG(status.st_mode))
        throw DataError(given + ": the state file is " + kind_of(status.st_mode) +
                        "; --state needs a regular file (or a path where one can be created)");
      return path;
    }
    std::string target(4096, '\0');
    const ssize_t size = ::readlink(path.c_str(), target.data(), target.size());
    if (size < 0) system_failure(given + ": cannot follow the link");
    target.resize(static_cast<std::size_t>(size));
    path = target.front() == '/' ? target : directory_of(path) + "/" + target;
  }
  system_failure(given + ": cannot follow the link", ELOOP);
}

bool process_is_gone(long pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes "BASE.tmp.PID" files beside `target` whose process no longer runs: what a run killed
// during its commit left. Called under the lock, so no live run of this state is writing one;
// a PID still in use (even by another program) keeps its file, which is harmless.
void remove_stale_temporaries(const std::string& target) {
  const std::string directory = directory_of(target);
  const std::string prefix = base_of(target) + ".tmp.";
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    if (process_is_gone(std::stol(digits))) ::unlink((directory + "/" + name).c_str());
  }
  ::closedir(listing);
}

}  // namespace

std::vector<std::uint8_t> encode_run_state(const RunState& state) {
  std::vector<std::uint8_t> body;
  put_text(body, state.command);
  put_u64(body, state.epsilons.size());
  for (const double epsilon : state.epsilons) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &epsilon, sizeof bits);
    put_u64(body, bits);
  }
  put_u64(body, state.width);
  put_u32(body, state.metric);
  put_u64(body, state.observations);
  put_u64(body, state.lines.size());
  for (const std::uint64_t line : state.lines)
    put_u64(body, line);
  put_u64(body, state.streams.size());
  for (const StreamRecord& stream : state.streams) {
    put_text(body, stream.source);
    put_u64(body, stream.bytes);
    put_u64(body, stream.hash);
    put_u64(body, stream.lines);
    put_u64(body, stream.rows);
  }
  put_u64(body, state.snapshot.size());
  body.insert(body.end(), state.snapshot.begin(), state.snapshot.end());

  std::vector<std::uint8_t> bytes(kMagic, kMagic + sizeof kMagic);
  put_u32(bytes, kVersion);
  put_u64(bytes, body.size());
  bytes.insert(bytes.end(), body.begin(), body.end());
  put_u32(bytes, crc32c(bytes.data(), bytes.size()));
  return bytes;
}

RunState decode_run_state(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
    throw DataError(name + ": not a stavelin state file");
  if (bytes.size() < sizeof kMagic + 4)
    throw DataError(name + ": the state file is damaged (it ends early or has stray bytes)");
  const std::uint32_t version = get_u32(bytes.data() + sizeof kMagic);
  if (version == 1)
    throw DataError(name + ": state file version 1, written by an older stavelin, which did not " +
                    "record the inputs taken in; this tool reads version " +
                    std::to_string(kVersion) + " (run the inputs again into a new state file)");
  if (version != kVersion)
    throw DataError(name + ": state file version " + std::to_string(version) +
                    ", but this tool reads version " + std::to_string(kVersion));
  if (bytes.size() < kPreamble + 4 || get_u64(bytes.data() + 12) != bytes.size() - kPreamble - 4)
    throw DataError(name + ": the state file is damaged (it ends early or has stray bytes)");
  if (crc32c(bytes.data(), bytes.size() - 4) != get_u32(bytes.data() + bytes.size() - 4))
    throw DataError(name + ": the state file is damaged (its checksum does not match)");

  Reader reader(bytes.data() + kPreamble, bytes.size() - kPreamble - 4, name);
  RunState state;
  state.command = reader.text();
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
  state.streams.resize(reader.count(8 + 4 * 8));
  for (StreamRecord& stream : state.streams) {
    stream.source = reader.text();
    stream.bytes = reader.u64();
    stream.hash = reader.u64();
    stream.lines = reader.u64();
    stream.rows = reader.u64();
  }
  state.snapshot = reader.bytes(reader.count(1));
  if (!reader.at_end()) reader.damaged();
  return state;
}

StateFile::StateFile(std::string path, bool wait)
    : path_(std::move(path)), target_(resolve_links(path_)) {
  // The lock is the state file's own: a run that replaces the file has renamed a new one into
  // place, so a run that got the lock on the old one looks again and locks the new one.
  while (true) {
    // O_NONBLOCK: a FIFO put in place since the check above must not hang the run.
    lock_fd_ =
        ::open(target_.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0666);
    if (lock_fd_ < 0) system_failure(path_ + ": cannot open the state file");
    struct stat held {};
    if (::fstat(lock_fd_, &held) != 0 || !S_ISREG(held.st_mode)) {
      const mode_t mode = held.st_mode;
      ::close(lock_fd_);
      lock_fd_ = -1;
      throw DataError(path_ + ": the state file is " + kind_of(mode) +
                      "; --state needs a regular file");
    }
    while (::flock(lock_fd_, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(lock_fd_);
      lock_fd_ = -1;
      if (error == EWOULDBLOCK)
        throw DataError(path_ +
                        ": the state file is in use by another stavelin run; --wait waits for it");
      system_failure(path_ + ": cannot lock the state file", error);
    }
    struct stat now {};
    if (::stat(target_.c_str(), &now) == 0 && now.st_dev == held.st_dev &&
        now.st_ino == held.st_ino)
      break;
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
  remove_stale_temporaries(target_);
}

StateFile::~StateFile() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::optional<RunState> StateFile::read() const {
  // The file is the one locked; an empty one is a state not yet written (the first run made
  // it to hold its lock).
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  std::uint64_t offset = 0;
  while (true) {
    const ssize_t got = ::pread(lock_fd_, chunk, sizeof chunk, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      system_failure(path_ + ": cannot read the state file");
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
    offset += static_cast<std::uint64_t>(got);
  }
  if (bytes.empty()) return std::nullopt;
  return decode_run_state(bytes, path_);
}

void StateFile::commit(const RunState& state) const {
  const std::vector<std::uint8_t> bytes = encode_run_state(state);
  // The temporary file sits beside the target, on the same file system, so the rename that
  // replaces the target is atomic.
  const std::string directory = directory_of(target_);
  const std::string temporary = target_ + ".tmp." + std::to_string(::getpid());
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) system_failure(temporary + ": cannot create");
  auto fail = [&](const std::string& what) {
    const int error = errno;
    ::unlink(temporary.c_str());
    system_failure(what, error);
  };
  try {
    write_all(fd, bytes.data(), bytes.size(), temporary);
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    fail(temporary + ": cannot flush to the disk");
  }
  if (::close(fd) != 0) fail(temporary + ": cannot write");
  if (::rename(temporary.c_str(), target_.c_str()) != 0)
    fail(path_ + ": cannot replace the state file");
  // The rename is only durable once the directory entry is.
  const int directory_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_fd < 0) system_failure(directory + ": cannot open the directory");
  const int synced = ::fsync(directory_fd);
  const int error = errno;
  ::close(directory_fd);
  if (synced != 0) system_failure(directory + ": cannot flush the directory", error);
}

}  // namespace svtool
