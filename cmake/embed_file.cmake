# Embeds a source file's bytes in the executable as a C++ array, regenerated
# whenever the file changes:
#   quendle_embed_file(<target> <input> <symbol>)
# defines `extern const unsigned char <symbol>[]` and
# `extern const std::size_t <symbol>_size` in namespace quendle::embedded.
#
# In script mode (cmake -P) this file writes the generated source.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n  "
         bytes "${bytes}")
  file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.\n"
       "#include <cstddef>\n\nnamespace quendle::embedded {\n\n"
       "extern const unsigned char ${SYMBOL}[] = {\n  ${bytes}};\n"
       "extern const std::size_t ${SYMBOL}_size = sizeof(${SYMBOL});\n\n"
       "}  // namespace quendle::embedded\n")
  return()
endif()

set(QUENDLE_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(quendle_embed_file target input symbol)
  set(output ${CMAKE_BINARY_DIR}/generated/embedded_${symbol}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -P ${QUENDLE_EMBED_SCRIPT}
    DEPENDS ${input} ${QUENDLE_EMBED_SCRIPT}
    COMMENT "Embedding ${input}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
