#!/usr/bin/env bash
# Checks that every #include of the core runs down the layers:
#
#   common  ->  mesh  ->  stl | packed | verify  ->  driver  ->  api
#
# A file may include its own folder and any folder of a lower layer; stl,
# packed and verify never include each other, only driver and api include
# driver, and nothing of the core includes the library's calls (api) or
# their public header (include/zyntrax), which includes nothing of the
# project but the version header that CMake makes beside it
# (zyntrax/zyntrax_version.h, from cmake/zyntrax_version.h.in). Prints each include against the direction and exits 1 if any.
#
#   check_layers.sh [source root]
set -u
cd "${1:-$(dirname "$0")/../..}" || exit 2
files=$(ls common/*.h common/*.cpp mesh/*.h mesh/*.cpp stl/*.h stl/*.cpp packed/*.h packed/*.cpp \
           verify/*.h verify/*.cpp driver/*.h driver/*.cpp api/*.cpp include/zyntrax/*.h 2>/dev/null)
[ -n "$files" ] || { echo "no core files found"; exit 2; }
# shellcheck disable=SC2086
awk '
    function rank(layer) {
        if (layer == "common") return 0
        if (layer == "mesh") return 1
        if (layer == "stl" || layer == "packed" || layer == "verify") return 2
        if (layer == "driver") return 3
        if (layer == "api") return 4
        return -1
    }
    FNR == 1 { n++; split(FILENAME, part, "/"); from = part[1] == "include" ? "public" : part[1] }
    /^[ \t]*#[ \t]*include[ \t]*"/ {
        target = $0
        sub(/^[^"]*"/, "", target)
        sub(/".*/, "", target)
        split(target, part, "/")
        to = part[1] == "zyntrax" ? "api" : part[1]  # the public header belongs to the api
        if (from == "public" && target == "zyntrax/zyntrax_version.h")
            next
        if (from == "public")
            wrong[++bad] = FILENAME ":" FNR ": the public header must not include \"" target "\""
        else if (rank(to) < 0)
            wrong[++bad] = FILENAME ":" FNR ": includes \"" target "\", outside the core"
        else if (to != from && rank(to) >= rank(from))
            wrong[++bad] = FILENAME ":" FNR ": " from " must not include \"" target "\""
    }
    END {
        for (i = 1; i <= bad; i++) print wrong[i]
        if (bad > 0) { print bad " include(s) against the layer order"; exit 1 }
        print "layers: " n " files, every include runs down"
    }' $files
