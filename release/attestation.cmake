# The SBOM and the build provenance of one architecture's greet:
# greet-VERSION-ARCH.spdx.json, an SPDX 2.3 document, and
# greet-VERSION-ARCH.provenance.json, an in-toto statement with a SLSA
# provenance v1 predicate.
#
#   cmake -DBUILD=build/arm64 -DEXECUTABLE=FILE -DBUILDINFO=FILE[,FILE...]
#         [-DMANIFEST=sha256:...] [-DSOURCE_ARCHIVE=greet-1.0.0.tar.gz]
#         [-DREVISION=COMMIT] -DEPOCH=SECONDS -DOUTPUT=DIR -P release/attestation.cmake
#
# EXECUTABLE is the greet that is shipped (the image's, stripped); BUILDINFO
# the build-info lines ("ARCH RELEASE PACKAGE VERSION", release/buildinfo.cmake)
# that name the packages that built it, whose versions the SBOM and the
# provenance repeat. Which libraries are in the executable is what the
# Debian package's Built-Using says, found out from the linker's map. MANIFEST is the
# platform's image manifest, a subject of the provenance beside the
# executable; SOURCE_ARCHIVE and REVISION its source. Every byte follows from
# these: no time but EPOCH, no host, no random name.
cmake_minimum_required(VERSION 3.25)
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH source)

foreach(variable IN ITEMS BUILD EXECUTABLE BUILDINFO EPOCH OUTPUT)
  if(NOT ${variable})
    message(FATAL_ERROR "usage: cmake -DBUILD=DIR -DEXECUTABLE=FILE -DBUILDINFO=FILE[,FILE...] "
      "[-DMANIFEST=DIGEST] [-DSOURCE_ARCHIVE=FILE] [-DREVISION=COMMIT] -DEPOCH=SECONDS -DOUTPUT=DIR "
      "-P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
endforeach()
load_cache(${BUILD} READ_WITH_PREFIX build_ GREET_ARCH CMAKE_PROJECT_VERSION)
if(NOT build_GREET_ARCH)
  message(FATAL_ERROR "${BUILD} is no configured build folder of greet")
endif()
set(arch ${build_GREET_ARCH})
set(version ${build_CMAKE_PROJECT_VERSION})
set(ENV{SOURCE_DATE_EPOCH} ${EPOCH})
string(TIMESTAMP created "%Y-%m-%dT%H:%M:%SZ" UTC)

# This architecture's lines of the build-info file.
string(REPLACE "," ";" BUILDINFO "${BUILDINFO}")
set(lines)
foreach(file IN LISTS BUILDINFO)
  file(STRINGS ${file} found REGEX "^${arch} ")
  list(APPEND lines ${found})
endforeach()
if(NOT lines)
  message(FATAL_ERROR "the build-info file names no package for ${arch}: ${BUILDINFO}")
endif()
list(GET lines 0 first)
string(REPLACE " " ";" first "${first}")
list(GET first 1 debian)

# The libraries linked in, by their source packages: the Debian package's
# Built-Using and Static-Built-Using, which cpack -G DEB wrote where the build
# was made (a release builds some architectures in a root, whose files this
# machine's dpkg does not know); else read off the linker's map here. With
# Debian 12's dpkg Built-Using names every library; with Debian 13's and 14's,
# Static-Built-Using does, Built-Using only the LGPL's glibc.
if(EXISTS ${BUILD}/static-built-using)
  file(READ ${BUILD}/static-built-using static_built_using)
  file(READ ${BUILD}/built-using built_using)
  string(STRIP "${built_using}" built_using)
  string(STRIP "${static_built_using}" static_built_using)
  set(built_using "${static_built_using}, ${built_using}")
else()
  execute_process(COMMAND mktemp -d OUTPUT_VARIABLE work OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} -DMAP=${BUILD}/greet.map -DPARAGRAPHS=${source}/packaging/copyright
    -DCOPYRIGHT=${work}/copyright -DBUILT_USING=${work}/built-using
    -DSTATIC_BUILT_USING=${work}/static-built-using
    -P ${source}/cmake/linked_libraries.cmake RESULT_VARIABLE failed ERROR_VARIABLE err)
  if(failed)
    file(REMOVE_RECURSE ${work})
    message(FATAL_ERROR "the libraries linked into ${arch}'s greet: ${err}")
  endif()
  file(READ ${work}/static-built-using static_built_using)
  file(READ ${work}/built-using built_using)
  string(STRIP "${built_using}" built_using)
  string(STRIP "${static_built_using}" static_built_using)
  set(built_using "${static_built_using}, ${built_using}")
  file(REMOVE_RECURSE ${work})
endif()

# Each library as the SBOM names it, with the build-info file's version of
# the package whose archive was linked: musl-dev's libc.a, libgcc's.
set(libraries)
if(built_using MATCHES "(^|, )musl ")
  list(APPEND libraries musl "^musl-dev(:[a-z0-9]+)?$" MIT)
endif()
if(built_using MATCHES "(^|, )gcc-[0-9]+ ")
  list(APPEND libraries libgcc "^libgcc-[0-9]+-dev" "GPL-3.0-or-later WITH GCC-exception-3.1")
endif()
if(built_using MATCHES "(^|, )(glibc|cross-toolchain-base)")
  list(APPEND libraries glibc "^libc6-dev" "LGPL-2.1-or-later")
endif()

file(SHA256 ${EXECUTABLE} executable)
set(packages "{\"SPDXID\":\"SPDXRef-Package-greet\",\"name\":\"greet\",\"versionInfo\":\"${version}\",\
\"downloadLocation\":\"NOASSERTION\",\"filesAnalyzed\":false,\
\"checksums\":[{\"algorithm\":\"SHA256\",\"checksumValue\":\"${executable}\"}],\
\"licenseConcluded\":\"MIT\",\"licenseDeclared\":\"MIT\",\"copyrightText\":\"NOASSERTION\",\
\"primaryPackagePurpose\":\"APPLICATION\",\"externalRefs\":[{\"referenceCategory\":\"PACKAGE-MANAGER\",\
\"referenceType\":\"purl\",\"referenceLocator\":\"pkg:generic/greet@${version}?arch=${arch}\"}]}")
set(relationships "{\"spdxElementId\":\"SPDXRef-DOCUMENT\",\"relationshipType\":\"DESCRIBES\",\
\"relatedSpdxElement\":\"SPDXRef-Package-greet\"}")
set(dependencies)
while(libraries)
  list(POP_FRONT libraries name pattern licence)
  set(package_version)
  foreach(line IN LISTS lines)
    string(REPLACE " " ";" fields "${line}")
    list(GET fields 2 package)
    list(GET fields 3 package_version_found)
    if(package MATCHES "${pattern}")
      set(package_version ${package_version_found})
      set(deb ${package})
      break()
    endif()
  endforeach()
  if(NOT package_version)
    message(FATAL_ERROR "${name} is linked into ${arch}'s greet, but the build-info file names no package of it")
  endif()
  string(REGEX REPLACE ":.*" "" deb_name "${deb}")
  string(REPLACE "+" "%2B" purl_version "${package_version}")
  string(APPEND packages ",{\"SPDXID\":\"SPDXRef-Package-${name}\",\"name\":\"${name}\",\
\"versionInfo\":\"${package_version}\",\"supplier\":\"Organization: Debian\",\
\"downloadLocation\":\"NOASSERTION\",\"filesAnalyzed\":false,\"licenseConcluded\":\"${licence}\",\
\"licenseDeclared\":\"${licence}\",\"copyrightText\":\"NOASSERTION\",\"primaryPackagePurpose\":\"LIBRARY\",\
\"externalRefs\":[{\"referenceCategory\":\"PACKAGE-MANAGER\",\"referenceType\":\"purl\",\
\"referenceLocator\":\"pkg:deb/debian/${deb_name}@${purl_version}?arch=${arch}\"}]}")
  string(APPEND relationships ",{\"spdxElementId\":\"SPDXRef-Package-greet\",\
\"relationshipType\":\"STATIC_LINK\",\"relatedSpdxElement\":\"SPDXRef-Package-${name}\"}")
endwhile()

set(name greet-${version}-${arch})
file(MAKE_DIRECTORY ${OUTPUT})
# The namespace is the executable's own: one document per greet.
file(WRITE ${OUTPUT}/${name}.spdx.json "{\"spdxVersion\":\"SPDX-2.3\",\"dataLicense\":\"CC0-1.0\",\
\"SPDXID\":\"SPDXRef-DOCUMENT\",\"name\":\"${name}\",\
\"documentNamespace\":\"https://spdx.org/spdxdocs/${name}-${executable}\",\
\"creationInfo\":{\"created\":\"${created}\",\"creators\":[\"Tool: greet-release-${version}\"]},\
\"documentDescribes\":[\"SPDXRef-Package-greet\"],\
\"packages\":[${packages}],\"relationships\":[${relationships}]}\n")

# The provenance: what was built (the manifest, the executable), from what
# (the commit, the source archive) and with which of Debian's packages.
set(subjects)
if(MANIFEST)
  string(REPLACE "sha256:" "" manifest "${MANIFEST}")
  string(APPEND subjects "{\"name\":\"greet:${version} (${arch})\",\"digest\":{\"sha256\":\"${manifest}\"}},")
endif()
string(APPEND subjects "{\"name\":\"greet\",\"digest\":{\"sha256\":\"${executable}\"}}")
set(resolved)
if(REVISION)
  list(APPEND resolved "{\"uri\":\"git+greet@${REVISION}\",\"digest\":{\"gitCommit\":\"${REVISION}\"}}")
endif()
if(SOURCE_ARCHIVE)
  file(SHA256 ${SOURCE_ARCHIVE} archive)
  cmake_path(GET SOURCE_ARCHIVE FILENAME archive_name)
  list(APPEND resolved "{\"name\":\"${archive_name}\",\"digest\":{\"sha256\":\"${archive}\"}}")
endif()
foreach(line IN LISTS lines)
  string(REPLACE " " ";" fields "${line}")
  list(GET fields 2 package)
  list(GET fields 3 package_version)
  string(REGEX REPLACE ":.*" "" deb_name "${package}")
  # dpkg names the architecture of a package installed for several; the
  # others are the build machine's.
  set(qualifier)
  if(package MATCHES ":([a-z0-9]+)$")
    set(qualifier "?arch=${CMAKE_MATCH_1}")
  endif()
  string(REPLACE "+" "%2B" package_version "${package_version}")
  list(APPEND resolved "{\"uri\":\"pkg:deb/debian/${deb_name}@${package_version}${qualifier}\",\
\"name\":\"${package}\"}")
endforeach()
list(JOIN resolved "," resolved)
file(WRITE ${OUTPUT}/${name}.provenance.json "{\"_type\":\"https://in-toto.io/Statement/v1\",\
\"subject\":[${subjects}],\"predicateType\":\"https://slsa.dev/provenance/v1\",\
\"predicate\":{\"buildDefinition\":{\"buildType\":\"urn:greet:release:v1\",\
\"externalParameters\":{\"architecture\":\"${arch}\",\"version\":\"${version}\"},\
\"internalParameters\":{\"debianRelease\":\"${debian}\"},\
\"resolvedDependencies\":[${resolved}]},\
\"runDetails\":{\"builder\":{\"id\":\"urn:greet:release\",\"version\":{\"debian\":\"${debian}\"}},\
\"metadata\":{\"finishedOn\":\"${created}\"}}}}\n")
