#!/usr/bin/env bash
# Builds the .deb from the build tree and checks what it ships: stripped
# programs, the Debian documents, the manual pages and the completion.
#   check_deb.sh CPACK CPACK-CONFIG VERSION EXPECT-MAN-PAGES(yes|no)
set -euo pipefail

cpack=$1 config=$2 version=$3 expect_man_pages=$4
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A folder of its own: a .deb made by hand in the build tree stays as it is.
if ! "$cpack" -G DEB --config "$config" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    echo "FAIL: cpack could not build the package" >&2
    exit 1
fi
deb=$(find "$work/out" -maxdepth 1 -name 'zirkulo_*.deb')
[ -n "$deb" ] || { echo "FAIL: cpack made no zirkulo_*.deb" >&2; exit 1; }
echo "package: $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zirkulo ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the project's is $version"
# The extended description: the lines after the summary.
[ "$(dpkg-deb -I "$deb" control | sed -n '/^Description:/,/^[A-Z]/p' | grep -c '^ ')" -gt 0 ] ||
    fail "the description has no extended text"

dpkg-deb -c "$deb" | awk '{ print $NF }' | sed 's|^\./|/|' >"$work/contents"
has() { grep -qxF "$1" "$work/contents" || fail "the package lacks $1"; }
for program in zirkulo zirkulo-reader zirkulo-sim; do
    has /usr/bin/$program
done
has /usr/share/doc/zirkulo/copyright
has /usr/share/doc/zirkulo/changelog.gz
has /usr/share/bash-completion/completions/zirkulo-reader
if [ "$expect_man_pages" = yes ]; then
    for program in zirkulo zirkulo-reader zirkulo-sim; do
        has /usr/share/man/man1/$program.1.gz
    done
fi

root=$work/root
dpkg-deb -x "$deb" "$root"

for program in zirkulo zirkulo-reader zirkulo-sim; do
    binary=$root/usr/bin/$program
    [ -f "$binary" ] || continue
    description=$(file -b "$binary")
    case $description in
        *ELF*", stripped"*) ;;
        *) fail "$program is not stripped: $description" ;;
    esac
    # Stripped, the program still runs and says the package's version.
    said=$(QT_QPA_PLATFORM=offscreen "$binary" --version 2>&1) || fail "$program --version failed: $said"
    case $said in
        *" $version") ;;
        *) fail "$program --version says '$said', the package is $version" ;;
    esac
done

copyright=$root/usr/share/doc/zirkulo/copyright
if [ -f "$copyright" ]; then
    [ "$(head -n 1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
        fail "copyright is not in the machine-readable format: $(head -n 1 "$copyright")"
    grep -q '^Files: \*$' "$copyright" || fail "copyright has no paragraph for Files: *"
    # Every licence a Files paragraph names has its text in a paragraph of its own.
    while read -r licence; do
        grep -qxF "License: $licence" <(awk '/^Files:/ { files = 1 } /^$/ { files = 0 } !files' "$copyright") ||
            fail "copyright names the licence '$licence' but does not give its text"
    done < <(awk '/^Files:/ { files = 1 } /^$/ { files = 0 } files && /^License:/ { print $2 }' "$copyright")
fi

changelog=$root/usr/share/doc/zirkulo/changelog.gz
if [ -f "$changelog" ]; then
    gzip -t "$changelog" || fail "changelog.gz is not a gzip file"
    # gzip -n: neither the file's name nor its time in the header, so that
    # the same sources give the same bytes.
    header=$(od -An -tx1 -N8 "$changelog" | tr -d ' \n')
    flags=${header:6:2} mtime=${header:8:8}
    (( (16#$flags & 8) == 0 )) || fail "changelog.gz keeps a file name in its header"
    [ "$mtime" = 00000000 ] || fail "changelog.gz keeps a time in its header ($mtime)"
    zcat "$changelog" >"$work/changelog"
    if command -v dpkg-parsechangelog >/dev/null; then
        parsed=$(dpkg-parsechangelog -l "$work/changelog" -S Version 2>&1) || fail "changelog does not parse: $parsed"
        [ "$parsed" = "$version" ] || fail "the changelog's newest entry is for '$parsed', the package is $version"
    else
        grep -q "^zirkulo ($version) " "$work/changelog" || fail "the changelog has no entry for $version first"
    fi
fi

if [ "$expect_man_pages" = yes ]; then
    for program in zirkulo zirkulo-reader zirkulo-sim; do
        page=$root/usr/share/man/man1/$program.1.gz
        [ -f "$page" ] || continue
        gzip -t "$page" || { fail "$program.1.gz is not a gzip file"; continue; }
        # The NAME line is what whatis and apropos show: it names the command.
        name=$(zcat "$page" | sed -n '/^\.SH NAME$/{n;p;q}')
        case $name in
            "$program \\- "*) ;;
            *) fail "$program.1 has the NAME line '$name'" ;;
        esac
        # What --help says: the options, or for zirkulo-reader its commands,
        # each with the options its own --help gives.
        if [ "$program" = zirkulo-reader ]; then
            zcat "$page" | sed -n '/^\.SS laps$/,/^\.SS /p' | grep -q -- '\\-\\-export' ||
                fail "zirkulo-reader.1 does not describe the command laps and its --export"
        else
            zcat "$page" | grep -q '^\.SH OPTIONS$' || fail "$program.1 has no OPTIONS section from --help"
        fi
    done
else
    echo "note: built without help2man, so without manual pages; not checked"
fi

completion=$root/usr/share/bash-completion/completions/zirkulo-reader
reader=$root/usr/bin/zirkulo-reader
if [ -f "$completion" ] && [ -x "$reader" ]; then
    registered=$(bash -c 'source "$1" && complete -p zirkulo-reader' _ "$completion" 2>&1) ||
        fail "the completion does not load: $registered"
    echo "completion: $registered"

    # What the completion offers for the words given, one per line, sorted.
    offered() {
        bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=()
                 _zirkulo_reader zirkulo-reader "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
                 printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@" | sed '/^$/d' | sort
    }
    # The program's own word for it: its commands, each command's options.
    commands=$("$reader" --help | sed -n '/^Commands:$/,/^$/p' | sed -n 's/^  \([a-z-]*\) .*/\1/p' | sort)
    [ -n "$commands" ] || fail "zirkulo-reader --help lists no commands"
    expected=$(printf '%s\n' $commands --help --version | sort)
    [ "$(offered zirkulo-reader '')" = "$expected" ] ||
        fail "the completion offers the commands '$(offered zirkulo-reader '' | tr '\n' ' ')', zirkulo-reader has '$(echo $commands)'"
    for command in $commands; do
        options=$("$reader" "$command" --help | sed -n '/^Options:$/,/^$/p' |
                  sed -n 's/^  \(-[a-zA-Z], \)\{0,1\}\(--[a-z-]*\).*/\2/p' | sort)
        [ -n "$options" ] || { fail "zirkulo-reader $command --help lists no options"; continue; }
        completed=$(offered zirkulo-reader "$command" --)
        [ "$completed" = "$options" ] ||
            fail "the completion offers '$(echo $completed)' after '$command --', the command has '$(echo $options)'"
    done
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "the package is as it should be"
