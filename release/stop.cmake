# A release script's stop(TEXT...): one line, "NAME stopped: TEXT", NAME the
# script's (publish for publish.cmake), the text's line breaks made "; ",
# then status 1.
function(stop)
  string(JOIN "" text ${ARGN})
  string(STRIP "${text}" text)
  string(REGEX REPLACE "[\r\n]+" "; " text "${text}")
  cmake_path(GET CMAKE_SCRIPT_MODE_FILE STEM name)
  message(NOTICE "${name} stopped: ${text}")
  # CMake 3.29 and later (Debian 13) can stop without a trace of its own.
  if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.29)
    cmake_language(EXIT 1)
  endif()
  message(FATAL_ERROR)
endfunction()
