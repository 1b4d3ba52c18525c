# One smoke run of a benchmark, as ctest's label "bench" runs it:
#
#   cmake -P smoke.cmake <seconds> <program> [arguments...] FIGURES <figure>...
#         [LINES <line>...]
#
# It passes when the program ends within <seconds> with exit status 0 and
# prints each figure. A figure is the text of a line with "@" where its
# number stands and "..." for any text within the line (but semicolons and
# brackets, which CMake's lists take apart): it must be there at least
# once, and wherever it is the number must be finite and above zero ("nan",
# "inf" or a ratio of 0 means a side did not run or its time was lost).
# Beside the figures, the output must hold no "nan" or "inf" where a number
# stands, no benchmark that Google Benchmark reports as skipped with an
# error, and no renderer log line of level error or fatal (a renderer that
# could not open its caches runs, but not as a player's does). No figure is
# compared with a goal: a run this small measures nothing.
#
# A line (LINES) is what a program prints whatever the machine's
# speed, a count or a verdict that holds in any run (no allocation in the
# measured passes, no other thread's time inside a window): some line of
# the output must hold it ("..." for any text within the line), and a
# number at either end of it must be the whole number there ("passes: 0"
# is not found in "passes: 0.5").

# The arguments after the script's own path.
set(args)
set(in_args FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 1 ${last})
  if(in_args)
    list(APPEND args "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL CMAKE_SCRIPT_MODE_FILE)
    set(in_args TRUE)
  endif()
endforeach()

set(lines)
list(FIND args LINES lines_at)
if(NOT lines_at EQUAL -1)
  math(EXPR first_line "${lines_at} + 1")
  list(SUBLIST args ${first_line} -1 lines)
  list(SUBLIST args 0 ${lines_at} args)
  if(NOT lines)
    message(FATAL_ERROR "LINES without a line to look for")
  endif()
endif()
list(FIND args FIGURES figures_at)
if(figures_at LESS 2)
  message(FATAL_ERROR "usage: cmake -P smoke.cmake <seconds> <program> [arguments...] FIGURES <figure>...")
endif()
list(SUBLIST args 0 ${figures_at} command)
math(EXPR first_figure "${figures_at} + 1")
list(SUBLIST args ${first_figure} -1 figures)
list(POP_FRONT command seconds)
if(NOT figures)
  message(FATAL_ERROR "no figure to look for")
endif()

execute_process(COMMAND ${command}
                TIMEOUT ${seconds}
                RESULT_VARIABLE status
                OUTPUT_VARIABLE output
                ERROR_VARIABLE output)
# The whole output, for ctest to show with a failure; the checks read it
# without the colours some reporters print.
message("${output}")
string(ASCII 27 escape)
string(REGEX REPLACE "${escape}\\[[0-9;]*m" "" output "${output}")

set(faults)
if(NOT status STREQUAL "0")
  list(APPEND faults "the program ended with \"${status}\" (0 expected within ${seconds} s)")
endif()

# A number as the programs print one: printf's %f or %g, or Google
# Benchmark's counters with their unit prefixes (k, M, G, m, u, n).
set(number "^[0-9]*\\.?[0-9]+([eE][-+]?[0-9]+)?[kMGTmun]?$")
string(ASCII 1 any)
string(ASCII 2 value_here)
# The regular expression of a figure's or a line's text: the text as it
# stands, "..." any text within the line, "@" the number (the one group).
function(text_pattern text out)
  string(REPLACE "..." "${any}" pattern "${text}")
  string(REPLACE "@" "${value_here}" pattern "${pattern}")
  string(REGEX REPLACE "([][.*+?^$()|])" "\\\\\\1" pattern "${pattern}")
  string(REPLACE "${any}" "[^][\n;]*" pattern "${pattern}")
  string(REPLACE "${value_here}" "([-+0-9A-Za-z.]+)" pattern "${pattern}")
  set(${out} "${pattern}" PARENT_SCOPE)
endfunction()
foreach(figure IN LISTS figures)
  text_pattern("${figure}" pattern)
  string(REGEX MATCHALL "${pattern}" found "${output}")
  if(NOT found)
    list(APPEND faults "no figure \"${figure}\" in the output")
  endif()
  foreach(line IN LISTS found)
    string(REGEX MATCH "${pattern}" ignored "${line}")
    set(value "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "[eE].*$" "" mantissa "${value}")
    if(NOT value MATCHES "${number}" OR NOT mantissa MATCHES "[1-9]")
      list(APPEND faults "figure \"${figure}\" reads \"${value}\", not a finite number above zero")
    endif()
  endforeach()
endforeach()

# A line's text within a line of the output, not inside a longer number.
foreach(line IN LISTS lines)
  text_pattern("${line}" pattern)
  if(NOT "${output}" MATCHES "(^|[^0-9.])${pattern}([^0-9.]|$)")
    list(APPEND faults "no line \"${line}\" in the output")
  endif()
endforeach()

# Anywhere: a NaN or an infinity printed as a number, or a benchmark that
# stopped with an error (Google Benchmark still ends with status 0 then).
string(REGEX MATCHALL "[-+= (\n]-?(nan|inf)[ x%)\n,;]" non_finite " ${output}\n")
if(non_finite)
  list(APPEND faults "a number is not finite: ${non_finite}")
endif()
if(output MATCHES "ERROR OCCURRED")
  list(APPEND faults "a benchmark stopped with an error")
endif()
string(REGEX MATCH "(^|\n)\\[(error|fatal)\\] \\[[^\n]*" logged "${output}")
if(logged)
  string(STRIP "${logged}" logged)
  list(APPEND faults "the renderer logged an error: ${logged}")
endif()

if(faults)
  list(JOIN faults "\n  " text)
  list(JOIN command " " command_line)
  message(FATAL_ERROR "smoke run of ${command_line} failed:\n  ${text}")
endif()
