// SPDX-License-Identifier: Apache-2.0
// The progress line on standard error.
#include "progress.hpp"

#include <unistd.h>

#include <cstdio>

namespace svtool {
namespace {

// Inputs smaller than this are read too fast for a progress line to help.
constexpr std::uint64_t kLargeInput = std::uint64_t{4} << 20;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr auto kPipeDelay = std::chrono::seconds(1);

// A single write may take only part of the text, so each pass starts at the first byte not yet
// written.
void write_error(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (written <= 0) return;  // a progress line is not worth failing the run for
    done += static_cast<std::size_t>(written);
  }
}

// The size of the count picks both divisor and precision: 9999 stays "9999", 12345 becomes "12k"
// and 2500000 becomes "2.5M".
std::string human_count(double count) {
  char text[32];
  if (count >= 1e9)
    std::snprintf(text, sizeof text, "%.1fG", count / 1e9);
  else if (count >= 1e6)
    std::snprintf(text, sizeof text, "%.1fM", count / 1e6);
  else if (count >= 1e4)
    std::snprintf(text, sizeof text, "%.0fk", count / 1e3);
  else
    std::snprintf(text, sizeof text, "%.0f", count);
  return text;
}

}  // namespace

std::string human_bytes(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // The second test stops at the last unit, so a huge value stays in TiB instead of indexing past
  // the table. 1536 takes one step and gives "1.5 KiB"; 812 takes none and prints without a
  // decimal.
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
  return text;
}

Progress::Progress(std::string label, std::optional<std::uint64_t> total, bool wanted)
    : label_(std::move(label)), total_(total), start_(Clock::now()), last_drawn_(start_) {
  // Decided once per run. An input of exactly 4 MiB gets no line, while an unknown size passes
  // here and is held back by the delay in update().
  active_ = wanted && ::isatty(STDERR_FILENO) == 1 && (!total_ || *total_ > kLargeInput);
}

Progress::~Progress() {
  clear();
}

void Progress::update(std::uint64_t bytes, std::uint64_t rows) {
  if (!active_) return;
  const Clock::time_point now = Clock::now();
  if (now - last_drawn_ < kRedrawInterval) return;
  // Returning before last_drawn_ is set lets the first line of a pipe appear as soon as the delay
  // is over.
  if (!total_ && now - start_ < kPipeDelay) return;
  last_drawn_ = now;
  draw(bytes, rows, now);
}

void Progress::draw(std::uint64_t bytes, std::uint64_t rows, Clock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - start_).count();
  std::string line = label_ + ": " + human_bytes(bytes);
  if (total_ && *total_ > 0) {
    char percent[16];
    std::snprintf(percent, sizeof percent, " (%.0f%%)",
                  100.0 * static_cast<double>(bytes) / static_cast<double>(*total_));
    line += " of " + human_bytes(*total_) + percent;
  }
  line += ", " + human_count(static_cast<double>(rows)) + " rows";
  if (seconds > 0) line += ", " + human_count(static_cast<double>(rows) / seconds) + " rows/s";
  // These bounds keep the unsigned subtraction below from wrapping and the division from meeting
  // zero. With 25 of 100 bytes read in 10 s, 10 * 75 / 25 = 30 s remain, shown as "0:30".
  if (total_ && bytes > 0 && bytes < *total_ && seconds > 0) {
    const double left = seconds * static_cast<double>(*total_ - bytes) / static_cast<double>(bytes);
    const auto whole = static_cast<long long>(left + 0.5);
    char eta[32];
    std::snprintf(eta, sizeof eta, ", %lld:%02lld left", whole / 60, whole % 60);
    line += eta;
  }
  // Padding over a longer previous line erases its tail without terminal escape sequences.
  std::string text = "\r" + line;
  if (line.size() < shown_width_) text.append(shown_width_ - line.size(), ' ');
  write_error(text);
  // The padding is not counted, since those cells are already blank and need no second erasing.
  shown_width_ = line.size();
}

void Progress::clear() {
  if (shown_width_ == 0) return;
  // The spaces overwrite the line, and the last carriage return puts the cursor back in the first
  // column for whatever is printed next.
  std::string blank(1, '\r');
  blank.append(shown_width_, ' ');
  blank += '\r';
  write_error(blank);
  shown_width_ = 0;
}

ProgressOutputLink::ProgressOutputLink(Progress& progress, OutputStream& out) : out_(out) {
  // The hook holds a reference to `progress`, which must therefore outlive this link; the
  // destructor takes the hook out again.
  if (::isatty(STDOUT_FILENO) == 1) out_.set_before_write([&progress] { progress.clear(); });
}

ProgressOutputLink::~ProgressOutputLink() {
  out_.set_before_write(nullptr);
}

}  // namespace svtool
