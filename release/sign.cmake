# Signs a file with gpg: FILE.asc, a detached and armoured signature by KEY,
# checked against FILE before it is kept.
#
#   cmake -DFILE=dist/SHA256SUMS -DKEY=ID -P release/sign.cmake
#
# gpg takes its keys from GNUPGHOME (default ~/.gnupg).
cmake_minimum_required(VERSION 3.25)
if(NOT FILE OR NOT KEY)
  message(FATAL_ERROR "usage: cmake -DFILE=FILE -DKEY=ID -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
find_program(gpg gpg NO_CACHE)
if(NOT gpg)
  message(FATAL_ERROR "no gpg to sign ${FILE} with (Debian's gpg package)")
endif()
file(REMOVE ${FILE}.asc ${FILE}.asc.new)
execute_process(COMMAND ${gpg} --batch --local-user ${KEY} --armor --detach-sign
  --output ${FILE}.asc.new ${FILE} ERROR_VARIABLE err RESULT_VARIABLE failed)
if(NOT failed)
  execute_process(COMMAND ${gpg} --batch --verify ${FILE}.asc.new ${FILE}
    OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE failed)
endif()
if(failed)
  file(REMOVE ${FILE}.asc.new)
  string(STRIP "${err}" err)
  string(REPLACE "\n" "; " err "${err}")
  message(FATAL_ERROR "signing ${FILE} with ${KEY}: ${err}")
endif()
file(RENAME ${FILE}.asc.new ${FILE}.asc)
