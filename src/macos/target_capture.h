#pragma once
// The insertion target a starting recording captures, for code that also
// keeps the capture as NATIVE_RECORDING_TARGET.

#include "common/result.h"
#include "text_insertion/native_target.h"

namespace quendle::macos {

// The focused field of another application, or why there is none.
Result<text_insertion::NativeTarget, text_insertion::InsertionReport>
capture_target_for_recording();

}  // namespace quendle::macos
