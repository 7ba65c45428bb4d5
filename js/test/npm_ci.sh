#!/bin/sh
# Installs the locked dev packages (three, playwright-core, typescript) when node_modules
# is missing or older than the lock.
set -e
npm=${1:-npm}
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  "$npm" ci --no-audit --no-fund
fi
