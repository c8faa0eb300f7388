#!/usr/bin/env bash
# Brings the Russian catalogue up to date with the texts in the code. New texts appear unfinished
# and need a translation; texts gone from the code are kept as vanished until someone removes them.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
lupdate -locations none -no-ui-lines -I . app core widgets \
  -ts resources/translations/quorvane_ru.ts
if grep -q 'type="unfinished"' resources/translations/quorvane_ru.ts; then
  echo "untranslated texts:" >&2
  grep -B2 'type="unfinished"' resources/translations/quorvane_ru.ts | grep '<source>' >&2
  exit 1
fi
