# The SBOM and the build provenance of one architecture's greet:
# greet-VERSION-ARCH.spdx.json, an SPDX 2.3 document, and
# greet-VERSION-ARCH.provenance.json, an in-toto statement with a SLSA
# provenance v1 predicate.
#
#   cmake -DBUILD=build/arm64 -DEXECUTABLE=FILE -DBUILDINFO=FILE[,FILE...]
#         [-DMANIFEST=sha256:...] [-DPACKAGES=FILE,...] [-DSOURCE_ARCHIVE=greet-1.0.0.tar.gz]
#         [-DREVISION=COMMIT] [-DSOURCE_URL=URL] -DEPOCH=SECONDS -DOUTPUT=DIR -P release/attestation.cmake
#
# EXECUTABLE is the greet that is shipped (the image's, stripped); BUILDINFO
# the build-info lines ("ARCH RELEASE PACKAGE VERSION", release/buildinfo.cmake)
# that name the packages that built it, whose versions the SBOM and the
# provenance repeat. Which libraries are in the executable is what the
# Debian package's Built-Using says, found out from the linker's map; greet's
# licence is the build's license file, the licences of what the link put in.
# MANIFEST is the platform's image manifest, a subject of the provenance beside the
# executable; PACKAGES the architecture's package files (.deb, .ddeb, .rpm,
# tarball), each a subject, and the greet inside each one too where its bytes
# are not the image's (the .deb's carries a .gnu_debuglink). SOURCE_ARCHIVE
# and REVISION are its source, SOURCE_URL the publisher's repository of it
# (git+URL@REVISION then); without SOURCE_URL no URL names the source.
#
# The whole release's statement, greet-VERSION.provenance.json, names the
# files that are no architecture's (the source archive, the source packages,
# the image archive) as its subjects, built from the commit with the packages
# of BUILDINFO's lines for PARTS:
#
#   cmake -DFILES=FILE,... -DVERSION=1.0.0 -DBUILDINFO=FILE -DPARTS=source,image
#         [-DREVISION=COMMIT] [-DSOURCE_URL=URL] -DEPOCH=SECONDS -DOUTPUT=DIR -P release/attestation.cmake
#
# cmake -DSOURCE_URL=URL -DCHECK=URL -P release/attestation.cmake fails, in
# one error, on a SOURCE_URL that is no URL, as the two above do.
#
# Every byte follows from these: no time but EPOCH, no host, no random name.
cmake_minimum_required(VERSION 3.25)
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH source)

# A URL the way a publisher names a repository: a scheme, then an authority
# (git@host:path, scp's form, is none, and no URI parser takes it), and no
# space, quote, backslash or semicolon. -DCHECK=URL checks SOURCE_URL alone.
if(DEFINED SOURCE_URL AND NOT SOURCE_URL MATCHES "^[a-z][a-z0-9+.-]*://[^]/?# \t\"\\;[]+(/[^ \t\"\\;]*)?$")
  message(FATAL_ERROR "\"${SOURCE_URL}\" is no URL (scheme://host/path)")
endif()
if(CHECK STREQUAL "URL")
  return()
endif()
if(FILES)
  set(required FILES VERSION BUILDINFO PARTS EPOCH OUTPUT)
else()
  set(required BUILD EXECUTABLE BUILDINFO EPOCH OUTPUT)
endif()
foreach(variable IN LISTS required)
  if(NOT ${variable})
    message(FATAL_ERROR "usage: cmake -DBUILD=DIR -DEXECUTABLE=FILE -DBUILDINFO=FILE[,FILE...] "
      "[-DMANIFEST=DIGEST] [-DPACKAGES=FILE,...] [-DSOURCE_ARCHIVE=FILE] [-DREVISION=COMMIT] [-DSOURCE_URL=URL] "
      "-DEPOCH=SECONDS -DOUTPUT=DIR -P ${CMAKE_CURRENT_LIST_FILE}, or "
      "cmake -DFILES=FILE,... -DVERSION=V -DBUILDINFO=FILE -DPARTS=PART,... [-DREVISION=COMMIT] [-DSOURCE_URL=URL] "
      "-DEPOCH=SECONDS -DOUTPUT=DIR -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
endforeach()
set(ENV{SOURCE_DATE_EPOCH} ${EPOCH})
string(TIMESTAMP created "%Y-%m-%dT%H:%M:%SZ" UTC)

# A subject or resolved dependency naming FILE by its SHA-256, appended to VAR.
function(file_descriptor var file)
  file(SHA256 ${file} digest)
  cmake_path(GET file FILENAME name)
  list(APPEND ${var} "{\"name\":\"${name}\",\"digest\":{\"sha256\":\"${digest}\"}}")
  set(${var} "${${var}}" PARENT_SCOPE)
endfunction()

# The source: the commit, by the publisher's URL where there is one.
set(resolved)
if(REVISION)
  if(SOURCE_URL)
    list(APPEND resolved "{\"uri\":\"git+${SOURCE_URL}@${REVISION}\",\"digest\":{\"gitCommit\":\"${REVISION}\"}}")
  else()
    list(APPEND resolved "{\"name\":\"greet\",\"digest\":{\"gitCommit\":\"${REVISION}\"}}")
  endif()
endif()

# TEXT as a purl writes a name, version or qualifier value, in VAR: each
# character but A-Z a-z 0-9 . - _ ~ percent-encoded, in capitals (g++-14 is
# g%2B%2B-14), but for a version's ':' (an epoch), which purls keep as it is.
function(purl_encode var text)
  set(encoded "")
  string(LENGTH "${text}" length)
  set(i 0)
  while(i LESS length)
    string(SUBSTRING "${text}" ${i} 1 character)
    if(character MATCHES "^[A-Za-z0-9._~:-]$")
      string(APPEND encoded "${character}")
    else()
      string(HEX "${character}" hex)
      string(TOUPPER "${hex}" hex)
      string(REGEX REPLACE "(..)" "%\\1" hex "${hex}")
      string(APPEND encoded "${hex}")
    endif()
    math(EXPR i "${i} + 1")
  endwhile()
  set(${var} "${encoded}" PARENT_SCOPE)
endfunction()

# The purl of the Debian package PACKAGE (dpkg's name, NAME:ARCH where it
# names the architecture) at VERSION of Debian RELEASE, in VAR. Its
# qualifiers, sorted by key: arch, where known (the package's, or the one
# given after RELEASE), and distro.
function(deb_purl var package version release)
  string(REGEX REPLACE ":.*" "" name "${package}")
  purl_encode(name "${name}")
  purl_encode(version "${version}")
  set(qualifiers "distro=debian-${release}")
  if(package MATCHES ":([a-z0-9]+)$")
    set(qualifiers "arch=${CMAKE_MATCH_1}&${qualifiers}")
  elseif(ARGC GREATER 4)
    set(qualifiers "arch=${ARGV4}&${qualifiers}")
  endif()
  set(${var} "pkg:deb/debian/${name}@${version}?${qualifiers}" PARENT_SCOPE)
endfunction()

# Each build-info line as a resolved dependency, a pkg:deb URL; appended to
# VAR, once: two parts built with the same package name it once.
function(package_descriptors var)
  foreach(line IN LISTS ARGN)
    string(REPLACE " " ";" fields "${line}")
    list(GET fields 1 release)
    list(GET fields 2 package)
    list(GET fields 3 package_version)
    # dpkg names the architecture of a package installed for several; the
    # others are the build machine's, which the line does not say.
    deb_purl(purl "${package}" "${package_version}" "${release}")
    set(descriptor "{\"uri\":\"${purl}\",\"name\":\"${package}\"}")
    if(NOT descriptor IN_LIST ${var})
      list(APPEND ${var} "${descriptor}")
    endif()
  endforeach()
  set(${var} "${${var}}" PARENT_SCOPE)
endfunction()

# The statement: SUBJECTS built with RESOLVED, PARAMETERS its external
# parameters, DEBIAN the release that built it; written to FILE.
function(write_provenance file subjects parameters debian)
  list(JOIN subjects "," subjects)
  list(JOIN resolved "," resolved_json)
  file(WRITE ${file} "{\"_type\":\"https://in-toto.io/Statement/v1\",\
\"subject\":[${subjects}],\"predicateType\":\"https://slsa.dev/provenance/v1\",\
\"predicate\":{\"buildDefinition\":{\"buildType\":\"urn:greet:release:v1\",\
\"externalParameters\":{${parameters}},\
\"internalParameters\":{\"debianRelease\":\"${debian}\"},\
\"resolvedDependencies\":[${resolved_json}]},\
\"runDetails\":{\"builder\":{\"id\":\"urn:greet:release\",\"version\":{\"debian\":\"${debian}\"}},\
\"metadata\":{\"finishedOn\":\"${created}\"}}}}\n")
endfunction()

if(FILES)
  string(REPLACE "," ";" FILES "${FILES}")
  string(REPLACE "," ";" PARTS "${PARTS}")
  set(subjects)
  foreach(file IN LISTS FILES)
    file_descriptor(subjects ${file})
  endforeach()
  set(lines)
  foreach(part IN LISTS PARTS)
    file(STRINGS ${BUILDINFO} found REGEX "^${part} ")
    if(NOT found)
      message(FATAL_ERROR "the build-info file names no package for ${part}: ${BUILDINFO}")
    endif()
    list(APPEND lines ${found})
  endforeach()
  list(GET lines 0 first)
  string(REPLACE " " ";" first "${first}")
  list(GET first 1 debian)
  package_descriptors(resolved ${lines})
  file(MAKE_DIRECTORY ${OUTPUT})
  write_provenance(${OUTPUT}/greet-${VERSION}.provenance.json "${subjects}" "\"version\":\"${VERSION}\"" ${debian})
  return()
endif()

load_cache(${BUILD} READ_WITH_PREFIX build_ GREET_ARCH CMAKE_PROJECT_VERSION)
if(NOT build_GREET_ARCH)
  message(FATAL_ERROR "${BUILD} is no configured build folder of greet")
endif()
set(arch ${build_GREET_ARCH})
set(version ${build_CMAKE_PROJECT_VERSION})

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
# Built-Using and Static-Built-Using, which the build wrote where it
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
  execute_process(COMMAND ${CMAKE_COMMAND} -DMAP=${BUILD}/greet.map -DCOPYRIGHT=${work}/copyright
    -DBUILT_USING=${work}/built-using -DSTATIC_BUILT_USING=${work}/static-built-using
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
# greet's licence is the build's statement of what the link put into it
# (cmake/linked_libraries.cmake), as the RPM's License tag says it: MIT AND
# BSD-2-Clause where the link takes musl's Arm memcpy.
if(NOT EXISTS ${BUILD}/license)
  message(FATAL_ERROR "${BUILD} has no license file: build it first (cmake --build ${BUILD})")
endif()
file(STRINGS ${BUILD}/license greet_licence LIMIT_COUNT 1)
# greet's supplier is its publisher (packaging/publisher), who is the
# packages' maintainer too.
include(${source}/cmake/publisher.cmake)
include(${source}/cmake/json.cmake)
greet_publisher(${source}/packaging/publisher)
json_string(supplier "Organization: ${GREET_PUBLISHER_NAME} (${GREET_PUBLISHER_MAIL})")
set(download NOASSERTION)
if(SOURCE_URL AND REVISION)
  set(download "git+${SOURCE_URL}@${REVISION}")
endif()
purl_encode(greet_version "${version}")
set(packages "{\"SPDXID\":\"SPDXRef-Package-greet\",\"name\":\"greet\",\"versionInfo\":\"${version}\",\
\"supplier\":${supplier},\"downloadLocation\":\"${download}\",\"filesAnalyzed\":false,\
\"checksums\":[{\"algorithm\":\"SHA256\",\"checksumValue\":\"${executable}\"}],\
\"licenseConcluded\":\"${greet_licence}\",\"licenseDeclared\":\"${greet_licence}\",\"copyrightText\":\"NOASSERTION\",\
\"primaryPackagePurpose\":\"APPLICATION\",\"externalRefs\":[{\"referenceCategory\":\"PACKAGE-MANAGER\",\
\"referenceType\":\"purl\",\"referenceLocator\":\"pkg:generic/greet@${greet_version}?arch=${arch}\"}]}")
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
  # The library's package is the one built for this architecture.
  deb_purl(purl "${deb}" "${package_version}" "${debian}" "${arch}")
  string(APPEND packages ",{\"SPDXID\":\"SPDXRef-Package-${name}\",\"name\":\"${name}\",\
\"versionInfo\":\"${package_version}\",\"supplier\":\"Organization: Debian\",\
\"downloadLocation\":\"NOASSERTION\",\"filesAnalyzed\":false,\"licenseConcluded\":\"${licence}\",\
\"licenseDeclared\":\"${licence}\",\"copyrightText\":\"NOASSERTION\",\"primaryPackagePurpose\":\"LIBRARY\",\
\"externalRefs\":[{\"referenceCategory\":\"PACKAGE-MANAGER\",\"referenceType\":\"purl\",\
\"referenceLocator\":\"${purl}\"}]}")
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

# The provenance: what was built (the manifest, the package files, each
# different greet), from what (the commit, the source archive) and with which
# of Debian's packages.
set(subjects)
if(MANIFEST)
  string(REPLACE "sha256:" "" manifest "${MANIFEST}")
  list(APPEND subjects "{\"name\":\"greet:${version} (${arch})\",\"digest\":{\"sha256\":\"${manifest}\"}}")
endif()
list(APPEND subjects "{\"name\":\"/greet in greet:${version} (${arch})\",\"digest\":{\"sha256\":\"${executable}\"}}")
set(greets ${executable})
string(REPLACE "," ";" PACKAGES "${PACKAGES}")
if(PACKAGES)
  execute_process(COMMAND mktemp -d OUTPUT_VARIABLE work OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
endif()
foreach(package IN LISTS PACKAGES)
  file_descriptor(subjects ${package})
  cmake_path(GET package FILENAME package_name)
  # CMake's tar (libarchive) reads the tarball, the RPM's cpio and the .deb's
  # ar and its data.tar alike; the .ddeb holds no greet.
  file(REMOVE_RECURSE ${work}/unpacked)
  file(MAKE_DIRECTORY ${work}/unpacked)
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${package} WORKING_DIRECTORY ${work}/unpacked
    RESULT_VARIABLE failed ERROR_VARIABLE err)
  file(GLOB data ${work}/unpacked/data.tar.*)
  if(NOT failed AND data)
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${data} WORKING_DIRECTORY ${work}/unpacked
      RESULT_VARIABLE failed ERROR_VARIABLE err)
  endif()
  if(failed)
    file(REMOVE_RECURSE ${work})
    message(FATAL_ERROR "${package_name} cannot be unpacked: ${err}")
  endif()
  file(GLOB_RECURSE inside LIST_DIRECTORIES false RELATIVE ${work}/unpacked ${work}/unpacked/greet)
  list(FILTER inside INCLUDE REGEX "(^|/)usr/bin/greet$")
  if(inside)
    list(GET inside 0 inside)
    file(SHA256 ${work}/unpacked/${inside} digest)
    string(REGEX REPLACE "^.*usr/bin/greet$" "usr/bin/greet" inside "${inside}")
    if(NOT digest IN_LIST greets)
      list(APPEND greets ${digest})
      list(APPEND subjects "{\"name\":\"/${inside} in ${package_name}\",\"digest\":{\"sha256\":\"${digest}\"}}")
    endif()
  elseif(NOT package_name MATCHES "\\.ddeb$")
    file(REMOVE_RECURSE ${work})
    message(FATAL_ERROR "${package_name} holds no usr/bin/greet")
  endif()
endforeach()
if(PACKAGES)
  file(REMOVE_RECURSE ${work})
endif()
if(SOURCE_ARCHIVE)
  file_descriptor(resolved ${SOURCE_ARCHIVE})
endif()
package_descriptors(resolved ${lines})
write_provenance(${OUTPUT}/${name}.provenance.json "${subjects}"
  "\"architecture\":\"${arch}\",\"version\":\"${version}\"" ${debian})
