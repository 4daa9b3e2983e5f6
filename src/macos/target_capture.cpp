/*
 * Passes the capture request straight through and returns its target or report unchanged.
 */
#include "macos/target_capture.h"

#include "text_insertion/insertion.h"

namespace quendle::macos {

Result<text_insertion::NativeTarget, text_insertion::InsertionReport>
capture_target_for_recording() {
    return capture_recording_target();
}

}  // namespace quendle::macos
