# The smoke runs' own check (smoke.cmake) over small shell programs, one
# case a row: "pass", or what the failure must say, the program (what it prints and
# how it ends; no semicolons or brackets, which a CMake list would take
# apart) and the figures looked for. A check that passed everything would
# let a broken benchmark through unseen.
#
#   cmake -DSMOKE=<path of smoke.cmake> -P smoke_test.cmake

set(fig "ratio = @x (median")
set(cases
    "pass|printf 'ratio = 1.25x (median of 2)\\n'|${fig}"
    "ended with \"3\"|printf 'ratio = 1.25x (median of 2)\\n' && exit 3|${fig}"
    "no figure|printf 'no figure here\\n'|${fig}"
    "reads \"nan\"|printf 'ratio = nanx (median of 2)\\n'|${fig}"
    "reads \"-nan\"|printf 'ratio = -nanx (median of 2)\\n'|${fig}"
    "reads \"0.00\"|printf 'ratio = 0.00x (median of 0)\\n'|${fig}"
    "reads \"-1.50\"|printf 'ratio = -1.50x (median of 2)\\n'|${fig}"
    # Every line with the figure counts, not only the first.
    "reads \"inf\"|printf 'ratio = 1.25x (median of 2)\\nratio = infx (median of 2)\\n'|${fig}"
    # Not finite elsewhere, in a counter or behind a colour.
    "not finite: =nan|printf 'ratio = 1.25x (median of 2)\\nside=nan\\n'|${fig}"
    "not finite:  inf|printf 'ratio = 1.25x (median of 2)\\n\\033\\13336m   inf\\033\\133m\\n'|${fig}"
    "pass|printf 'ratio = 1.25x (median of 2)\\nfor information only\\n'|${fig}"
    "stopped with an error|printf 'ratio = 1.25x (median of 2)\\nERROR OCCURRED: the guard did not turn on\\n'|${fig}"
    # Counters with unit prefixes and suffixes, and "..." within one line.
    "pass|printf 'BM_Pair  12 ns  2 gen/creation=7.18m per_pair=17.4ns\\n'|BM_Pair ... gen/creation=@|per_pair=@s"
    "pass|printf 'count=1e-05\\n'|count=@"
    "no figure|printf 'BM_Pair  12 ns\\nratio=1.5\\n'|BM_Pair ... ratio=@"
    # The text around the number is text, not a pattern.
    "pass|printf 'a + b (c) = 2.5x\\n'|a + b (c) = @x"
    "no figure|printf 'aa b c = 2.5x\\n'|a + b (c) = @x"
    # Every figure must be there.
    "no figure \"other|printf 'ratio = 1.25x (median of 2)\\n'|${fig}|other = @"
    # A renderer log line of level error or fatal fails the run, another
    # level or the word elsewhere does not.
    "logged an error|printf 'ratio = 1.25x (median of 2)\\n\\133error\\135 \\133easel::gpu::cache\\135 Failed to open database\\n'|${fig}"
    "logged an error|printf '\\133fatal\\135 \\133easel\\135 device lost\\nratio = 1.25x (median of 2)\\n'|${fig}"
    "pass|printf 'ratio = 1.25x (median of 2)\\n\\133warning\\135 \\133easel\\135 slow\\nno \\133error\\135 \\133here\\135\\n'|${fig}"
    # A line (after LINES) must be within a line of the output, "..." within
    # it, and a number at its end must not be part of a longer one.
    "pass|printf 'ratio = 1.25x (median of 2), allocations: 0 (goal 0: met) seen\\n'|${fig}|LINES|allocations: 0 (goal 0: met)"
    "no line \"allocations|printf 'ratio = 1.25x (median of 2)\\nallocations: 10 (goal 0: missed)\\n'|${fig}|LINES|allocations: 0 (goal 0: met)"
    "pass|printf 'ratio = 1.25x (median of 2)\\nbuilds 64\\n'|${fig}|LINES|builds 64"
    "no line|printf 'ratio = 1.25x (median of 2)\\nbuilds 640\\n'|${fig}|LINES|builds 64"
    "no line|printf 'ratio = 1.25x (median of 2)\\nbuilds 64.5\\n'|${fig}|LINES|builds 64"
    "no line|printf 'ratio = 1.25x (median of 2)\\nwindow 10.00 ms\\n'|${fig}|LINES|0.00 ms"
    "pass|printf 'ratio = 1.25x (median of 2)\\n raw 3.1 us (others 0.00 us)\\n'|${fig}|LINES|raw ... us (others 0.00 us)"
    "no line|printf 'ratio = 1.25x (median of 2)\\nraw 3.1\\nus (others 0.00 us)\\n'|${fig}|LINES|raw ... us (others 0.00 us)"
    "no line \"second|printf 'ratio = 1.25x (median of 2)\\nfirst\\n'|${fig}|LINES|first|second"
    # A program that hangs is ended, and fails.
    "due to timeout|sleep 30|${fig}")

set(failures)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(POP_FRONT fields expected script)
  set(seconds 20)
  if(script MATCHES "^sleep")
    set(seconds 1)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -P ${SMOKE} ${seconds} sh -c "${script}" FIGURES ${fields}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expected STREQUAL "pass")
    if(NOT status STREQUAL "0")
      list(APPEND failures "failed, should pass: ${script}\n${output}")
    endif()
  else()
    string(FIND "${output}" "${expected}" at)
    if(status STREQUAL "0" OR at EQUAL -1 OR NOT output MATCHES "smoke run of .* failed")
      list(APPEND failures "should fail saying '${expected}': ${script}\n${output}")
    endif()
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "the smoke check judged wrongly:\n  ${text}")
endif()
