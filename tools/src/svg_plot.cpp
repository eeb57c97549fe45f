// SPDX-License-Identifier: Apache-2.0
// Line charts as self-contained SVG files.
#include "svg_plot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "output.hpp"

namespace svtool {
namespace {

constexpr double kWidth = 860;
constexpr double kHeight = 520;
constexpr double kLeft = 90;      // room for the y tick labels and the y label
constexpr double kRight = 660;    // the legend sits to the right of the plot area
constexpr double kTop = 78;       // room for the title and the subtitle
constexpr double kBottom = 450;   // room for the x tick labels and the x label
constexpr double kLogSpan = 100;  // positive data spanning this factor gets a log axis

// Distinct for the common kinds of colour blindness (Okabe and Ito's palette).
constexpr const char* kColours[] = {"#0072B2", "#E69F00", "#009E73", "#D55E00",
                                    "#CC79A7", "#56B4E9", "#000000", "#F0E442"};

std::string escape(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string fixed(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string tick_label(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// A tick of an axis: where it sits (0 at the low end, 1 at the high end) and its label.
struct Tick {
  double at;
  std::string label;
};

// One axis: its data range turned into a drawing range with ticks, linear or logarithmic. Every
// position it gives is finite for finite data, whatever the span: subnormal spans, spans near
// DBL_MAX and constant series included.
struct Axis {
  bool log = false;
  double low = 0;   // linear: the value at the low end; log: its decimal exponent
  double high = 1;  // likewise at the high end; always above `low`
  std::vector<Tick> ticks;
  std::vector<double> minor_ticks;  // positions only

  // Position of `value` between 0 (low) and 1 (high).
  double fraction(double value) const {
    if (log) return (std::log10(value) - low) / (high - low);
    const double span = high - low;
    // A span past DBL_MAX is measured in halves, which cannot overflow.
    if (!std::isfinite(span)) return (value / 2 - low / 2) / (high / 2 - low / 2);
    return (value - low) / span;
  }
};

// The largest number of labelled ticks an axis draws.
constexpr int kMaxTicks = 20;

// A round step (1, 2, 2.5 or 5 times a power of ten) that cuts `span` into about `wanted`
// parts; 0 when the span is too small or too large to cut that way.
double nice_step(double span, int wanted) {
  const double raw = span / wanted;
  if (!std::isfinite(raw) || raw < std::numeric_limits<double>::min()) return 0;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double factor : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (raw <= factor * power) return factor * power;
  return 10.0 * power;
}

std::string decade_label(int exponent) {
  if (exponent < -300 || exponent > 300) return "1e" + std::to_string(exponent);
  return tick_label(std::pow(10.0, exponent));
}

Axis make_axis(const std::vector<double>& values, bool from_zero) {
  constexpr double kMax = std::numeric_limits<double>::max();
  Axis axis;
  double smallest_positive = std::numeric_limits<double>::infinity();
  double lowest = std::numeric_limits<double>::infinity();
  double highest = -std::numeric_limits<double>::infinity();
  for (const double value : values) {
    lowest = std::min(lowest, value);
    highest = std::max(highest, value);
    if (value > 0) smallest_positive = std::min(smallest_positive, value);
  }
  if (values.empty()) {
    lowest = 0;
    highest = 1;
  }
  // Decades are compared as exponents, so that a ratio past DBL_MAX (5e-324 to 1) still works.
  if (std::isfinite(smallest_positive) &&
      std::log10(highest) - std::log10(smallest_positive) >= std::log10(kLogSpan)) {
    axis.log = true;
    const int first = static_cast<int>(std::floor(std::log10(smallest_positive)));
    const int last = std::max(static_cast<int>(std::ceil(std::log10(highest))), first + 1);
    axis.low = first;
    axis.high = last;
    const int decades = last - first;
    const int every = decades > 8 ? (decades + 7) / 8 : 1;
    for (int k = first; k <= last; k += every)
      axis.ticks.push_back({(k - axis.low) / (axis.high - axis.low), decade_label(k)});
    if (decades <= 6)
      for (int k = first; k < last; ++k)
        for (int m = 2; m <= 9; ++m)
          axis.minor_ticks.push_back((k + std::log10(m) - axis.low) / (axis.high - axis.low));
    return axis;
  }
  if (from_zero && lowest >= 0) lowest = 0;
  if (highest <= lowest) {
    // A constant series: padded by half its size (by its size where half of it rounds to 0,
    // by 1 around 0), within the finite doubles.
    double pad = lowest == 0 ? 1 : std::fabs(lowest) * 0.5;
    if (pad == 0) pad = std::fabs(lowest);
    lowest = std::max(lowest - pad, -kMax);
    highest = std::min(highest + pad, kMax);
    if (from_zero && lowest < 0 && highest - pad >= 0) lowest = 0;
  }
  const double step = nice_step(highest - lowest, 6);
  if (step > 0) {
    const double low = std::floor(lowest / step) * step;
    const double high = std::ceil(highest / step) * step;
    const double count = (high - low) / step;
    if (std::isfinite(low) && std::isfinite(high) && high > low && count <= kMaxTicks + 0.5) {
      axis.low = low;
      axis.high = high;
      for (int k = 0; k <= kMaxTicks; ++k) {
        double tick = low + k * step;
        if (tick > high + step * 1e-9) break;
        if (std::fabs(tick) < step * 1e-9) tick = 0.0;  // a sum of steps may miss zero
        axis.ticks.push_back({axis.fraction(tick), tick_label(tick)});
      }
      return axis;
    }
  }
  // No round step fits (a span below the smallest normal double, or one reaching past the
  // largest): the axis runs from the lowest value to the highest, labelled at both ends and the
  // middle.
  axis.low = lowest;
  axis.high = highest;
  const double middle = lowest / 2 + highest / 2;
  axis.ticks.push_back({0.0, tick_label(lowest)});
  if (middle > lowest && middle < highest)
    axis.ticks.push_back({axis.fraction(middle), tick_label(middle)});
  axis.ticks.push_back({1.0, tick_label(highest)});
  return axis;
}

}  // namespace

std::string render_svg_plot(const PlotSpec& spec) {
  std::vector<double> xs;
  std::vector<double> ys;
  for (const PlotSeries& series : spec.series)
    for (const auto& [x, y] : series.points)
      if (std::isfinite(x) && std::isfinite(y)) {
        xs.push_back(x);
        ys.push_back(y);
      }
  Axis x_axis = make_axis(xs, false);
  Axis y_axis = make_axis(ys, true);
  bool dropped = false;
  for (std::size_t i = 0; i < xs.size(); ++i)
    if ((x_axis.log && xs[i] <= 0) || (y_axis.log && ys[i] <= 0)) dropped = true;

  const double plot_width = kRight - kLeft;
  const double plot_height = kBottom - kTop;
  auto px = [&](double x) { return kLeft + x_axis.fraction(x) * plot_width; };
  auto py = [&](double y) { return kBottom - y_axis.fraction(y) * plot_height; };
  auto tick_x = [&](double at) { return kLeft + at * plot_width; };
  auto tick_y = [&](double at) { return kBottom - at * plot_height; };

  std::string svg;
  svg += R"(<?xml version="1.0" encoding="UTF-8"?>)"
         "\n";
  svg += R"(<svg xmlns="http://www.w3.org/2000/svg" width=")" + fixed(kWidth) + R"(" height=")" +
         fixed(kHeight) + R"(" viewBox="0 0 )" + fixed(kWidth) + " " + fixed(kHeight) +
         R"(" font-family="DejaVu Sans, Helvetica, Arial, sans-serif">)"
         "\n";
  svg += "<title>" + escape(spec.title) + "</title>\n";
  svg += R"(<rect width="100%" height="100%" fill="#ffffff"/>)"
         "\n";
  svg += R"(<defs><clipPath id="plot-area"><rect x=")" + fixed(kLeft) + R"(" y=")" + fixed(kTop) +
         R"(" width=")" + fixed(plot_width) + R"(" height=")" + fixed(plot_height) +
         R"("/></clipPath></defs>)"
         "\n";

  // Title and subtitle.
  svg += R"(<text x=")" + fixed(kWidth / 2) +
         R"(" y="30" text-anchor="middle" font-size="19" font-weight="bold">)" +
         escape(spec.title) + "</text>\n";
  std::string subtitle = spec.subtitle;
  if (dropped)
    subtitle +=
        std::string(subtitle.empty() ? "" : "; ") + "values of 0 not drawn on the log scale";
  if (!subtitle.empty())
    svg += R"(<text x=")" + fixed(kWidth / 2) +
           R"(" y="54" text-anchor="middle" font-size="13" fill="#444444">)" + escape(subtitle) +
           "</text>\n";

  // Grid lines and tick labels.
  svg += R"(<g stroke="#e3e3e3" stroke-width="1">)"
         "\n";
  for (const double tick : x_axis.minor_ticks)
    svg += R"(<line x1=")" + fixed(tick_x(tick)) + R"(" y1=")" + fixed(kTop) + R"(" x2=")" +
           fixed(tick_x(tick)) + R"(" y2=")" + fixed(kBottom) + R"(" stroke="#f2f2f2"/>)" + "\n";
  for (const double tick : y_axis.minor_ticks)
    svg += R"(<line x1=")" + fixed(kLeft) + R"(" y1=")" + fixed(tick_y(tick)) + R"(" x2=")" +
           fixed(kRight) + R"(" y2=")" + fixed(tick_y(tick)) + R"(" stroke="#f2f2f2"/>)" + "\n";
  for (const Tick& tick : x_axis.ticks)
    svg += R"(<line x1=")" + fixed(tick_x(tick.at)) + R"(" y1=")" + fixed(kTop) + R"(" x2=")" +
           fixed(tick_x(tick.at)) + R"(" y2=")" + fixed(kBottom) + R"("/>)" + "\n";
  for (const Tick& tick : y_axis.ticks)
    svg += R"(<line x1=")" + fixed(kLeft) + R"(" y1=")" + fixed(tick_y(tick.at)) + R"(" x2=")" +
           fixed(kRight) + R"(" y2=")" + fixed(tick_y(tick.at)) + R"("/>)" + "\n";
  svg += "</g>\n";
  svg += R"(<g font-size="12" fill="#222222">)"
         "\n";
  for (const Tick& tick : x_axis.ticks)
    svg += R"(<text x=")" + fixed(tick_x(tick.at)) + R"(" y=")" + fixed(kBottom + 20) +
           R"(" text-anchor="middle">)" + tick.label + "</text>\n";
  for (const Tick& tick : y_axis.ticks)
    svg += R"(<text x=")" + fixed(kLeft - 8) + R"(" y=")" + fixed(tick_y(tick.at) + 4) +
           R"(" text-anchor="end">)" + tick.label + "</text>\n";
  svg += "</g>\n";

  // Axis frame and labels.
  svg += R"(<rect x=")" + fixed(kLeft) + R"(" y=")" + fixed(kTop) + R"(" width=")" +
         fixed(plot_width) + R"(" height=")" + fixed(plot_height) +
         R"(" fill="none" stroke="#333333" stroke-width="1"/>)"
         "\n";
  const std::string x_label = spec.x_label + (x_axis.log ? " (log scale)" : "");
  const std::string y_label = spec.y_label + (y_axis.log ? " (log scale)" : "");
  svg += R"(<text x=")" + fixed((kLeft + kRight) / 2) + R"(" y=")" + fixed(kBottom + 48) +
         R"(" text-anchor="middle" font-size="14">)" + escape(x_label) + "</text>\n";
  svg += "<text transform=\"translate(24 " + fixed((kTop + kBottom) / 2) +
         ") rotate(-90)\" text-anchor=\"middle\" font-size=\"14\">" + escape(y_label) + "</text>\n";

  // The curves, thinned to what the drawing can show: a point less than half a pixel from the
  // last one kept adds nothing.
  svg +=
      R"svg(<g clip-path="url(#plot-area)" fill="none" stroke-width="2" stroke-linejoin="round">)svg"
      "\n";
  for (std::size_t s = 0; s < spec.series.size(); ++s) {
    const PlotSeries& series = spec.series[s];
    const char* colour = kColours[s % std::size(kColours)];
    std::vector<std::pair<double, double>> kept;
    for (const auto& [x, y] : series.points) {
      if (!std::isfinite(x) || !std::isfinite(y)) continue;
      if ((x_axis.log && x <= 0) || (y_axis.log && y <= 0)) continue;
      const double cx = px(x);
      const double cy = py(y);
      if (!kept.empty() && std::fabs(cx - kept.back().first) < 0.5 &&
          std::fabs(cy - kept.back().second) < 0.5)
        continue;
      kept.emplace_back(cx, cy);
    }
    if (kept.empty()) continue;
    // Appended piece by piece: g++ 12 at -O3 misreads `"literal" + std::string` as overlapping
    // copies (-Wrestrict).
    std::string path(1, 'M');
    path += fixed(kept[0].first);
    path += ' ';
    path += fixed(kept[0].second);
    for (std::size_t i = 1; i < kept.size(); ++i) {
      if (spec.steps) {
        path += 'H';
        path += fixed(kept[i].first);
        path += 'V';
      } else {
        path += 'L';
        path += fixed(kept[i].first);
        path += ' ';
      }
      path += fixed(kept[i].second);
    }
    svg += R"(<path stroke=")" + std::string(colour) + R"(" d=")" + path + R"("/>)" + "\n";
    if (spec.markers && kept.size() <= 60)
      for (const auto& [cx, cy] : kept)
        svg += R"(<circle cx=")" + fixed(cx) + R"(" cy=")" + fixed(cy) + R"(" r="3" fill=")" +
               colour + R"(" stroke="none"/>)" + "\n";
  }
  svg += "</g>\n";

  // Legend, to the right of the plot area.
  svg += R"(<g font-size="13">)"
         "\n";
  for (std::size_t s = 0; s < spec.series.size(); ++s) {
    const double y = kTop + 14 + 24.0 * static_cast<double>(s);
    const char* colour = kColours[s % std::size(kColours)];
    svg += R"(<line x1=")" + fixed(kRight + 18) + R"(" y1=")" + fixed(y) + R"(" x2=")" +
           fixed(kRight + 46) + R"(" y2=")" + fixed(y) + R"(" stroke=")" + colour +
           R"(" stroke-width="3"/>)" + "\n";
    svg += R"(<text x=")" + fixed(kRight + 54) + R"(" y=")" + fixed(y + 4.5) + R"(">)" +
           escape(spec.series[s].name) + "</text>\n";
  }
  svg += "</g>\n</svg>\n";
  return svg;
}

void write_svg_plot(OutputStream& out, const PlotSpec& spec) {
  out.write(render_svg_plot(spec));
  out.flush();
}

}  // namespace svtool
