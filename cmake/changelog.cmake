# greet_changelog(FILE): reads FILE, the changelog in Debian's
# format, newest entry first, and sets in the caller's scope what the newest
# entry says:
#   GREET_CHANGELOG_VERSION  its version
#   GREET_DATE               its date as the entry writes it, YYYY-MM-DD
#   GREET_CHANGELOG_EPOCH    its time in seconds since 1970, for the packages
#                            of a tree that is no git checkout
# A sign-off line whose date does not parse, or whose day of the week is not
# that date's, stops the configure: the dates travel into the manual page and
# every package.

set(greet_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(greet_weekdays Thu Fri Sat Sun Mon Tue Wed)  # 1 January 1970 was a Thursday

# The days from 1 January 1970 to the date, proleptic Gregorian.
function(greet_days_since_epoch year month day out)
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
    math(EXPR month "${month} + 9")
  else()
    math(EXPR month "${month} - 3")
  endif()
  math(EXPR era "${year} / 400")
  math(EXPR year_of_era "${year} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${month} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era
    "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
  set(${out} ${days} PARENT_SCOPE)
endfunction()

# Decimal, whatever leading zeros the changelog writes.
function(greet_decimal text out)
  string(REGEX REPLACE "^0+([0-9])" "\\1" text "${text}")
  set(${out} ${text} PARENT_SCOPE)
endfunction()

function(greet_changelog file)
  file(READ ${file} text)
  # One list element per line; a semicolon of the text must not split one.
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(version)
  set(newest)
  foreach(line IN LISTS lines)
    if(line MATCHES "^greet \\(([^)]+)\\) ")
      set(version ${CMAKE_MATCH_1})
    elseif(line MATCHES "^ -- (.+ <[^>]+>)  (.*)$")
      set(signed "${CMAKE_MATCH_2}")
      if(NOT version)
        message(FATAL_ERROR "${file}: a sign-off line before any entry: ${line}")
      endif()
      if(NOT signed MATCHES "^([A-Z][a-z][a-z]), ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([+-][0-9][0-9][0-9][0-9])$")
        message(FATAL_ERROR "${file}: greet ${version}'s date is not as Debian writes one "
          "(\"Sun, 20 Dec 2026 12:00:00 +0000\"): ${signed}")
      endif()
      set(weekday ${CMAKE_MATCH_1})
      set(month_name ${CMAKE_MATCH_3})
      set(year ${CMAKE_MATCH_4})
      set(offset ${CMAKE_MATCH_8})
      foreach(field IN ITEMS 2:day 5:hour 6:minute 7:second)
        string(REPLACE ":" ";" field ${field})
        list(GET field 0 index)
        list(GET field 1 name)
        greet_decimal(${CMAKE_MATCH_${index}} ${name})
      endforeach()
      string(SUBSTRING ${offset} 0 1 sign)
      string(SUBSTRING ${offset} 1 2 offset_hours)
      string(SUBSTRING ${offset} 3 2 offset_minutes)
      greet_decimal(${offset_hours} offset_hours)
      greet_decimal(${offset_minutes} offset_minutes)
      list(FIND greet_months ${month_name} month)
      if(month EQUAL -1)
        message(FATAL_ERROR "${file}: greet ${version}'s month is no month: ${signed}")
      endif()
      math(EXPR month "${month} + 1")
      greet_days_since_epoch(${year} ${month} ${day} days)
      math(EXPR index "${days} % 7")
      list(GET greet_weekdays ${index} true_weekday)
      if(NOT weekday STREQUAL true_weekday)
        message(FATAL_ERROR "${file}: greet ${version} is dated ${signed}, "
          "but ${day} ${month_name} ${year} is a ${true_weekday}")
      endif()
      if(NOT newest)
        set(newest ON)
        set(GREET_CHANGELOG_VERSION ${version} PARENT_SCOPE)
        # The entry's local time, less its offset from UTC.
        math(EXPR epoch "${days} * 86400 + ${hour} * 3600 + ${minute} * 60 + ${second} ${sign} -(${offset_hours} * 3600 + ${offset_minutes} * 60)")
        set(GREET_CHANGELOG_EPOCH ${epoch} PARENT_SCOPE)
        if(month LESS 10)
          string(PREPEND month 0)
        endif()
        if(day LESS 10)
          string(PREPEND day 0)
        endif()
        set(GREET_DATE ${year}-${month}-${day} PARENT_SCOPE)
      endif()
      set(version)
    endif()
  endforeach()
  if(NOT newest)
    message(FATAL_ERROR "${file}: no signed entry")
  endif()
endfunction()

# greet_release_time(SOURCE_DIR EPOCH COMMIT): the release's time, for every
# time in its packages and image, in seconds since 1970: SOURCE_DATE_EPOCH when
# the caller sets it; else the time of the commit SOURCE_DIR is checked out at,
# when SOURCE_DIR is the top of its own git checkout (an exported tree unpacked
# inside some other checkout must not take that checkout's); else the date of
# the changelog's newest entry. COMMIT is that commit, or empty.
function(greet_release_time source epoch_var commit_var)
  set(epoch)
  set(commit)
  execute_process(COMMAND git -C "${source}" rev-parse --show-toplevel
    OUTPUT_VARIABLE top RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT failed)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${source}" real_source)
    if(top STREQUAL real_source)
      execute_process(COMMAND git -C "${source}" log -1 --format=%H:%ct OUTPUT_VARIABLE out
        OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
      string(REPLACE ":" ";" out "${out}")
      list(POP_FRONT out commit epoch)
    endif()
  endif()
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  elseif(NOT epoch)
    greet_changelog("${source}/changelog")
    set(epoch ${GREET_CHANGELOG_EPOCH})
  endif()
  set(${epoch_var} ${epoch} PARENT_SCOPE)
  set(${commit_var} ${commit} PARENT_SCOPE)
endfunction()
