# Publishing: pushes the image archive's index, every platform of it, to a
# registry, tagged by the version the archive names.
#
#   cmake -DREGISTRY=registry.example.org/greet [-DARCHIVE=dist/greet-1.0.0-oci.tar]
#         [-DTLS_VERIFY=OFF] -P release/publish.cmake
#
# ARCHIVE defaults to the release's image in dist/. TLS_VERIFY=OFF allows a
# registry served over plain HTTP (one on this machine). Credentials are
# skopeo's own (skopeo login). The push keeps every digest, or fails: what the
# registry serves is, byte for byte, what the release's SHA256SUMS lists.
cmake_minimum_required(VERSION 3.25)
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH source)

if(NOT REGISTRY OR REGISTRY MATCHES "^[a-z]+://|[:@][^/]*$")
  message(FATAL_ERROR "usage: cmake -DREGISTRY=HOST[:PORT]/NAME [-DARCHIVE=FILE] [-DTLS_VERIFY=OFF] "
    "-P ${CMAKE_CURRENT_LIST_FILE}: the registry and the repository, without scheme, tag or digest")
endif()
if(NOT ARCHIVE)
  file(GLOB ARCHIVE ${source}/dist/greet-*-oci.tar)
  list(LENGTH ARCHIVE count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "no single image in ${source}/dist (cmake -P release/release.cmake makes it); "
      "name one with -DARCHIVE=FILE")
  endif()
endif()
cmake_path(ABSOLUTE_PATH ARCHIVE NORMALIZE)
if(NOT EXISTS ${ARCHIVE})
  message(FATAL_ERROR "no ${ARCHIVE}")
endif()
find_program(skopeo_program skopeo)
if(NOT skopeo_program)
  message(FATAL_ERROR "no skopeo: publishing needs Debian's skopeo package")
endif()

# The tag is the version the layout names its index by, greet:VERSION.
execute_process(COMMAND tar -xOf ${ARCHIVE} index.json OUTPUT_VARIABLE layout
  RESULT_VARIABLE failed ERROR_VARIABLE err)
if(NOT failed)
  string(JSON tag ERROR_VARIABLE err GET "${layout}" manifests 0 annotations org.opencontainers.image.ref.name)
  string(JSON digest ERROR_VARIABLE err GET "${layout}" manifests 0 digest)
endif()
if(failed OR NOT tag MATCHES "^greet:(.+)$")
  message(FATAL_ERROR "${ARCHIVE} is no image archive of greet: ${err}")
endif()
set(tag ${CMAKE_MATCH_1})

set(tls)
set(dest_tls)
if(DEFINED TLS_VERIFY AND NOT TLS_VERIFY)
  set(tls --tls-verify=false)
  set(dest_tls --dest-tls-verify=false)
endif()
execute_process(COMMAND ${skopeo_program} copy --quiet --all --preserve-digests ${dest_tls}
  oci-archive:${ARCHIVE} docker://${REGISTRY}:${tag} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "skopeo copy to docker://${REGISTRY}:${tag} failed")
endif()
# What the tag now names, asked of the registry.
execute_process(COMMAND ${skopeo_program} inspect --raw ${tls} docker://${REGISTRY}:${tag}
  OUTPUT_VARIABLE served RESULT_VARIABLE failed)
string(SHA256 served "${served}")
if(failed OR NOT digest STREQUAL "sha256:${served}")
  message(FATAL_ERROR "docker://${REGISTRY}:${tag} is not the index ${digest}")
endif()
message(STATUS "${REGISTRY}:${tag} is ${REGISTRY}@${digest}")
