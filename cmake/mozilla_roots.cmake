# The trust anchors of the realtime speech connections: the roots that
# Mozilla's program trusts for TLS server authentication, as Debian's
# ca-certificates package ships them, built into the executable. The system's
# certificate store is never read at run time, so the build fails without them.
#   quendle_mozilla_roots(<target>)
# defines quendle::speech_socket::mozilla_roots() (src/speech_socket/roots.h).
#
# In script mode (cmake -P) this file writes the generated source.
if(CMAKE_SCRIPT_MODE_FILE)
  file(GLOB certificates "${ROOTS_DIR}/*.crt")
  list(SORT certificates)
  set(entries "")
  set(count 0)
  foreach(certificate ${certificates})
    file(READ "${certificate}" pem)
    get_filename_component(name "${certificate}" NAME)
    if(NOT pem MATCHES "-----BEGIN CERTIFICATE-----")
      message(FATAL_ERROR "${certificate} holds no PEM certificate")
    endif()
    string(APPEND entries "    // ${name}\n    R\"pem(${pem})pem\",\n")
    math(EXPR count "${count} + 1")
  endforeach()
  if(count EQUAL 0)
    message(FATAL_ERROR "no root certificates in ${ROOTS_DIR}")
  endif()
  file(WRITE "${OUTPUT}.tmp" "// Generated from ${ROOTS_DIR}; do not edit.\n"
       "#include \"speech_socket/roots.h\"\n\n#include <array>\n\n"
       "namespace quendle::speech_socket {\nnamespace {\n\n"
       "constexpr std::array<std::string_view, ${count}> kRoots = {\n${entries}};\n\n"
       "}  // namespace\n\n"
       "std::span<const std::string_view> mozilla_roots() {\n    return kRoots;\n}\n\n"
       "}  // namespace quendle::speech_socket\n")
  file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
  return()
endif()

set(QUENDLE_ROOTS_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
set(QUENDLE_ROOTS_DIR /usr/share/ca-certificates/mozilla CACHE PATH
    "folder of the Mozilla root certificates (Debian's ca-certificates)")

function(quendle_mozilla_roots target)
  file(GLOB certificates CONFIGURE_DEPENDS "${QUENDLE_ROOTS_DIR}/*.crt")
  if(NOT certificates)
    message(FATAL_ERROR "No root certificates in ${QUENDLE_ROOTS_DIR}: install the ca-certificates package")
  endif()
  set(output ${CMAKE_BINARY_DIR}/generated/mozilla_roots.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DROOTS_DIR=${QUENDLE_ROOTS_DIR} -DOUTPUT=${output}
            -P ${QUENDLE_ROOTS_SCRIPT}
    DEPENDS ${certificates} ${QUENDLE_ROOTS_SCRIPT}
    COMMENT "Embedding the Mozilla root certificates"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
