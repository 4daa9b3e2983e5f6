// The system's Simplified/Traditional Chinese transforms. On this platform the
// system transform is ICU's transliterator of the same name.

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>
#include <string>

#include "common/unicode.h"
#include "flat/strings.h"
#include "quendle/native/qn_native_dictation.h"

namespace {

// One transliterator per direction, built on first use. Transliterating
// through a shared instance is not documented as thread-safe, so calls take
// the direction's lock.
struct Transform {
    std::once_flag built;
    std::unique_ptr<icu::Transliterator> transliterator;
    std::mutex mu;
};

Transform& transform_for(bool traditional) {
    static Transform* const to_traditional = new Transform;
    static Transform* const to_simplified = new Transform;
    Transform& transform = traditional ? *to_traditional : *to_simplified;
    std::call_once(transform.built, [&] {
        UErrorCode status = U_ZERO_ERROR;
        const char* id = traditional ? "Simplified-Traditional" : "Traditional-Simplified";
        transform.transliterator.reset(icu::Transliterator::createInstance(
            icu::UnicodeString::fromUTF8(id), UTRANS_FORWARD, status));
        if (U_FAILURE(status)) transform.transliterator.reset();
    });
    return transform;
}

}  // namespace

extern "C" char* qn_convert_chinese_script(const char* text, int32_t target) {
    if (!text) return nullptr;
    const std::string input(text);
    if (!quendle::is_valid_utf8(input)) return nullptr;
    Transform& transform = transform_for(target != 0);
    if (!transform.transliterator) return nullptr;
    icu::UnicodeString converted = icu::UnicodeString::fromUTF8(input);
    {
        std::lock_guard lock(transform.mu);
        transform.transliterator->transliterate(converted);
    }
    std::string out;
    converted.toUTF8String(out);
    return quendle::native::copy_for_caller(out);
}
