#!/usr/bin/env bash
# Replaces the URL conformance corpus in core/tests/data/url/ with the one of
# web-platform-tests at the given git ref (default: master) and prints the new
# checksum for core/tests/data/url/README.md. Needs curl and network access.
set -euo pipefail

ref=${1:-master}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
target="$root/core/tests/data/url"
base="https://raw.githubusercontent.com/web-platform-tests/wpt/$ref"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

curl --fail --silent --show-error --location -o "$scratch/urltestdata.json" "$base/url/resources/urltestdata.json"
curl --fail --silent --show-error --location -o "$scratch/LICENSE.md" "$base/LICENSE.md"
# Both must be what they claim before anything is replaced.
python3 -c 'import json, sys; data = json.load(open(sys.argv[1], encoding="utf-8")); assert isinstance(data, list) and data' \
  "$scratch/urltestdata.json"
grep -q "BSD" "$scratch/LICENSE.md"

mv "$scratch/urltestdata.json" "$scratch/LICENSE.md" "$target/"
sha256sum "$target/urltestdata.json"
