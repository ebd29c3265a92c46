# shellcheck shell=bash
# Sourced by scripts/test and scripts/release: each build run with its
# output in a log, a table of what each ran, and the counts of it all.

results=()
passed=0 failed=0 skipped=0

# result NAME TEXT: one line of the closing table.
result() { results+=("$(printf '%-16s %s' "$1" "$2")") && last_result=$2; }

# tally NAME LOG SECONDS STATUS [JUNIT]: adds what CTest's JUnit file JUNIT
# says of a run (scripts/junit.py reads it, and names each test that did
# not run), or, without one, what the line of counts that closes LOG says.
# A run that failed without naming a failure counts as one.
tally() {
    local name=$1 log=$2 took=$3 status=$4 junit=${5:-} line p=0 f=0 s=0 total
    if [[ -n $junit ]]; then
        { read -r p f s && cat; } < <(/usr/bin/python3 scripts/junit.py "$name" "$junit" 2>/dev/null)
        total=$((p + f + s))
    else
        line=$(grep -E '^tests: [0-9]+ passed, [0-9]+ failed, [0-9]+ skipped$' "$log" | tail -n 1)
        if [[ $line =~ ([0-9]+)\ passed,\ ([0-9]+)\ failed,\ ([0-9]+)\ skipped ]]; then
            p=${BASH_REMATCH[1]} f=${BASH_REMATCH[2]} s=${BASH_REMATCH[3]}
        fi
        total=$((p + f + s))
    fi
    if ((total == 0)); then
        failed=$((failed + 1))
        result "$name" "FAILED: no test ran ($took s)"
        return
    fi
    ((status != 0 && f == 0)) && f=1 && echo "$name: exited $status" >&2
    passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
    result "$name" "$p passed, $f failed, $s skipped ($took s)"
}

# workflow PRESET LOG PLACE: the preset's workflow (configure, build, test,
# and package where it has the step), its output in LOG. A line says that
# it starts and one, with its counts and time, that it ended, each with its
# PLACE in the run ("2 of 12"); a failure shows its log from the first
# error. Returns the workflow's status.
workflow() {
    local preset=$1 log=$2 place=$3 start=$SECONDS status junit=build/$1/junit.xml
    echo "[$place] $preset: configuring, building and testing (its log: $log)"
    rm -f "$junit"
    cmake --workflow --preset "$preset" >"$log" 2>&1
    status=$?
    tally "$preset" "$log" $((SECONDS - start)) "$status" "$junit"
    echo "[$place] $preset: $last_result"
    ((status == 0)) || failure_of "$log"
    return "$status"
}

# failure_of LOG: a failed build's log, from a little before its first
# error (a compiler's, CMake's or a test's), or else its end.
failure_of() {
    local first
    first=$(grep -n -m 1 -E '\*\*\*(Failed|Timeout|Exception)|CMake Error|error:|FAILED' "$1" | cut -d: -f1)
    echo "--- $1, from its first error:"
    if [[ -n $first ]]; then
        sed -n "$((first > 5 ? first - 5 : 1)),$((first + 150))p" "$1"
    else
        tail -n 60 "$1"
    fi
    echo "---"
}
