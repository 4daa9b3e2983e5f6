# Placeholder until the page build lands: no embedded assets.
add_library(quendle_assets INTERFACE)
