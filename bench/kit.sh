# The helpers of the benchmark scripts, sourced by each; they set KIT_NAME.

die() { echo "$KIT_NAME: $*" >&2; exit 1; }

# need_package command package: as root, installs the package when the
# command is missing; otherwise says what to install.
need_package() {
    command -v "$1" > /dev/null 2>&1 && return 0
    [[ $(id -u) -eq 0 ]] || die "$1 is missing: apt-get install $2"
    echo "Installing $2 ..." >&2
    apt-get install -y -qq "$2" > /dev/null 2>&1 \
        || { apt-get update -qq > /dev/null 2>&1 && apt-get install -y -qq "$2" > /dev/null 2>&1; } \
        || die "cannot install $2"
}
