#pragma once
// The insertion target captured when a recording starts, as the recording,
// the capsule layout and the board placement read it.

#include <atomic>
#include <cstdint>
#include <optional>

#include "common/guarded.h"
#include "common/result.h"
#include "text_insertion/native_target.h"

namespace quendle::macos {

// The capture of the recording in progress: the target, or the report of a
// failed capture; none between recordings. Filled at the start, taken by
// stop and cancel.
using CapturedTarget = Result<text_insertion::NativeTarget, text_insertion::InsertionReport>;
Guarded<std::optional<CapturedTarget>>& NATIVE_RECORDING_TARGET();

// The captured target's window number, 0 when there is none or the capture
// failed; written right after the capture.
std::atomic<std::uint32_t>& BOARD_TARGET_WINDOW();

}  // namespace quendle::macos
