// SPDX-License-Identifier: Apache-2.0
// A progress line on standard error while a long input is read: only when standard error is a
// terminal, redrawn at most ten times a second, erased at the end, never on standard output.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "output.hpp"

namespace svtool {

/// The progress display of one run.
class Progress {
 public:
  /// `label` starts the line ("stavelin coverage: walk.csv"); `total` is the input size when
  /// known. The line is drawn only when `wanted` (not --quiet) and standard error is a terminal,
  /// and then only for an input of known size above a few megabytes or one that is still being
  /// read after a second.
  Progress(std::string label, std::optional<std::uint64_t> total, bool wanted);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  /// Reports `bytes` read and `rows` done; redraws the line when a tenth of a second has passed
  /// since the last drawing.
  void update(std::uint64_t bytes, std::uint64_t rows);
  /// Erases the line if it is shown; the next update draws it again.
  void clear();

 private:
  using Clock = std::chrono::steady_clock;
  void draw(std::uint64_t bytes, std::uint64_t rows, Clock::time_point now);

  std::string label_;
  std::optional<std::uint64_t> total_;
  bool active_ = false;
  Clock::time_point start_;
  Clock::time_point last_drawn_;
  std::size_t shown_width_ = 0;  // characters on the terminal now, 0 when nothing is shown
};

/// While it lives, erases the progress line before each write to standard output when that is a
/// terminal too, so that rows and the line do not mix.
class ProgressOutputLink {
 public:
  ProgressOutputLink(Progress& progress, OutputStream& out);
  ~ProgressOutputLink();
  ProgressOutputLink(const ProgressOutputLink&) = delete;
  ProgressOutputLink& operator=(const ProgressOutputLink&) = delete;

 private:
  OutputStream& out_;
};

/// `bytes` as a short human figure: "812 B", "4.2 KiB", "37.5 MiB", "1.3 GiB".
std::string human_bytes(std::uint64_t bytes);

}  // namespace svtool
