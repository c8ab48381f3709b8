#!/usr/bin/env bash
# Instructions of one warm call of the forward run (mwstrm4m_) and of the Jacobian (mwstrm4k_)
# under callgrind, for the benchmark's columns: the instructions of the routine over a run of
# the benchmark, less those of a one-call run (the first call, which also fills the caches and
# grows the tape), divided by the other calls (as callgrind counted them). Callgrind counts the
# same on a loaded machine, where times do not.
#   bench/adjoint/instructions.sh [build folder] [benchmark regex]   (build/release, all)
set -eu
build=${1:-build/release}
only=${2:-.}
bench=$build/bench/adjoint/bench_jacobian
out=$(mktemp)
trap 'rm -f "$out"' EXIT
collected() {  # routine, benchmark, min_time -> "instructions calls"
    # Collected inside the benchmark's function (its set-up is the same in both runs), so
    # that the calls of the routine are counted too.
    valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect="*${2%%/*}(*" \
        "$bench" --benchmark_filter="^$2\$" --benchmark_min_time="$3" >/dev/null 2>&1
    local total calls
    total=$(callgrind_annotate "$out" | grep -m1 "PROGRAM TOTALS" | awk '{gsub(",", "", $1); print $1}')
    calls=$(callgrind_annotate --threshold=100 --tree=calling "$out" | grep -m1 -E "> +\?\?\?:$1 \(" |
        grep -oE '\(([0-9,]+)x\)' | tr -d '(),x')
    echo "$total" "$calls"
}
printf '%-22s %14s %8s\n' benchmark 'per warm call' calls
for case in 'BM_forward/0 mwstrm4m_' 'BM_forward/2 mwstrm4m_' 'BM_adjoint/0 mwstrm4k_' \
    'BM_adjoint/2 mwstrm4k_' 'BM_adjoint_present/0 mwstrm4k_' 'BM_adjoint_present/2 mwstrm4k_'; do
    read -r name routine <<<"$case"
    [[ $name =~ $only ]] || continue
    read -r one _ < <(collected "$routine" "$name" 0.000001)
    read -r many calls < <(collected "$routine" "$name" 1)
    printf '%-22s %14d %8d\n' "$name" "$(((many - one) / (calls - 1)))" "$calls"
done
