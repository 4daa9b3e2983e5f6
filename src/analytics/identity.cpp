/*
 * Holds one analytics id that switches between a random anonymous id and a given one, renewing
 * `owner` at each switch so that tokens holding the earlier value stop resolving.
 */
#include "analytics/identity.h"

#include "common/encoding.h"

namespace quendle::analytics::identity {

Identity Identity::create() {
    return Identity{"anon:" + uuid_v4(), uuid_v4(), false};
}

std::optional<std::string> Identity::bind(const std::optional<std::string>& next) {
    // No change is needed when the same id is bound again, or when none is given while already
    // anonymous.
    if (next ? *next == distinct_id : !authenticated) return std::nullopt;
    std::optional<std::string> aliased;
    // Only an anonymous id is handed back for aliasing; moving between two authenticated ids
    // returns none, which keeps them separate.
    if (!authenticated) aliased = distinct_id;
    authenticated = next.has_value();
    distinct_id = next ? *next : "anon:" + uuid_v4();
    owner = uuid_v4();
    return aliased;
}

std::optional<std::string> Identity::resolve(const std::optional<std::string>& token) const {
    if (token && *token != owner) return std::nullopt;
    return distinct_id;
}

}  // namespace quendle::analytics::identity
