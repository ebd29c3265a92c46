# shellcheck shell=bash
# Sourced by scripts/test and scripts/release: a table of what each build
# ran, and the counts of it all.

results=()
passed=0 failed=0 skipped=0

# result NAME TEXT: one line of the closing table.
result() { results+=("$(printf '%-16s %s' "$1" "$2")"); }

# tally NAME LOG SECONDS STATUS: adds what a ctest run, or a run that
# closed with a line of counts, says in LOG. A run that failed without
# naming a failure counts as one.
tally() {
    local name=$1 log=$2 took=$3 status=$4 line p f s total
    line=$(grep -E '^tests: [0-9]+ passed, [0-9]+ failed, [0-9]+ skipped$' "$log" | tail -n 1)
    if [[ $line =~ ([0-9]+)\ passed,\ ([0-9]+)\ failed,\ ([0-9]+)\ skipped ]]; then
        p=${BASH_REMATCH[1]} f=${BASH_REMATCH[2]} s=${BASH_REMATCH[3]}
    else
        line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
        if ! [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]] || ((BASH_REMATCH[2] == 0)); then
            failed=$((failed + 1))
            result "$name" "FAILED: no test ran ($took s)"
            return
        fi
        f=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
        s=$(grep -cE '^[[:space:]]+[0-9]+ - .* \((Skipped|Disabled)\)$' "$log")
        p=$((total - f - s))
        grep -E '\((Skipped|Disabled)\)$' "$log" | sed "s/^[[:space:]]*[0-9]* - /skipped $name: /"
    fi
    ((status != 0 && f == 0)) && f=1 && echo "$name: exited $status" >&2
    passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
    result "$name" "$p passed, $f failed, $s skipped ($took s)"
}
