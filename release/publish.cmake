# Publishing: pushes the image archive's index, every platform of it, to a
# registry, tagged by the version the archive names and as latest.
#
#   cmake -DREGISTRY=registry.example.org/greet [-DARCHIVE=dist/greet-1.0.0-oci.tar]
#         [-DTLS_VERIFY=OFF] [-DGREET_SIGNING_KEY=ID -DSIGNATURES=DIR]
#         [-DGREET_SIGSTORE_KEY=FILE] -P release/publish.cmake
#
# ARCHIVE defaults to the release's image in dist/. TLS_VERIFY=OFF allows a
# registry served over plain HTTP (one on this machine). Credentials are
# skopeo's own (skopeo login). The push keeps every digest, or fails: what the
# registry serves is, byte for byte, what the release's SHA256SUMS lists.
#
# With GREET_SIGNING_KEY, the gpg key that signs SHA256SUMS, the index and
# every manifest are signed too (GPG simple signing, which Debian 12's skopeo
# 1.9 and Debian 13's make and verify alike): the signatures go to DIR, laid
# out as a lookaside store (NAME@sha256=DIGEST/signature-N), which the
# publisher serves where users' registries.d names it.
#
# With GREET_SIGSTORE_KEY, a cosign-format private key (its password in the
# environment's COSIGN_PASSWORD, none when unset), the index and every
# manifest are signed with it too, as sigstore signatures that go to the
# registry beside the image, one attachment sha256-DIGEST.sig for each, as
# cosign writes and reads them. Making them needs skopeo 1.10 or later
# (Debian 13's): Debian 12's 1.9 takes --sign-by-sigstore-private-key but
# was built with sigstore signing disabled, so the command stops first.
# With it, each platform's SBOM and provenance, which the archive attaches
# for BuildKit's readers (attestation manifests of platform unknown/unknown),
# are also attached by cosign (Debian 13's) as attestations signed with the
# key, sha256-DIGEST.att beside the platform's manifest, of cosign's types
# spdxjson and slsaprovenance1, which cosign verify-attestation checks.
#
# Every failure stops the command with one line: a truncated or altered
# archive, checked whole before anything is pushed, a registry that is down, a
# key gpg does not have, a sigstore key that is missing, not a key or not
# opened by the password.
cmake_minimum_required(VERSION 3.25)
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH source)

include(${CMAKE_CURRENT_LIST_DIR}/stop.cmake)

if(NOT REGISTRY OR REGISTRY MATCHES "^[a-z]+://|[:@][^/]*$")
  stop("usage: cmake -DREGISTRY=HOST[:PORT]/NAME [-DARCHIVE=FILE] [-DTLS_VERIFY=OFF] "
    "[-DGREET_SIGNING_KEY=ID -DSIGNATURES=DIR] [-DGREET_SIGSTORE_KEY=FILE] -P ${CMAKE_CURRENT_LIST_FILE}: "
    "the registry and the repository, without scheme, tag or digest")
endif()
if(GREET_SIGNING_KEY AND NOT SIGNATURES)
  stop("-DGREET_SIGNING_KEY needs -DSIGNATURES=DIR, where the image's signatures are written")
endif()
if(NOT ARCHIVE)
  file(GLOB ARCHIVE ${source}/dist/greet-*-oci.tar)
  list(LENGTH ARCHIVE count)
  if(NOT count EQUAL 1)
    stop("no single image in ${source}/dist (release/release makes it); "
      "name one with -DARCHIVE=FILE")
  endif()
endif()
cmake_path(ABSOLUTE_PATH ARCHIVE NORMALIZE)
if(NOT EXISTS ${ARCHIVE})
  stop("no ${ARCHIVE}")
endif()
find_program(skopeo_program skopeo)
if(NOT skopeo_program)
  stop("no skopeo: publishing needs Debian's skopeo package")
endif()
if(GREET_SIGSTORE_KEY)
  cmake_path(ABSOLUTE_PATH GREET_SIGSTORE_KEY NORMALIZE)
  if(NOT EXISTS ${GREET_SIGSTORE_KEY} OR IS_DIRECTORY ${GREET_SIGSTORE_KEY})
    stop("no sigstore key ${GREET_SIGSTORE_KEY} to sign the image with")
  endif()
  # Debian 12's skopeo 1.9 has the option, but Debian built it with sigstore
  # signing disabled: it fails only once the first manifest is pushed.
  execute_process(COMMAND ${skopeo_program} --version OUTPUT_VARIABLE version ERROR_QUIET)
  string(REGEX MATCH "[0-9]+\\.[0-9]+(\\.[0-9]+)?" number "${version}")
  if(NOT number OR number VERSION_LESS 1.10)
    string(STRIP "${version}" version)
    stop("${version} cannot sign with a sigstore key: that needs skopeo 1.10 or later (Debian 13's)")
  endif()
  find_program(cosign_program cosign)
  if(NOT cosign_program)
    stop("no cosign to attest the SBOMs and provenances with the sigstore key: publish where Debian 13's cosign is")
  endif()
  # cosign 3 attests with sigstore bundles by its signing configuration, not
  # as the attachments the README's lines verify.
  execute_process(COMMAND ${cosign_program} attest --help OUTPUT_VARIABLE usage ERROR_VARIABLE usage)
  if(usage MATCHES "--use-signing-config=true")
    stop("${cosign_program} attests with sigstore bundles (cosign 3): publish where Debian 13's cosign 2 is")
  endif()
endif()

# The archive, whole, in a folder of its own: a truncated or altered one
# stops here, before anything reaches the registry.
execute_process(COMMAND mktemp -d OUTPUT_VARIABLE work OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
function(stop_here)
  file(REMOVE_RECURSE ${work})
  stop(${ARGN})
endfunction()
set(layout ${work}/layout)
file(MAKE_DIRECTORY ${layout})
execute_process(COMMAND tar -xf ${ARCHIVE} -C ${layout} RESULT_VARIABLE failed ERROR_VARIABLE err)
if(failed)
  stop_here("${ARCHIVE} is no whole image archive: ${err}")
endif()
set(tag)
if(EXISTS ${layout}/index.json)
  file(READ ${layout}/index.json index)
  string(JSON tag ERROR_VARIABLE err GET "${index}" manifests 0 annotations org.opencontainers.image.ref.name)
  string(JSON digest ERROR_VARIABLE err GET "${index}" manifests 0 digest)
endif()
if(NOT tag MATCHES "^greet:(.+)$")
  stop_here("${ARCHIVE} is no image archive of greet: its index.json names no greet:VERSION")
endif()
set(tag ${CMAKE_MATCH_1})
string(REPLACE "sha256:" "" digest "${digest}")
file(GLOB blobs ${layout}/blobs/sha256/*)
if(NOT EXISTS ${layout}/blobs/sha256/${digest})
  stop_here("${ARCHIVE} lacks its index, ${digest}")
endif()
foreach(blob IN LISTS blobs)
  file(SHA256 ${blob} sum)
  cmake_path(GET blob FILENAME name)
  if(NOT sum STREQUAL name)
    stop_here("${ARCHIVE}: blob ${name} is not its digest (${sum}): the archive is damaged")
  endif()
endforeach()
# Every blob the index names, and each manifest's, is there.
file(READ ${layout}/blobs/sha256/${digest} index)
string(JSON manifests LENGTH "${index}" manifests)
set(everything sha256:${digest})
math(EXPR last "${manifests} - 1")
foreach(i RANGE ${last})
  string(JSON manifest GET "${index}" manifests ${i} digest)
  list(APPEND everything ${manifest})
  string(REPLACE "sha256:" "" manifest "${manifest}")
  if(NOT EXISTS ${layout}/blobs/sha256/${manifest})
    stop_here("${ARCHIVE} lacks the manifest ${manifest}")
  endif()
  file(READ ${layout}/blobs/sha256/${manifest} text)
  string(JSON config GET "${text}" config digest)
  string(JSON layers LENGTH "${text}" layers)
  set(named ${config})
  if(layers GREATER 0)
    math(EXPR last_layer "${layers} - 1")
    foreach(j RANGE ${last_layer})
      string(JSON layer GET "${text}" layers ${j} digest)
      list(APPEND named ${layer})
    endforeach()
  endif()
  foreach(blob IN LISTS named)
    string(REPLACE "sha256:" "" blob "${blob}")
    if(NOT EXISTS ${layout}/blobs/sha256/${blob})
      stop_here("${ARCHIVE} lacks the blob ${blob} of the manifest ${manifest}")
    endif()
  endforeach()
endforeach()
set(digest sha256:${digest})

set(tls)
set(dest_tls)
if(DEFINED TLS_VERIFY AND NOT TLS_VERIFY)
  set(tls --tls-verify=false)
  set(dest_tls --dest-tls-verify=false)
endif()

# Signing: a registries.d of this command's own has skopeo read and write
# signatures in a folder of this command's, copied into SIGNATURES only once
# every tag is pushed and checked.
set(registries_d)
# skopeo signs with one kind of key a copy: a copy for each, the sigstore
# key's first, as it fails on a bad key before it pushes anything.
set(passes)
if(GREET_SIGSTORE_KEY)
  list(APPEND passes sigstore)
endif()
if(GREET_SIGNING_KEY)
  find_program(gpg gpg NO_CACHE)
  if(NOT gpg)
    stop_here("no gpg to sign the image with (Debian's gpg package)")
  endif()
  execute_process(COMMAND ${gpg} --batch --list-secret-keys ${GREET_SIGNING_KEY}
    OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE failed)
  if(failed)
    stop_here("no secret key ${GREET_SIGNING_KEY} in gpg's keyring to sign the image with")
  endif()
  set(sign_gpg --sign-by ${GREET_SIGNING_KEY})
  list(APPEND passes gpg)
endif()
# skopeo reads the key's password from a file: one only this user can read,
# in the work folder, which goes however the command ends.
if(GREET_SIGSTORE_KEY)
  file(WRITE ${work}/sigstore-password "$ENV{COSIGN_PASSWORD}")
  file(CHMOD ${work}/sigstore-password PERMISSIONS OWNER_READ OWNER_WRITE)
  set(sign_sigstore --sign-by-sigstore-private-key ${GREET_SIGSTORE_KEY}
    --sign-passphrase-file ${work}/sigstore-password)
endif()
if(NOT passes)
  set(passes unsigned)
endif()

# VERSION, and latest, which the next release moves on. A signature names
# the tag it was made for, so each tag has its own, and skopeo writes each
# one as the first of its manifest, in a folder of each tag's own.
set(number 0)
foreach(name IN ITEMS ${tag} latest)
  set(registries_d)
  math(EXPR number "${number} + 1")
  set(config "docker:\n  ${REGISTRY}:\n")
  if(GREET_SIGNING_KEY)
    file(MAKE_DIRECTORY ${work}/signatures-${number})
    string(APPEND config "    lookaside-staging: file://${work}/signatures-${number}\n")
  endif()
  if(GREET_SIGSTORE_KEY)
    string(APPEND config "    use-sigstore-attachments: true\n")
  endif()
  if(GREET_SIGNING_KEY OR GREET_SIGSTORE_KEY)
    file(WRITE ${work}/registries.d-${number}/greet.yaml "${config}")
    set(registries_d --registries.d ${work}/registries.d-${number})
  endif()

  foreach(pass IN LISTS passes)
    execute_process(COMMAND ${skopeo_program} ${registries_d} copy --quiet --all --preserve-digests
      ${dest_tls} ${sign_${pass}} oci:${layout}:greet:${tag} docker://${REGISTRY}:${name}
      RESULT_VARIABLE failed ERROR_VARIABLE err OUTPUT_QUIET)
    if(failed)
      string(REGEX REPLACE ".*\n([^\n]+)\n*$" "\\1" err "\n${err}")
      # skopeo's own words, without its log line's time and level.
      string(REGEX REPLACE "^time=\"[^\"]*\" level=[a-z]+ msg=\"(.*)\"$" "\\1" err "${err}")
      stop_here("skopeo copy to docker://${REGISTRY}:${name} failed: ${err}")
    endif()
  endforeach()
  # What the tag now names, asked of the registry.
  execute_process(COMMAND ${skopeo_program} inspect --raw ${tls} docker://${REGISTRY}:${name}
    OUTPUT_VARIABLE served RESULT_VARIABLE failed ERROR_QUIET)
  string(SHA256 served "${served}")
  if(failed OR NOT digest STREQUAL "sha256:${served}")
    stop_here("docker://${REGISTRY}:${name} is not the index ${digest}")
  endif()
endforeach()

# The signatures of both tags, as a lookaside store has them: the version's
# first, latest's second, for each manifest.
if(GREET_SIGNING_KEY)
  file(GLOB_RECURSE signed RELATIVE ${work}/signatures-1 ${work}/signatures-1/*/signature-1)
  if(NOT signed)
    stop_here("skopeo wrote no signature for ${digest}")
  endif()
  set(written)
  foreach(file IN LISTS signed)
    cmake_path(GET file PARENT_PATH folder)
    if(NOT EXISTS ${work}/signatures-2/${file})
      stop_here("skopeo signed ${folder} for ${tag}, not for latest")
    endif()
    file(MAKE_DIRECTORY ${SIGNATURES}/${folder})
    file(COPY_FILE ${work}/signatures-1/${file} ${SIGNATURES}/${folder}/signature-1)
    file(COPY_FILE ${work}/signatures-2/${file} ${SIGNATURES}/${folder}/signature-2)
    list(APPEND written ${folder})
  endforeach()
  # One folder is the index's own; the rest are its manifests'.
  list(LENGTH written count)
  math(EXPR count "${count} - 1")
  if(NOT count EQUAL manifests)
    stop_here("skopeo signed ${count} of the index's ${manifests} manifests")
  endif()
  message(STATUS "signed ${REGISTRY}@${digest} and its ${count} manifests with ${GREET_SIGNING_KEY}, "
    "for ${tag} and latest: in ${SIGNATURES}")
endif()
# The sigstore attachments the registry now holds: the index's and each
# manifest's, by the tags cosign reads them at.
if(GREET_SIGSTORE_KEY)
  execute_process(COMMAND ${skopeo_program} list-tags ${tls} docker://${REGISTRY}
    OUTPUT_VARIABLE tags RESULT_VARIABLE failed ERROR_VARIABLE err)
  if(failed)
    stop_here("skopeo list-tags docker://${REGISTRY} failed: ${err}")
  endif()
  set(missing)
  foreach(signed IN LISTS everything)
    string(REPLACE "sha256:" "sha256-" attachment "${signed}.sig")
    string(FIND "${tags}" "\"${attachment}\"" at)
    if(at EQUAL -1)
      list(APPEND missing ${attachment})
    endif()
  endforeach()
  if(missing)
    stop_here("the registry has no sigstore signature ${missing}")
  endif()
  message(STATUS "signed ${REGISTRY}@${digest} and its ${manifests} manifests with the sigstore key "
    "${GREET_SIGSTORE_KEY}, for ${tag} and latest: sha256-DIGEST.sig beside them")

  # Each attestation manifest's layers are in-toto statements about its
  # platform's manifest: their predicates, attested by cosign.
  set(insecure)
  if(tls)
    set(insecure --allow-insecure-registry --allow-http-registry)
  endif()
  set(attested 0)
  # cosign reads the password from COSIGN_PASSWORD, and asks for one without it.
  set(password)
  if(NOT DEFINED ENV{COSIGN_PASSWORD})
    set(password ${CMAKE_COMMAND} -E env COSIGN_PASSWORD=)
  endif()
  foreach(i RANGE ${last})
    string(JSON type ERROR_VARIABLE err GET "${index}" manifests ${i} annotations vnd.docker.reference.type)
    if(NOT type STREQUAL "attestation-manifest")
      continue()
    endif()
    string(JSON platform GET "${index}" manifests ${i} annotations vnd.docker.reference.digest)
    string(JSON manifest GET "${index}" manifests ${i} digest)
    string(REPLACE "sha256:" "" manifest "${manifest}")
    file(READ ${layout}/blobs/sha256/${manifest} text)
    string(JSON layers LENGTH "${text}" layers)
    math(EXPR last_layer "${layers} - 1")
    foreach(j RANGE ${last_layer})
      string(JSON predicate_type GET "${text}" layers ${j} annotations in-toto.io/predicate-type)
      if(predicate_type STREQUAL "https://spdx.dev/Document")
        set(kind spdxjson)
      elseif(predicate_type STREQUAL "https://slsa.dev/provenance/v1")
        set(kind slsaprovenance1)
      else()
        continue()
      endif()
      string(JSON layer GET "${text}" layers ${j} digest)
      string(REPLACE "sha256:" "" layer "${layer}")
      file(READ ${layout}/blobs/sha256/${layer} statement)
      string(JSON predicate GET "${statement}" predicate)
      file(WRITE ${work}/predicate.json "${predicate}")
      execute_process(COMMAND ${password} ${cosign_program} attest --key ${GREET_SIGSTORE_KEY} --type ${kind} --predicate ${work}/predicate.json
        --tlog-upload=false ${insecure} ${REGISTRY}@${platform}
        INPUT_FILE /dev/null RESULT_VARIABLE failed ERROR_VARIABLE err OUTPUT_QUIET)
      if(failed)
        string(REGEX REPLACE ".*\n([^\n]+)\n*$" "\\1" err "\n${err}")
        stop_here("cosign attest of ${platform}'s ${kind} failed: ${err}")
      endif()
      math(EXPR attested "${attested} + 1")
    endforeach()
  endforeach()
  if(attested GREATER 0)
    message(STATUS "attested ${attested} SBOMs and provenances of the platforms with the sigstore key: "
      "sha256-DIGEST.att beside each platform's manifest")
  endif()
endif()
file(REMOVE_RECURSE ${work})
message(STATUS "${REGISTRY}:${tag} and ${REGISTRY}:latest are ${REGISTRY}@${digest}")
