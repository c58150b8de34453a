# greet's copyright file and its packages' licence statement, from
# packaging/debian/copyright, the Debian source package's own, reviewed by
# hand. Its Files paragraphs name greet's files, then, as LIBRARY/PATH, the
# files of the libraries linked into greet, PATH as the library's own source
# names it. A package's copyright file is that file with the paragraphs of
# the files its link took no code from left out, and the licence paragraphs
# that no paragraph left names; nothing else differs.
#
# SOURCE is packaging/debian/copyright unless given. The libraries are
# either named, each keeping all of its paragraphs:
#   cmake -DSOURCE=packaging/debian/copyright -DLIBRARIES=musl;libgcc
#         -DCOPYRIGHT=copyright -DLICENSE=license -P linked_libraries.cmake
# or found out from the linker's map, each archive member and start file
# traced to its Debian package by dpkg, its source file to its licence by
# that package's copyright file under DOC (/usr/share/doc); the package's
# fields naming the source packages and versions are written too:
#   cmake -DSOURCE=... -DMAP=greet.map -DCOPYRIGHT=copyright -DLICENSE=license
#         -DSTATIC_BUILT_USING=static-built-using -DBUILT_USING=built-using
#         [-DDOC=DIR] -P linked_libraries.cmake
# LICENSE gets the licences as RPM's License tag states them (SPDX), those
# that put terms on greet itself: not the GCC Runtime Library Exception's
# nor musl's public domain start files'.
# A copyright file shipped is compared with the source's:
#   cmake -DSOURCE=packaging/debian/copyright -DSHIPPED=copyright -P linked_libraries.cmake
#
# Static-Built-Using names every source package, as Debian Policy 7.8 has it
# for static linking; Built-Using only those whose licence asks that their
# source be kept with the program's, the LGPL's glibc. With Debian 12's
# dpkg, Built-Using names them all (below).

cmake_minimum_required(VERSION 3.25)

# Debian's short names, as a copyright file writes them (lower case), and
# SPDX's; "-" for a licence that puts no terms on greet.
set(greet_licences
  "expat=MIT" "mit=MIT" "bsd-2-clause=BSD-2-Clause" "bsd-3-clause=BSD-3-Clause" "isc=ISC"
  "lgpl-2.1+=LGPL-2.1-or-later" "gpl-3+ with gcc-exception-3.1 exception=-" "public-domain=-")
set(greet_libraries musl libgcc glibc)

# Lists hold a paragraph each: the characters CMake's lists take for their
# own stand in for others while the text is read.
string(ASCII 28 open)
string(ASCII 29 close)
string(ASCII 30 semicolon)
function(greet_encode text out)
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REPLACE "[" "${open}" text "${text}")
  string(REPLACE "]" "${close}" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
function(greet_decode text out)
  string(REPLACE "${semicolon}" ";" text "${text}")
  string(REPLACE "${open}" "[" text "${text}")
  string(REPLACE "${close}" "]" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# greet_dep5(FILE PREFIX): FILE's paragraphs as PREFIX_COUNT and, for each
# index I from 0, PREFIX_I (its text), PREFIX_I_FILES (its Files patterns)
# and PREFIX_I_LICENSE (its License's short name, lower case).
function(greet_dep5 file prefix)
  file(READ ${file} text)
  greet_encode("${text}" text)
  string(REGEX REPLACE "\n([ \t]*\n)+" ";" paragraphs "${text}")
  set(index 0)
  foreach(paragraph IN LISTS paragraphs)
    string(STRIP "${paragraph}" paragraph)
    if(paragraph STREQUAL "")
      continue()
    endif()
    set(patterns)
    if(paragraph MATCHES "(^|\n)Files:([^\n]*(\n[ \t][^\n]*)*)")
      string(STRIP "${CMAKE_MATCH_2}" patterns)
      string(REGEX REPLACE "[ \t\n]+" ";" patterns "${patterns}")
    endif()
    set(licence)
    if(paragraph MATCHES "(^|\n)License:[ \t]*([^\n]*)")
      string(STRIP "${CMAKE_MATCH_2}" licence)
      string(TOLOWER "${licence}" licence)
    endif()
    set(${prefix}_${index} "${paragraph}" PARENT_SCOPE)
    set(${prefix}_${index}_FILES "${patterns}" PARENT_SCOPE)
    set(${prefix}_${index}_LICENSE "${licence}" PARENT_SCOPE)
    math(EXPR index "${index} + 1")
  endforeach()
  set(${prefix}_COUNT ${index} PARENT_SCOPE)
endfunction()

# A Files pattern as a regular expression: "*" matches any text, "/" too,
# "?" one character.
function(greet_glob_regex glob out)
  string(REGEX REPLACE "([][.+^$()|\\\\])" "\\\\\\1" glob "${glob}")
  string(REPLACE "*" ".*" glob "${glob}")
  string(REPLACE "?" "." glob "${glob}")
  set(${out} "^${glob}$" PARENT_SCOPE)
endfunction()

function(greet_spdx licence out)
  foreach(pair IN LISTS greet_licences)
    string(REGEX REPLACE "=.*" "" name "${pair}")
    if(name STREQUAL licence)
      string(REGEX REPLACE "^[^=]*=" "" spdx "${pair}")
      set(${out} "${spdx}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

if(NOT SOURCE)
  set(SOURCE ${CMAKE_CURRENT_LIST_DIR}/../packaging/debian/copyright)
endif()
greet_dep5(${SOURCE} source)
math(EXPR last "${source_COUNT} - 1")

# The source's own soundness: every Files paragraph's licence has its
# paragraph, every licence paragraph a Files paragraph that names it (lintian's
# unused-license-paragraph-in-dep5-copyright), every licence a known name.
set(named)
set(defined)
foreach(index RANGE 1 ${last})
  if(source_${index}_FILES)
    list(APPEND named "${source_${index}_LICENSE}")
    greet_spdx("${source_${index}_LICENSE}" spdx)
    if(spdx STREQUAL "")
      message(FATAL_ERROR "${SOURCE}: licence \"${source_${index}_LICENSE}\" has no SPDX name in "
        "cmake/linked_libraries.cmake's table: add it there")
    endif()
  elseif(source_${index}_LICENSE)
    list(APPEND defined "${source_${index}_LICENSE}")
  endif()
endforeach()
foreach(licence IN LISTS named)
  if(NOT licence IN_LIST defined)
    message(FATAL_ERROR "${SOURCE}: licence \"${licence}\" is named, but has no License paragraph")
  endif()
endforeach()
foreach(licence IN LISTS defined)
  if(NOT licence IN_LIST named)
    message(FATAL_ERROR "${SOURCE}: the License paragraph \"${licence}\" is named by no Files paragraph")
  endif()
endforeach()

# A shipped copyright file is the source's paragraphs, in order, some left
# out: the header, greet's own and every licence named kept.
if(DEFINED SHIPPED)
  greet_dep5(${SHIPPED} shipped)
  set(at 0)
  set(names)
  set(licences)
  math(EXPR shipped_last "${shipped_COUNT} - 1")
  foreach(index RANGE 0 ${shipped_last})
    while(at LESS source_COUNT AND NOT shipped_${index} STREQUAL source_${at})
      if(at LESS 2)
        message(FATAL_ERROR "${SHIPPED} lacks ${SOURCE}'s paragraph ${at}, "
          "the header or greet's own: it is no copy of it")
      endif()
      math(EXPR at "${at} + 1")
    endwhile()
    if(NOT at LESS source_COUNT)
      greet_decode("${shipped_${index}}" text)
      string(REGEX REPLACE "\n.*" "" text "${text}")
      message(FATAL_ERROR "${SHIPPED}'s paragraph \"${text}\" is not ${SOURCE}'s, or not in its place")
    endif()
    math(EXPR at "${at} + 1")
    if(shipped_${index}_FILES)
      list(APPEND names "${shipped_${index}_LICENSE}")
    elseif(index GREATER 0)
      list(APPEND licences "${shipped_${index}_LICENSE}")
    endif()
  endforeach()
  list(SORT names)
  list(REMOVE_DUPLICATES names)
  list(SORT licences)
  if(NOT names STREQUAL licences)
    message(FATAL_ERROR "${SHIPPED} has the licence paragraphs \"${licences}\" for the licences \"${names}\"")
  endif()
  message(STATUS "${SHIPPED} is ${SOURCE} less the paragraphs of what its link did not take")
  return()
endif()

# The paragraph of the source whose Files patterns name PATTERN, or -1.
function(greet_paragraph_naming pattern out)
  foreach(index RANGE 1 ${last})
    if(pattern IN_LIST source_${index}_FILES)
      set(${out} ${index} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} -1 PARENT_SCOPE)
endfunction()

set(kept)
if(DEFINED MAP)
  # Every input the link took is named in the map by its absolute path: start
  # files as /x/crt1.o, archive members as /x/libc.a(write.lo). GNU ld and
  # lld lay the map out differently but both name them so; greet's own
  # objects are named relative to the build folder.
  set(input "(^|[ \t])/[^ \t():]+(\\.o|\\.a\\([^ \t()]+\\))")
  file(STRINGS ${MAP} lines REGEX "${input}")
  set(inputs)
  foreach(line IN LISTS lines)
    string(REGEX MATCHALL "${input}" paths "${line}")
    foreach(path IN LISTS paths)
      string(STRIP "${path}" path)
      list(APPEND inputs "${path}")
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES inputs)
  if(NOT inputs)
    message(FATAL_ERROR "${MAP} names no library: was greet linked with -Wl,-Map?")
  endif()
  if(NOT DOC)
    set(DOC /usr/share/doc)
  endif()

  find_program(DPKG_QUERY dpkg-query)
  if(NOT DPKG_QUERY)
    message(FATAL_ERROR "dpkg-query was not found: without it the libraries linked into greet "
      "cannot be traced to their Debian packages, and their licences cannot be told")
  endif()
  set(built_using)
  set(static_built_using)
  set(library_file)
  foreach(path IN LISTS inputs)
    set(member)
    if(path MATCHES "^(.+\\.a)\\(([^()]+)\\)$")
      set(file ${CMAKE_MATCH_1})
      set(member ${CMAKE_MATCH_2})
    else()
      set(file ${path})
    endif()
    file(REAL_PATH ${file} file)
    # An archive's members share its package: dpkg is asked once a file,
    # since each question reads every package's file list (glibc's libc.a
    # gives a link hundreds of members).
    string(MAKE_C_IDENTIFIER "${file}" key)
    if(NOT DEFINED package_${key})
      execute_process(COMMAND ${DPKG_QUERY} --search ${file}
        OUTPUT_VARIABLE owner RESULT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT found EQUAL 0)
        message(FATAL_ERROR "${path} is linked into greet but belongs to no Debian package: "
          "its licence cannot be told")
      endif()
      string(REGEX REPLACE ": .*" "" package "${owner}")
      execute_process(COMMAND ${DPKG_QUERY} --show "--showformat=\${source:Package} \${source:Version}"
        ${package} OUTPUT_VARIABLE origin_${key} OUTPUT_STRIP_TRAILING_WHITESPACE)
      set(package_${key} ${package})
      set(seen OFF)
    else()
      set(seen ON)
    endif()
    set(package ${package_${key}})
    string(REPLACE " " ";" source "${origin_${key}}")
    list(GET source 0 name)
    list(GET source 1 version)
    list(APPEND static_built_using "${name} (= ${version})")
    # The package's copyright file, which Multi-Arch: same packages share.
    string(REGEX REPLACE ":.*" "" package "${package}")
    set(copyright ${DOC}/${package}/copyright)
    if(NOT EXISTS ${copyright})
      message(FATAL_ERROR "${path}, from ${package}, is linked into greet, and ${copyright} is missing: "
        "its licence cannot be told")
    endif()

    if(name STREQUAL "musl")
      # The source file of a member named NAME.lo is NAME.c, .s or .S in one
      # folder of musl's src/, or in its architecture's folder under it;
      # a start file's is under crt/. Its folder is not in libc.a: a pattern
      # that names one, or that names files by wildcard, may so take a member
      # of another folder whose name fits, and name one licence too many,
      # never one too few. The architecture is musl's name for the triplet's.
      get_filename_component(triplet ${file} DIRECTORY)
      get_filename_component(triplet ${triplet} NAME)
      string(REGEX REPLACE "-.*" "" arch ${triplet})
      string(REGEX REPLACE "^(mips|mips64|powerpc|powerpc64)(el|le)$" "\\1" arch ${arch})
      if(member)
        string(REGEX REPLACE "\\.l?o$" "" stem ${member})
        set(top src)
      else()
        get_filename_component(stem ${file} NAME_WE)
        set(top crt)
      endif()
      if(NOT "${library_file}" STREQUAL "${copyright}")
        greet_dep5(${copyright} library)
        set(library_file ${copyright})
      endif()
      math(EXPR library_last "${library_COUNT} - 1")
      set(folders @)
      foreach(index RANGE 1 ${library_last})
        foreach(pattern IN LISTS library_${index}_FILES)
          if(pattern MATCHES "^${top}/([^/*?]+)/")
            list(APPEND folders ${CMAKE_MATCH_1})
          endif()
        endforeach()
      endforeach()
      list(REMOVE_DUPLICATES folders)
      set(candidates)
      foreach(folder IN LISTS folders)
        if(top STREQUAL "crt")
          set(folder "")
        else()
          set(folder "${folder}/")
        endif()
        foreach(under IN ITEMS "" "${arch}/")
          foreach(suffix IN ITEMS c s S)
            list(APPEND candidates "${top}/${folder}${under}${stem}.${suffix}")
          endforeach()
        endforeach()
      endforeach()
      list(REMOVE_DUPLICATES candidates)
      set(matched)
      foreach(candidate IN LISTS candidates)
        # The last paragraph whose pattern matches is the file's.
        set(match)
        foreach(index RANGE 1 ${library_last})
          foreach(pattern IN LISTS library_${index}_FILES)
            greet_glob_regex("${pattern}" regex)
            if(candidate MATCHES "${regex}")
              set(match "${index}|${pattern}")
            endif()
          endforeach()
        endforeach()
        if(match)
          list(APPEND matched "${match}")
        endif()
      endforeach()
      list(REMOVE_DUPLICATES matched)
      if(NOT matched)
        list(GET candidates 0 candidate)
      string(REPLACE "@" "*" candidate "${candidate}")
        message(FATAL_ERROR "${path} is linked into greet, and ${copyright} gives no licence for "
          "its source (${candidate} or another of its names): it cannot be told")
      endif()
      foreach(match IN LISTS matched)
        string(REGEX REPLACE "\\|.*" "" index "${match}")
        string(REGEX REPLACE "^[^|]*\\|" "" pattern "${match}")
        set(licence "${library_${index}_LICENSE}")
        greet_paragraph_naming("musl/${pattern}" paragraph)
        if(paragraph EQUAL -1)
          message(FATAL_ERROR "${path} is linked into greet: ${copyright} gives its source, "
            "${pattern}, the licence \"${licence}\", and ${SOURCE} has no Files paragraph "
            "\"musl/${pattern}\": add one, with that paragraph's Copyright and License")
        endif()
        greet_spdx("${licence}" theirs)
        greet_spdx("${source_${paragraph}_LICENSE}" ours)
        if(theirs STREQUAL "" OR NOT theirs STREQUAL ours)
          message(FATAL_ERROR "${path} is linked into greet: ${copyright} gives ${pattern} the licence "
            "\"${licence}\", and ${SOURCE}'s musl/${pattern} \"${source_${paragraph}_LICENSE}\"")
        endif()
        list(APPEND kept ${paragraph})
      endforeach()
    elseif(NOT seen)
      # GCC's and glibc's copyright files are not machine-readable: the one
      # licence of their run-time libraries is looked for in them, once a
      # file, whose members all have it.
      if(name MATCHES "^gcc-[0-9]+")
        set(library libgcc)
        set(says "GCC Runtime Library Exception")
      elseif(name MATCHES "^(glibc|cross-toolchain-base)")
        set(library glibc)
        set(says "GNU Lesser General Public License")
        list(APPEND built_using "${name} (= ${version})")
      else()
        message(FATAL_ERROR "${path}, from source package ${name}, is linked into greet, "
          "and ${SOURCE} has no paragraph for it")
      endif()
      file(READ ${copyright} text)
      string(REGEX REPLACE "[ \t\n]+" " " text "${text}")
      string(FIND "${text}" "${says}" at)
      greet_paragraph_naming("${library}/*" paragraph)
      if(at EQUAL -1 OR paragraph EQUAL -1)
        message(FATAL_ERROR "${path} is linked into greet, and its licence is not the one "
          "${SOURCE}'s ${library}/* gives: ${copyright} does not say \"${says}\"")
      endif()
      list(APPEND kept ${paragraph})
    endif()
  endforeach()
  # Debian 12's dpkg (1.21) documents Static-Built-Using, but its lintian
  # does not know it: there every source package goes into Built-Using,
  # which all of Debian 12's tools know.
  execute_process(COMMAND ${DPKG_QUERY} --show --showformat=\${Version} dpkg
    OUTPUT_VARIABLE dpkg_version OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(dpkg_version VERSION_LESS 1.22)
    set(built_using ${static_built_using})
    set(static_built_using)
  endif()
  foreach(field IN ITEMS built_using static_built_using)
    list(REMOVE_DUPLICATES ${field})
    list(SORT ${field})
    list(JOIN ${field} ", " ${field})
  endforeach()
  file(WRITE ${BUILT_USING} "${built_using}\n")
  file(WRITE ${STATIC_BUILT_USING} "${static_built_using}\n")
else()
  # Every paragraph of the libraries named.
  foreach(index RANGE 1 ${last})
    foreach(library IN LISTS LIBRARIES)
      if(source_${index}_FILES MATCHES "^${library}/")
        list(APPEND kept ${index})
      endif()
    endforeach()
  endforeach()
endif()

# The header, greet's own paragraphs (those of no library), the libraries'
# kept, and the licence paragraphs they name.
set(text)
set(names)
set(statement)
foreach(index RANGE 0 ${last})
  set(take OFF)
  if(index EQUAL 0)
    set(take ON)
  elseif(source_${index}_FILES)
    list(GET source_${index}_FILES 0 pattern)
    string(REGEX REPLACE "/.*" "" library "${pattern}")
    if(NOT pattern MATCHES "/" OR NOT library IN_LIST greet_libraries OR index IN_LIST kept)
      set(take ON)
      list(APPEND names "${source_${index}_LICENSE}")
      greet_spdx("${source_${index}_LICENSE}" spdx)
      if(NOT spdx STREQUAL "-")
        list(APPEND statement ${spdx})
      endif()
    endif()
  elseif(source_${index}_LICENSE IN_LIST names)
    set(take ON)
  endif()
  if(take)
    greet_decode("${source_${index}}" paragraph)
    string(APPEND text "${text_separator}${paragraph}\n")
    set(text_separator "\n")
  endif()
endforeach()
file(WRITE ${COPYRIGHT} "${text}")
if(LICENSE)
  list(REMOVE_DUPLICATES statement)
  list(JOIN statement " AND " statement)
  file(WRITE ${LICENSE} "${statement}\n")
endif()
