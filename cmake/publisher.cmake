# greet_publisher(FILE): packaging/publisher's fields, in the caller's scope:
# GREET_PUBLISHER_NAME, _MAIL, _HOME_PAGE, _SOURCE (VERSION in it for the
# version) and _VCS, empty for "-", and GREET_PUBLISHER ("NAME <MAIL>"). A
# field missing stops.
function(greet_publisher file)
  file(STRINGS ${file} lines REGEX "^[a-z ]+: ")
  foreach(field IN ITEMS name mail "home page" source vcs)
    set(value)
    foreach(line IN LISTS lines)
      if(line MATCHES "^${field}: *(.*)$")
        string(STRIP "${CMAKE_MATCH_1}" value)
      endif()
    endforeach()
    if(value STREQUAL "")
      message(FATAL_ERROR "${file} has no field \"${field}: \" (\"-\" for none)")
    endif()
    if(value STREQUAL "-")
      set(value)
    endif()
    string(TOUPPER "${field}" key)
    string(REPLACE " " "_" key "${key}")
    set(GREET_PUBLISHER_${key} "${value}" PARENT_SCOPE)
    if(field STREQUAL "name")
      set(publisher_name "${value}")
    elseif(field STREQUAL "mail")
      set(GREET_PUBLISHER "${publisher_name} <${value}>" PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# cmake -P cmake/publisher.cmake: packaging/publisher's fields for shell, one
# "FIELD=VALUE" a line (name, mail, home_page, source, vcs, contact), empty
# for none.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  greet_publisher(${CMAKE_CURRENT_LIST_DIR}/../packaging/publisher)
  set(lines)
  foreach(field IN ITEMS NAME MAIL HOME_PAGE SOURCE VCS)
    string(TOLOWER ${field} key)
    string(APPEND lines "${key}=${GREET_PUBLISHER_${field}}\n")
  endforeach()
  string(APPEND lines "contact=${GREET_PUBLISHER}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "${lines}")
endif()
