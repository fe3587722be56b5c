#!/bin/bash
# completion_test.sh COMPLETION MRVDEMO TOOLS_DIR: the bash completion of the
# mrv programs, run in bash with bash-completion loaded, completes options
# from each program's --help and, after -v, the variable names of the file
# on the line.
set -u
completion=$1 mrvdemo=$2 tools=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/mrv_completion_XXXXXX")
trap 'rm -rf "$work"' EXIT
[ -f /usr/share/bash-completion/bash_completion ] || { echo "SKIP: no bash-completion"; exit 77; }
(cd "$work" && "$mrvdemo" >/dev/null) || { echo "completion_test: mrvdemo failed"; exit 1; }
file=$(cd "$work" && ls ./*.mrv | head -n 1)
[ -n "$file" ] || { echo "completion_test: mrvdemo wrote no mrv file"; exit 1; }
export PATH=$tools:$PATH

# complete WORDS...: the completions of the last word of the line.
complete_line() {
    (
        cd "$work" || exit 1
        # shellcheck disable=SC1091
        source /usr/share/bash-completion/bash_completion
        # shellcheck disable=SC1090
        source "$completion"
        COMP_WORDS=("$@")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE="$*"
        COMP_POINT=${#COMP_LINE}
        _mrv_programs "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf '%s\n' "${COMPREPLY[@]}"
    )
}

fail=0
expect() {  # expect WANTED WORDS...
    local wanted=$1
    shift
    local got
    got=$(complete_line "$@")
    if ! grep -qx -- "$wanted" <<<"$got"; then
        echo "completion_test: '$*' did not offer '$wanted'; it offered:"
        echo "$got" | sed 's/^/  /'
        fail=1
    fi
}
expect --csv mrvdump --c
expect --help mrvinfo --he
expect --names mrvinfo --na
expect --tolerance mrvcompare --tol
# The variable names of the file, read with mrvinfo --names.
names=$(mrvinfo --names "$work/$file")
[ -n "$names" ] || { echo "completion_test: mrvinfo --names printed nothing"; exit 1; }
first=$(head -n 1 <<<"$names")
expect "$first" mrvdump "$file" -v ""
expect "$first" mrvview "$file" -v ""
[ $fail = 0 ] && echo "completion_test: options and variable names completed"
exit $fail
