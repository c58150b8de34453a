# The public keys a release's users check it with, written into its folder,
# where SHA256SUMS covers them:
#
#   cmake -DDIR=dist.new [-DKEY=ID] [-DSIGSTORE_PUBLIC_KEY=FILE] -P release/keys.cmake
#
# greet.gpg: the gpg key KEY, which signs SHA256SUMS and the image's simple
# signatures, as gpg exports it (from GNUPGHOME, default ~/.gnupg); one key
# alone, so KEY names exactly one. greet.pub: the sigstore key's public half,
# the one cosign and podman's sigstoreSigned take, copied from FILE (the
# greet.pub or cosign.pub that made the key wrote beside it).
cmake_minimum_required(VERSION 3.25)
if(NOT DIR OR NOT IS_DIRECTORY "${DIR}" OR (NOT KEY AND NOT SIGSTORE_PUBLIC_KEY))
  message(FATAL_ERROR "usage: cmake -DDIR=DIR [-DKEY=ID] [-DSIGSTORE_PUBLIC_KEY=FILE] -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
if(KEY)
  find_program(gpg gpg NO_CACHE)
  if(NOT gpg)
    message(FATAL_ERROR "no gpg to export ${KEY} with (Debian's gpg package)")
  endif()
  execute_process(COMMAND ${gpg} --batch --with-colons --list-keys ${KEY}
    OUTPUT_VARIABLE listed ERROR_QUIET RESULT_VARIABLE failed)
  string(REGEX MATCHALL "(^|\n)pub:" keys "${listed}")
  list(LENGTH keys count)
  if(failed OR NOT count EQUAL 1)
    message(FATAL_ERROR "${KEY} names ${count} keys in gpg's keyring, not one")
  endif()
  execute_process(COMMAND ${gpg} --batch --export --output ${DIR}/greet.gpg.new ${KEY}
    ERROR_VARIABLE err RESULT_VARIABLE failed)
  if(failed)
    file(REMOVE ${DIR}/greet.gpg.new)
    message(FATAL_ERROR "exporting ${KEY}: ${err}")
  endif()
  file(RENAME ${DIR}/greet.gpg.new ${DIR}/greet.gpg)
endif()
if(SIGSTORE_PUBLIC_KEY)
  if(NOT EXISTS "${SIGSTORE_PUBLIC_KEY}")
    message(FATAL_ERROR "no sigstore public key ${SIGSTORE_PUBLIC_KEY}")
  endif()
  file(STRINGS "${SIGSTORE_PUBLIC_KEY}" first LIMIT_COUNT 1)
  # A private key here would be published: only a public one goes.
  if(NOT first STREQUAL "-----BEGIN PUBLIC KEY-----")
    message(FATAL_ERROR "${SIGSTORE_PUBLIC_KEY} is no public key (PEM's BEGIN PUBLIC KEY): "
      "its first line is \"${first}\"")
  endif()
  file(COPY_FILE "${SIGSTORE_PUBLIC_KEY}" ${DIR}/greet.pub)
endif()
