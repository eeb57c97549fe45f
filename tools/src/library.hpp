// SPDX-License-Identifier: Apache-2.0
// The tool's side of the C interface: reading the library's last error, turning a failed status
// into a DataError, and owning handles so that every path frees them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "stavelin.h"

namespace svtool {

/// The calling thread's last error text, read with the two-call idiom (ask for the size with
/// capacity 0, then copy into a buffer of that size). Empty when nothing has failed yet.
std::string last_error_text();

/// Does nothing for SV_STATUS_OK; otherwise throws DataError "CONTEXT: TEXT", where TEXT is the
/// library's last error (or the fixed text of `status` if none was stored).
void check_status(SVStatus status, std::string_view context);

/// Frees a handle with the matching sv_*_free function.
struct HandleFree {
  void operator()(SVLadder* ladder) const noexcept { sv_ladder_free(ladder); }
  void operator()(SVCoverageMeter* meter) const noexcept { sv_coverage_meter_free(meter); }
  void operator()(SVEventLog* log) const noexcept { sv_event_log_free(log); }
};

using LadderHandle = std::unique_ptr<SVLadder, HandleFree>;
using CoverageMeterHandle = std::unique_ptr<SVCoverageMeter, HandleFree>;
using EventLogHandle = std::unique_ptr<SVEventLog, HandleFree>;

}  // namespace svtool
