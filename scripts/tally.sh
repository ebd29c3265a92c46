# shellcheck shell=bash
# Sourced by scripts/test and scripts/release: each build run with its
# output in a log, a table of what each ran, and the counts of it all.

results=()
passed=0 failed=0 skipped=0

# result NAME TEXT: one line of the closing table.
result() { results+=("$(printf '%-16s %s' "$1" "$2")") && last_result=$2; }

# tally NAME LOG SECONDS STATUS [JUNIT]: adds what CTest's JUnit file JUNIT
# says of a run, or, without one, what the line of counts that closes LOG
# says. A run that failed without naming a failure counts as one.
tally() {
    local name=$1 log=$2 took=$3 status=$4 junit=${5:-} line head p f s total
    if [[ -n $junit ]]; then
        # The counts are attributes of the root element, before its first >.
        head=$(sed -n '/<testsuite/,/>/p' "$junit" 2>/dev/null | tr -d '\n')
        total=$(junit_count tests) f=$(junit_count failures)
        s=$(($(junit_count skipped) + $(junit_count disabled)))
        skips "$name" "$junit"
    else
        line=$(grep -E '^tests: [0-9]+ passed, [0-9]+ failed, [0-9]+ skipped$' "$log" | tail -n 1)
        if [[ $line =~ ([0-9]+)\ passed,\ ([0-9]+)\ failed,\ ([0-9]+)\ skipped ]]; then
            total=$((BASH_REMATCH[1] + BASH_REMATCH[2] + BASH_REMATCH[3]))
            f=${BASH_REMATCH[2]} s=${BASH_REMATCH[3]}
        fi
    fi
    if ((${total:-0} == 0)); then
        failed=$((failed + 1))
        result "$name" "FAILED: no test ran ($took s)"
        return
    fi
    p=$((total - f - s))
    ((status != 0 && f == 0)) && f=1 && echo "$name: exited $status" >&2
    passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
    result "$name" "$p passed, $f failed, $s skipped ($took s)"
}

# skips NAME JUNIT: a line for each test that did not run, with the first
# line of what it printed, which says why (the packages it needs).
skips() {
    awk -v build="$1" '
        /<testcase / && / status="(notrun|disabled)"/ {
            match($0, /name="[^"]*"/)
            test = substr($0, RSTART + 6, RLENGTH - 7)
            next
        }
        test != "" && /<system-out>/ {
            sub(/.*<system-out>/, "")
            sub(/<\/system-out>.*/, "")
            print "skipped " build ": " test ($0 != "" ? " (" $0 ")" : "")
            test = ""
        }
        test != "" && /<\/testcase>/ {
            print "skipped " build ": " test
            test = ""
        }' "$2" 2>/dev/null
}

# junit_count ATTRIBUTE: a count from the root element in $head.
junit_count() {
    local m
    m=$(grep -oE "\b$1=\"[0-9]+\"" <<<"$head" | head -n 1)
    m=${m#*\"}
    m=${m%\"}
    echo "${m:-0}"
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
