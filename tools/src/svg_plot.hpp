// SPDX-License-Identifier: Apache-2.0
// Line charts as self-contained SVG files: axes with tick labels, a title, a legend, and a
// logarithmic scale on an axis whose data spans two decades or more.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "output.hpp"

namespace svtool {

/// One named curve of a chart.
struct PlotSeries {
  std::string name;
  std::vector<std::pair<double, double>> points;  ///< (x, y), in drawing order
};

/// What a chart shows.
struct PlotSpec {
  std::string title;
  std::string subtitle;  ///< a smaller line under the title; may be empty
  std::string x_label;
  std::string y_label;
  std::vector<PlotSeries> series;
  bool steps = false;    ///< join points with a horizontal then a vertical segment
  bool markers = false;  ///< mark each point too, when a curve has few enough to tell apart
};

/// Renders `spec` as SVG text. Non-finite points are left out; on a logarithmic axis, so are
/// points at or below zero (the subtitle then says so). An axis is logarithmic when its
/// positive values span a factor of 100 or more.
std::string render_svg_plot(const PlotSpec& spec);

/// Writes render_svg_plot(spec) to `out` and flushes it. Throws DataError with the system's
/// reason when the file cannot be written.
void write_svg_plot(OutputStream& out, const PlotSpec& spec);

}  // namespace svtool
