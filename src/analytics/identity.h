#pragma once
// The analytics identity: the distinct id records are attributed to, and the
// owner token that whoever records for the identity hands back with each
// event. A token goes stale whenever the distinct id changes, so an event meant
// for one account is never recorded for the next. Never saved: every start of
// the service begins anonymous. No lock of its own: the service's state lock
// guards it.

#include <optional>
#include <string>

namespace quendle::analytics::identity {

struct Identity {
    // "anon:" + UUID while no account is bound, else "tamselflow:" + account id.
    std::string distinct_id;
    std::string owner;  // a UUID, drawn anew with every change of distinct_id
    bool authenticated = false;

    // Identity::new: anonymous, with a fresh id and owner token.
    static Identity create();

    // Moves to an account distinct id, or to anonymous for none. The previous
    // anonymous id when an account replaces it (the id to alias); none
    // otherwise. Binding the current id, or none while anonymous, changes
    // nothing and keeps the owner token.
    std::optional<std::string> bind(const std::optional<std::string>& next);

    // The distinct id an event of that owner token is recorded under: none for
    // a token that is no longer current; no token means the current identity.
    std::optional<std::string> resolve(const std::optional<std::string>& token) const;
};

}  // namespace quendle::analytics::identity
