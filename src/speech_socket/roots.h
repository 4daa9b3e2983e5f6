#pragma once
// The trust anchors of the realtime speech connections: the roots of
// Mozilla's program for TLS server authentication, one PEM certificate each,
// generated into the executable from Debian's ca-certificates at build time.

#include <span>
#include <string_view>

namespace quendle::speech_socket {

std::span<const std::string_view> mozilla_roots();

}  // namespace quendle::speech_socket
