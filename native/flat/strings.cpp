/*
 * Allocates with malloc and releases with free, so both ends of a string's life use the same C
 * heap.
 */
#include "flat/strings.h"

#include <cstdlib>
#include <cstring>

#include "quendle/native/qn_common.h"

namespace quendle::native {

char* copy_for_caller(std::string_view text) {
    // One extra byte holds the terminator: "abc" takes four.
    auto* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (!out) return nullptr;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return out;
}

}  // namespace quendle::native

extern "C" void qn_free_string(char* text) {
    std::free(text);
}
