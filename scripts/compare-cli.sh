#!/usr/bin/env bash
# Runs two builds of dkfstat-cli on the same command lines against dkf-sim and compares what they
# print, their exit codes, the traffic logs (timestamps left out) and the PDF reports' text.
# For a change that must not change what the program does; not part of the test suite.
# Usage: scripts/compare-cli.sh OLD_CLI NEW_CLI [DKF_SIM]
set -uo pipefail

old=$(realpath "$1")
new=$(realpath "$2")
sim=$(realpath "${3:-build/sim/dkf-sim}")
work=$(mktemp -d)
trap 'kill "${sim_pid:-}" 2>/dev/null; rm -rf "$work"' EXIT

# A simulated line with a fixed meter clock, so that both runs read the same records.
start_sim() {
    rm -f "$work/line" "$work/sim.out"
    "$sim" --now "2024-03-15 10:20" --link "$work/line" "$@" >"$work/sim.out" 2>>"$work/sim.log" &
    sim_pid=$!
    # It prints the line's path once it serves.
    for _ in $(seq 100); do [[ -s "$work/sim.out" ]] && return; sleep 0.05; done
    echo "dkf-sim did not start" >&2
    exit 2
}
stop_sim() {
    kill "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
    sim_pid=
}

# run NAME SIM_OPTIONS -- CLI_ARGS: each binary on a fresh simulator, in its own directory.
run() {
    local name=$1
    shift
    local sim_args=()
    while [[ $1 != -- ]]; do sim_args+=("$1"); shift; done
    shift
    for side in old new; do
        local dir="$work/$side"
        mkdir -p "$dir"
        local cli=$old
        [[ $side == new ]] && cli=$new
        [[ ${#sim_args[@]} -gt 0 && ${sim_args[0]} == none ]] || start_sim "${sim_args[@]}"
        (cd "$dir" && "$cli" "${@//@LINE@/$work/line}" >"$name.out" 2>"$name.err"
         echo $? >"$name.rc")
        [[ -n ${sim_pid:-} ]] && stop_sim
    done
}

cat >"$work/sites.toml" <<EOF
retries = 0
[[site]]
name = "direct"
port = "$work/line"
addresses = [1]
month = "2024-02"
fast = true
EOF
cp "$work/sites.toml" "$work/sites-modem.toml"
sed -i 's/^name = "direct"/name = "dialed"\nlink = "+79001234567"/' "$work/sites-modem.toml"

run identify -- identify --port @LINE@ --db h.sqlite --trace identify.trace
run current -- current --port @LINE@ --db h.sqlite --trace current.trace
run month -- month --port @LINE@ --date 2024-02-01 --db h.sqlite --trace month.trace
run month-reverse-fast -- month --port @LINE@ --date 2024-02-01 --reverse --fast --format json \
    --db h.sqlite --trace month-fast.trace
run day --empty "03-14 05" -- day --port @LINE@ --date 2024-03-14 --hour 3 --format csv \
    --db h.sqlite --trace day.trace
run report-pdf -- report --port @LINE@ --date 2024-03-14 --kind day --pdf report.pdf --fast \
    --db h.sqlite
run report-history none -- report --from-history --serial 12345 --date 2024-02-01 --db h.sqlite
run history-meters none -- history --db h.sqlite
run history none -- history --serial 12345 --db h.sqlite
run history-gaps none -- history gaps --serial 12345 --db h.sqlite
run fleet -- fleet "$work/sites.toml" --db f.sqlite
run fleet-dialed --modem --dial-delay 500 -- fleet "$work/sites-modem.toml" --db f.sqlite
run dial --modem --dial-delay 500 -- identify --port @LINE@ --link +79001234567 --db h.sqlite \
    --trace dial.trace
run dial-busy --modem --dial-delay 500 --busy +79001234567 -- identify --port @LINE@ \
    --link +79001234567 --db h.sqlite --trace busy.trace
run silent --silent 1 -- identify --port @LINE@ --db h.sqlite --trace silent.trace
run no-such-port none -- identify --port "$work/nothing" --db h.sqlite
run not-serial none -- identify --port /dev/null --db h.sqlite
run bad-link none -- identify --port @LINE@ --link "нет модема"

# The traffic logs without their timestamps, the PDF as text.
for side in old new; do
    for t in "$work/$side"/*.trace; do sed -E 's/^[^<>]*([<>] )/\1/' "$t" >"$t.lines"; rm "$t"; done
    [[ -f "$work/$side/report.pdf" ]] &&
        pdftotext -layout "$work/$side/report.pdf" "$work/$side/report.txt" && rm "$work/$side/report.pdf"
    rm -f "$work/$side"/*.sqlite*
done

status=0
for f in "$work/old"/*; do
    name=$(basename "$f")
    if cmp -s "$f" "$work/new/$name"; then
        echo "same      $name ($(wc -c <"$f") bytes)"
    else
        echo "DIFFERENT $name"
        diff "$f" "$work/new/$name" | head -20
        status=1
    fi
done
exit $status
