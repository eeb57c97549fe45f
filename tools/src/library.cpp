// SPDX-License-Identifier: Apache-2.0
// The tool's side of the C interface.
#include "library.hpp"

#include "failure.hpp"

namespace svtool {

std::string last_error_text() {
  std::size_t required = 0;
  if (sv_last_error_message(nullptr, 0, &required) != SV_STATUS_BUFFER_TOO_SMALL) return {};
  std::string text(required, '\0');
  if (sv_last_error_message(text.data(), text.size(), &required) != SV_STATUS_OK) return {};
  text.resize(required - 1);  // drop the terminating NUL
  return text;
}

void check_status(SVStatus status, std::string_view context) {
  if (status == SV_STATUS_OK) return;
  std::string text = last_error_text();
  if (text.empty()) text = sv_error_message(status);
  throw DataError(std::string(context) + ": " + text);
}

}  // namespace svtool
