/*
 * Decodes the page's claim that a history entry replaced a pending result and compares it with the
 * result being acknowledged. from_json settles only shape and types; the UUID, range and ordering
 * rules wait for matches, which acknowledge_dictation_result calls before it touches the list or
 * the disk.
 */
#include "dictation_state/history_supersession.h"

#include <algorithm>
#include <iterator>

#include "commands/command_table.h"
#include "common/encoding.h"

namespace quendle::dictation_state {
namespace {

constexpr std::uint64_t kMaxSafeInteger = 9'007'199'254'740'991;  // 2^53 - 1
constexpr const char* kKeys[] = {"localScopeId", "resultId", "producerId", "generation",
                                 "revision"};

}  // namespace

bool HistorySupersession::matches(std::string_view scope, std::string_view result,
                                  std::uint64_t pending_generation, std::uint64_t pending_revision,
                                  std::string_view producer) const {
    // Checking one producer id as a UUID covers both, since they are equal. pending_revision needs
    // no bound of its own because it lies below a bounded revision. A pending revision of 4 is
    // superseded by 5, but not by another 4.
    return local_scope_id == scope && result_id == result && producer_id == producer &&
           is_uuid(producer_id) && generation == pending_generation &&
           generation <= kMaxSafeInteger && pending_revision < revision &&
           revision <= kMaxSafeInteger;
}

Result<HistorySupersession, std::string> HistorySupersession::from_json(const Json& value) {
    if (!value.is_object())
        return make_err("invalid type: " + std::string(value.type_name()) + ", expected a map");
    for (const auto& [key, _] : value.items()) {
        if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys))
            return make_err("unknown field `" + key + "`");
    }
    // Has to precede the decoding, since at() throws on a missing key. Together with the loop
    // above it admits exactly the five keys.
    for (const char* key : kKeys) {
        if (!value.contains(key)) return make_err(std::string("missing field `") + key + "`");
    }
    auto text = [&](const char* key) { return commands::decode_text(value.at(key)); };
    auto number = [&](const char* key) { return commands::decode_u64(value.at(key)); };
    auto scope = text("localScopeId");
    auto result = text("resultId");
    auto producer = text("producerId");
    auto generation = number("generation");
    auto revision = number("revision");
    // All five are decoded by now; the first failure in this order is the one reported.
    if (!scope) return make_err("field `localScopeId`: " + scope.error());
    if (!result) return make_err("field `resultId`: " + result.error());
    if (!producer) return make_err("field `producerId`: " + producer.error());
    if (!generation) return make_err("field `generation`: " + generation.error());
    if (!revision) return make_err("field `revision`: " + revision.error());
    return HistorySupersession{scope.value(), result.value(), producer.value(), generation.value(),
                               revision.value()};
}

}  // namespace quendle::dictation_state
