// SPDX-License-Identifier: Apache-2.0
// The options every command shares.
#include "input_options.hpp"

#include "failure.hpp"
#include "numbers.hpp"

namespace svtool {

// Turns the shared options into one settings value and resolves column choices against an opened
// input. The settings are read before there is a reader, so the --columns text is stored as given
// and looked up later, once the header is known.
InputSettings input_settings(const ParsedArguments& arguments) {
  InputSettings settings;
  if (const auto text = arguments.value("delimiter"))
    settings.layout.delimiter = csv_delimiter(*text);
  settings.layout.header = !arguments.has("no-header");
  if (const auto text = arguments.value("missing")) settings.missing = missing_policy(*text);
  if (const auto text = arguments.value("format")) settings.format = table_format(*text);
  settings.quiet = arguments.has("quiet");
  settings.line_buffered = arguments.has("line-buffered");
  settings.columns = arguments.value("columns");
  return settings;
}

std::vector<std::size_t> chosen_columns(const CsvReader& reader, const std::string& list) {
  std::vector<std::size_t> columns;
  // Order and repeats are kept: "3,1,3" gives indices 2, 0, 2 when no column has such a name,
  // since names are tried before numbers.
  for (const std::string_view item : split_list(list)) {
    if (item.empty()) throw UsageError("--columns: '" + list + "' has an empty item");
    columns.push_back(reader.column_index(item));
  }
  return columns;
}

std::vector<std::size_t> chosen_or_all_columns(const CsvReader& reader,
                                               const InputSettings& settings) {
  if (settings.columns) return chosen_columns(reader, *settings.columns);
  std::vector<std::size_t> all(reader.header().size());
  // Without --columns, a header of three names gives 0, 1, 2.
  for (std::size_t c = 0; c < all.size(); ++c)
    all[c] = c;
  return all;
}

}  // namespace svtool
