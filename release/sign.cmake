# Signs a file with gpg: FILE.asc, a detached and armoured signature by KEY,
# checked against FILE before it is kept.
#
#   cmake -DFILE=dist/SHA256SUMS -DKEY=ID -P release/sign.cmake
#
# gpg takes its keys from GNUPGHOME (default ~/.gnupg). KEY names one key,
# which must be able to sign for 30 days more: one that is expired,
# revoked, expires within 30 days (itself or every subkey that signs) or
# cannot sign is refused, in one line that says what to do, before anything
# is signed. The same key signs the image and the repositories, which apt
# refuses once it has expired (EXPKEYSIG), and gpg warns of it on every
# check: a key that lapses a few days after a release fails its users.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/stop.cmake)

if(NOT FILE OR NOT KEY)
  stop("usage: cmake -DFILE=FILE -DKEY=ID -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
find_program(gpg gpg NO_CACHE)
if(NOT gpg)
  stop("no gpg to sign ${FILE} with (Debian's gpg package)")
endif()

# The key as gpg lists it (--with-colons): on each pub and sub line, field
# 2 is its validity, 7 when it expires (seconds, empty for never) and 12
# its capabilities, in capitals on the pub line for the whole key's usable
# ones. The time is the clock's: the release's SOURCE_DATE_EPOCH dates
# files, not keys.
execute_process(COMMAND ${gpg} --batch --with-colons --fixed-list-mode --list-keys ${KEY}
  OUTPUT_VARIABLE listed ERROR_QUIET RESULT_VARIABLE failed)
string(REGEX MATCHALL "(^|\n)pub:[^\n]*" pubs "${listed}")
list(LENGTH pubs count)
if(failed OR NOT count EQUAL 1)
  stop("${KEY} names ${count} keys in gpg's keyring (GNUPGHOME), not one: name the key by its fingerprint")
endif()
string(REGEX MATCH "\nfpr:::::::::([0-9A-F]+):" fpr "${listed}")
set(fpr ${CMAKE_MATCH_1})
unset(ENV{SOURCE_DATE_EPOCH})
string(TIMESTAMP now "%s" UTC)
math(EXPR soon "${now} + 30 * 24 * 3600")
string(REGEX MATCHALL "(^|\n)(pub|sub):[^\n]*" lines "${listed}")
set(signers 0)
set(renew "renew it (gpg --quick-set-expire ${fpr} 2y, and its subkeys: gpg --quick-set-expire ${fpr} 2y '*') and publish its greet.gpg again")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  string(REPLACE ":" ";" fields "${line}")
  list(GET fields 0 type)
  list(GET fields 1 validity)
  list(GET fields 6 expires)
  list(GET fields 11 capabilities)
  if(type STREQUAL "pub")
    if(validity STREQUAL "e")
      stop("${KEY} has expired: ${renew}")
    endif()
    if(validity MATCHES "^[ri]$")
      stop("${KEY} is revoked or invalid: make a new key and rotate to it (docs/packaging.md, \"The release's gpg key\")")
    endif()
    if(validity STREQUAL "d")
      stop("${KEY} is disabled in gpg's keyring: enable it (gpg --edit-key ${KEY} enable) or sign with another")
    endif()
    if(NOT capabilities MATCHES "S")
      stop("${KEY} cannot sign (its usable capabilities: \"${capabilities}\"): "
        "add a signing subkey (gpg --quick-add-key ${fpr} ed25519 sign 2y) or sign with another key")
    endif()
    if(expires AND expires LESS soon)
      math(EXPR days "(${expires} - ${now}) / 86400")
      stop("${KEY} expires within 30 days (in ${days} days): ${renew}")
    endif()
  elseif(capabilities MATCHES "s" AND NOT validity MATCHES "^[reid]$" AND (NOT expires OR NOT expires LESS soon))
    math(EXPR signers "${signers} + 1")
  endif()
endforeach()
# The primary key signs itself where it can; otherwise a subkey does.
list(GET pubs 0 pub)
string(REPLACE ":" ";" fields "${pub}")
list(GET fields 11 capabilities)
if(signers EQUAL 0 AND NOT capabilities MATCHES "s")
  stop("every signing subkey of ${KEY} has expired or expires within 30 days: ${renew}")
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
  stop("signing ${FILE} with ${KEY}: ${err}")
endif()
file(RENAME ${FILE}.asc.new ${FILE}.asc)
