# Read by project() when cmake/cross.cmake found its architecture unknown or a
# tool missing, before any language is enabled: the one error the configure
# then gives.
message(FATAL_ERROR "${GREET_CROSS_MISSING}")
