# The number of parallel jobs every build and test run of the scripts uses,
# sourced by them: `jobs=$(ferrowick_jobs)`.
#
# FERROWICK_JOBS, when set, is the answer. Otherwise the core count, but no
# more jobs than whole GiB of memory available, and at least one: one
# sanitizer compile of the larger test files takes about 0.8 GB, so a job
# per core on a machine with many cores and little memory has the kernel
# kill the compiler. Without a MemAvailable line (no /proc) the core count
# alone. FERROWICK_MEMINFO names another file to read in place of
# /proc/meminfo, to check the rule by hand.
ferrowick_jobs() {
  if [ -n "${FERROWICK_JOBS:-}" ]; then
    echo "$FERROWICK_JOBS"
    return
  fi
  local cores available
  cores=$(nproc)
  available=$(awk '$1 == "MemAvailable:" { print int($2 / 1048576); exit }' \
    "${FERROWICK_MEMINFO:-/proc/meminfo}" 2>/dev/null || true)
  if [ -n "$available" ] && [ "$available" -lt "$cores" ]; then
    cores=$available
  fi
  if [ "$cores" -lt 1 ]; then
    cores=1
  fi
  echo "$cores"
}
