#pragma once
// The platform layer's side of qn_free_string: every string it hands across
// the flat interface is allocated here, so the caller can always release it
// with the matching function whichever area produced it.

#include <string_view>

namespace quendle::native {

// A NUL-terminated copy of `text` that the caller releases with qn_free_string;
// null only when memory is exhausted.
char* copy_for_caller(std::string_view text);

}  // namespace quendle::native
