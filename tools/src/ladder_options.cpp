// SPDX-License-Identifier: Apache-2.0
// Building a ladder handle from the ladder options of a command line.
#include "ladder_options.hpp"

#include <string>
#include <vector>

#include "csv.hpp"
#include "failure.hpp"
#include "numbers.hpp"
#include "texts.hpp"

namespace svtool {
namespace {

// Builds a ladder from one of three sources: geometric parameters, repeated --tier options or a
// tier file. Each source is reduced to the same list of tiers, with a parallel list of places
// where the tiers came from, except for the geometric one, which has a single name. The library
// then judges the list as a whole; if it refuses, shorter prefixes are tried to find the tier, and
// so the place, to name in the message.
constexpr double kDefaultP = 0.0;
constexpr double kDefaultEpsilonRef = 1.0;

// The fallback stands in for an absent option only; text that is present but not a number is a
// usage error.
double number_option(const ParsedArguments& arguments, const char* name, double fallback) {
  const auto text = arguments.value(name);
  if (!text) return fallback;
  const auto value = parse_double(*text);
  if (!value) throw UsageError(std::string("--") + name + ": '" + *text + "' is not a number");
  return *value;
}

std::vector<SVTier> geometric_tiers(const ParsedArguments& arguments) {
  // Checked before any value is parsed, so the 0.0 fallbacks for epsilon, delta and ratio below
  // are not used. Only p and epsilon-ref can really fall back.
  for (const char* required : {"epsilon", "delta", "ratio", "count"})
    if (!arguments.has(required))
      throw UsageError(std::string("a geometric ladder needs --epsilon, --delta, --ratio and "
                                   "--count; --") +
                       required + " is missing");
  const std::string count_text = *arguments.value("count");
  const auto count = parse_uint64(count_text);
  if (!count) throw UsageError("--count: '" + count_text + "' is not a whole number >= 0");
  // Bounds the count before memory is allocated for it; a count equal to the limit is accepted.
  if (*count > kMaxGeneratedTiers)
    throw UsageError("--count: at most " + std::to_string(kMaxGeneratedTiers) + " tiers");

  const double epsilon = number_option(arguments, "epsilon", 0.0);
  const double delta = number_option(arguments, "delta", 0.0);
  const double ratio = number_option(arguments, "ratio", 0.0);
  const double p = number_option(arguments, "p", kDefaultP);
  const double epsilon_ref = number_option(arguments, "epsilon-ref", kDefaultEpsilonRef);

  std::vector<SVTier> tiers(static_cast<std::size_t>(*count));
  check_status(sv_geometric_ladder(tiers.size(), epsilon, delta, ratio, p, epsilon_ref,
                                   tiers.data(), tiers.size()),
               "geometric ladder");
  return tiers;
}

SVTier tier_from_option(const std::string& text) {
  const auto items = split_list(text);
  // P and EPSILON_REF come as a pair, so three items are refused.
  if (items.size() != 2 && items.size() != 4)
    throw UsageError("--tier '" + text + "': give EPSILON,DELTA or EPSILON,DELTA,P,EPSILON_REF");
  // Defaults fill what the text leaves out: "0.5,1e-6" becomes 0.5, 1e-6, 0.0, 1.0.
  double values[4] = {0.0, 0.0, kDefaultP, kDefaultEpsilonRef};
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto value = parse_double(items[i]);
    if (!value)
      throw UsageError("--tier '" + text + "': '" + std::string(items[i]) + "' is not a number");
    values[i] = *value;
  }
  return SVTier{values[0], values[1], values[2], values[3]};
}

struct TierFile {
  std::vector<SVTier> tiers;
  // Same length and order as tiers, so an index into one is valid for the other.
  std::vector<std::string> places;  // "FILE:LINE" of each tier
  std::string source;
};

TierFile tiers_from_file(const std::string& path) {
  CsvReader reader(path);
  constexpr const char* kColumns[4] = {"epsilon", "delta", "p", "epsilon_ref"};
  // Maps each known name to its column, with -1 for a column the file lacks. Columns may stand in
  // any order: the header "delta,epsilon" gives 1, 0, -1, -1.
  std::ptrdiff_t column_of[4] = {-1, -1, -1, -1};
  for (std::size_t c = 0; c < reader.header().size(); ++c) {
    const std::string& name = reader.header()[c];
    std::size_t known = 0;
    while (known < 4 && name != kColumns[known])
      ++known;
    if (known == 4)
      throw DataError(reader.source() + ": unknown column " + shown_text(name) +
                      " (a tier file has the columns epsilon, delta, p, epsilon_ref)");
    column_of[known] = static_cast<std::ptrdiff_t>(c);
  }
  // The first two names are the required ones; this relies on the order of kColumns.
  for (std::size_t k = 0; k < 2; ++k)
    if (column_of[k] < 0)
      throw DataError(reader.source() + ": no column '" + kColumns[k] +
                      "' (a tier file needs epsilon and delta; p and epsilon_ref are optional)");

  TierFile file;
  file.source = reader.source();
  CsvLine record;
  while (reader.next(record)) {
    // A tier file is a short list written by hand: a blank line between tiers is only spacing.
    if (record.blank) continue;
    double values[4] = {0.0, 0.0, kDefaultP, kDefaultEpsilonRef};
    for (std::size_t k = 0; k < 4; ++k) {
      // A missing optional column keeps its default for every tier. A column that is present must
      // hold a number in each record.
      if (column_of[k] < 0) continue;
      const std::string_view text = record.fields[static_cast<std::size_t>(column_of[k])];
      const auto value = parse_double(text);
      if (!value)
        throw DataError(reader.where(record.line) + ": column '" + kColumns[k] +
                        "': " + shown_text(text) + " is not a number");
      values[k] = *value;
    }
    file.tiers.push_back(SVTier{values[0], values[1], values[2], values[3]});
    file.places.push_back(reader.where(record.line));
  }
  return file;
}

// The ladder checks run tier by tier and stop at the first fault, so the shortest failing prefix
// ends at the tier at fault: that is the one whose file line or option to name.
std::size_t first_bad_tier(const std::vector<SVTier>& tiers) {
  // For three tiers with the second at fault, length 1 passes and length 2 fails, giving index 1.
  // Each probe builds a new ladder, which is acceptable as this runs only after a refusal.
  for (std::size_t length = 1; length <= tiers.size(); ++length) {
    SVLadder* probe = nullptr;
    const SVStatus status = sv_ladder_new(tiers.data(), length, &probe);
    sv_ladder_free(probe);
    if (status != SV_STATUS_OK) return length - 1;
  }
  // No prefix failed, as with an empty list. The result is then past the end of places, and the
  // caller names the whole source.
  return tiers.size();
}

}  // namespace

Ladder ladder_from_options(const ParsedArguments& arguments) {
  // Any one geometric option selects this source, so --p alone leads to the message about missing
  // required options, not to "no ladder".
  const bool geometric = arguments.has("epsilon") || arguments.has("delta") ||
                         arguments.has("ratio") || arguments.has("count") || arguments.has("p") ||
                         arguments.has("epsilon-ref");
  const bool listed = arguments.has("tier");
  const bool from_file = arguments.has("tiers");
  const int sources = int{geometric} + int{listed} + int{from_file};
  if (sources == 0)
    throw UsageError(
        "no ladder: give --tiers FILE, --tier options, or --epsilon, --delta, "
        "--ratio and --count");
  if (sources > 1)
    throw UsageError(
        "give only one ladder: --tiers FILE, --tier options, or a geometric ladder "
        "(--epsilon, --delta, --ratio, --count)");

  std::vector<SVTier> tiers;
  std::vector<std::string> places;
  std::string whole;
  if (geometric) {
    tiers = geometric_tiers(arguments);
    whole = "geometric ladder";
  } else if (listed) {
    for (const std::string& text : arguments.values("tier")) {
      tiers.push_back(tier_from_option(text));
      places.push_back("--tier " + text);
    }
    whole = "--tier options";
  } else {
    TierFile file = tiers_from_file(*arguments.value("tiers"));
    tiers = std::move(file.tiers);
    places = std::move(file.places);
    whole = file.source;
  }

  SVLadder* raw = nullptr;
  const SVStatus status = sv_ladder_new(tiers.data(), tiers.size(), &raw);
  LadderHandle ladder(raw);
  if (status != SV_STATUS_OK) {
    // Copied before the prefixes are probed, because those library calls can replace the last
    // error text.
    const std::string reason = last_error_text();
    const std::size_t bad = first_bad_tier(tiers);
    // The geometric source leaves places empty, so its refusals fall back to the name in whole.
    const std::string& place = bad < places.size() ? places[bad] : whole;
    throw DataError(place + ": " + (reason.empty() ? sv_error_message(status) : reason));
  }
  // The tiers travel with the handle, so callers can still read the values it was built from.
  return Ladder{std::move(ladder), std::move(tiers)};
}

}  // namespace svtool
