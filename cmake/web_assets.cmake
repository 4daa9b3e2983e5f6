# The pages are built with Vite and embedded as a Brotli asset table
# (web/tools/gen-assets.mjs). The generated source needs only
# src/config/generated_assets.h, so quendle_assets links nothing and quendle_core
# can link it without a cycle.
#
# In script mode (cmake -P) this file is the build-time check that the page
# dependencies are installed, so a missing `npm ci` fails with the fix rather
# than with a Vite stack trace.
if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT EXISTS "${QUENDLE_WEB_DIR}/node_modules/.bin/vite")
    message(FATAL_ERROR "The page dependencies are not installed (${QUENDLE_WEB_DIR}/node_modules). "
                        "Run scripts/install-deps.sh (make does this before building).")
  endif()
  return()
endif()

# scripts/install-deps.sh installs a newer Node.js there when the system's is
# too old; it then comes first, for npm's own `node` lookups too.
find_program(QUENDLE_NODE_PROGRAM node
  HINTS ${CMAKE_SOURCE_DIR}/.tools/node/node_modules/.bin NO_CACHE REQUIRED)
get_filename_component(QUENDLE_NODE_BIN_DIR ${QUENDLE_NODE_PROGRAM} DIRECTORY)
find_program(QUENDLE_NPM_PROGRAM npm HINTS ${QUENDLE_NODE_BIN_DIR} NO_CACHE REQUIRED)
set(QUENDLE_NODE_ENV ${CMAKE_COMMAND} -E env --modify PATH=path_list_prepend:${QUENDLE_NODE_BIN_DIR})

set(QUENDLE_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(QUENDLE_WEB_DIST ${CMAKE_BINARY_DIR}/web-dist)
set(QUENDLE_EMBEDDED_ASSETS ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)

# Everything that changes the build output; tests do not.
file(GLOB_RECURSE QUENDLE_WEB_INPUTS CONFIGURE_DEPENDS
  ${QUENDLE_WEB_DIR}/src/* ${QUENDLE_WEB_DIR}/public/*)
list(FILTER QUENDLE_WEB_INPUTS EXCLUDE REGEX "\\.test\\.[cm]?[jt]s$")
list(APPEND QUENDLE_WEB_INPUTS
  ${QUENDLE_WEB_DIR}/index.html ${QUENDLE_WEB_DIR}/overlay.html
  ${QUENDLE_WEB_DIR}/vite.config.ts ${QUENDLE_WEB_DIR}/tsconfig.json
  ${QUENDLE_WEB_DIR}/package.json ${QUENDLE_WEB_DIR}/package-lock.json
  ${QUENDLE_WEB_DIR}/tools/gen-assets.mjs)

# The pages name the same service and web site as the native side. The values
# reach Vite as environment variables; this file changes (and the pages are
# rebuilt) only when one of them does.
set(QUENDLE_WEB_BUILD_VALUES ${CMAKE_BINARY_DIR}/generated/web_build_values.txt)
file(CONFIGURE OUTPUT ${QUENDLE_WEB_BUILD_VALUES}
  CONTENT "QUENDLE_SERVICE_ORIGIN=${QUENDLE_SERVICE_ORIGIN}\nQUENDLE_WEBSITE_ORIGIN=${QUENDLE_WEBSITE_ORIGIN}\n")
list(APPEND QUENDLE_WEB_INPUTS ${QUENDLE_WEB_BUILD_VALUES})

add_custom_command(
  OUTPUT ${QUENDLE_EMBEDDED_ASSETS}
  COMMAND ${CMAKE_COMMAND} -DQUENDLE_WEB_DIR=${QUENDLE_WEB_DIR} -P ${CMAKE_CURRENT_LIST_FILE}
  COMMAND ${QUENDLE_NODE_ENV} QUENDLE_SERVICE_ORIGIN=${QUENDLE_SERVICE_ORIGIN}
          QUENDLE_WEBSITE_ORIGIN=${QUENDLE_WEBSITE_ORIGIN} ${QUENDLE_NPM_PROGRAM} run --silent build
          -- --outDir ${QUENDLE_WEB_DIST} --emptyOutDir --logLevel warn
  COMMAND ${QUENDLE_NODE_PROGRAM} tools/gen-assets.mjs ${QUENDLE_WEB_DIST} ${QUENDLE_EMBEDDED_ASSETS}
  DEPENDS ${QUENDLE_WEB_INPUTS}
  WORKING_DIRECTORY ${QUENDLE_WEB_DIR}
  COMMENT "Building the pages and the embedded asset table"
  VERBATIM)

add_library(quendle_assets STATIC ${QUENDLE_EMBEDDED_ASSETS})
target_include_directories(quendle_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)
