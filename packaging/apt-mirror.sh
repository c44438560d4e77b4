#!/usr/bin/env bash
# Prints the Debian archive mirror this machine's apt uses (first line) and its security archive
# (second line, empty when none is configured), read the way apt reads its sources: sources.list,
# then sources.list.d/*.list and *.sources in name order; one-line entries ("deb [options] URI
# suite components", deb-src and comments skipped) and deb822 stanzas ("Types: deb", "URIs:",
# "Suites:", "Components:", "Enabled: no" skipped). An entry counts as Debian's when its suite is a
# Debian codename or alias (optionally -updates, -backports, -proposed-updates, -security) and it
# carries the main component, so that third-party repositories (their own suites, or no "main")
# are passed over. Exits 1 with a message when no mirror is configured.
# Usage: packaging/apt-mirror.sh [APT_ETC_DIR]   (default /etc/apt)
set -euo pipefail
etc=${1:-/etc/apt}

files=()
[ -f "$etc/sources.list" ] && files+=("$etc/sources.list")
if [ -d "$etc/sources.list.d" ]; then
  while IFS= read -r f; do files+=("$f"); done < <(
    find "$etc/sources.list.d" -maxdepth 1 -type f \( -name '*.list' -o -name '*.sources' \) | LC_ALL=C sort)
fi

found=""
if [ ${#files[@]} -gt 0 ]; then
  found=$(awk '
    function debian_suite(s,   base) {
      base = s
      sub(/[-\/].*$/, "", base)
      return base ~ /^(jessie|stretch|buster|bullseye|bookworm|trixie|forky|duke|sid|oldoldstable|oldstable|stable|testing|unstable|experimental)$/ &&
             s ~ /^[a-z]+(-updates|-backports|-proposed-updates|-security|\/updates)?$/
    }
    function security_suite(s) { return s ~ /(-security|\/updates)$/ }
    function fetchable(u) { return u ~ /^(https?|ftp|file):\/\// }
    # One entry: its URI, suite and components (space-separated).
    function entry(uri, suite, comps,   n, c, i, main) {
      sub(/\/+$/, "", uri)
      if (!fetchable(uri) || !debian_suite(suite)) return
      n = split(comps, c, /[ \t]+/)
      main = 0
      for (i = 1; i <= n; i++) if (c[i] == "main") main = 1
      if (!main) return
      if (security_suite(suite)) { if (security == "") security = uri }
      else if (mirror == "") mirror = uri
    }
    function one_line(line,   t, n, i, c, comps) {
      sub(/#.*/, "", line)
      n = split(line, t, /[ \t]+/)
      i = 1
      if (t[i] == "") i++
      if (t[i] != "deb") return
      i++
      if (substr(t[i], 1, 1) == "[") {
        while (i <= n && t[i] !~ /\]$/) i++
        i++
      }
      if (i + 1 > n) return
      comps = ""
      for (c = i + 2; c <= n; c++) comps = comps " " t[c]
      entry(t[i], t[i + 1], comps)
    }
    function stanza_end(   nt, nu, ns, ty, ur, su, a, b, k) {
      if (enabled !~ /^[Nn][Oo]$/ && uris != "") {
        nt = split(types, ty, /[ \t]+/)
        nu = split(uris, ur, /[ \t]+/)
        ns = split(suites, su, /[ \t]+/)
        for (a = 1; a <= nt; a++) {
          if (ty[a] != "deb") continue
          for (b = 1; b <= nu; b++) for (k = 1; k <= ns; k++)
            if (ur[b] != "" && su[k] != "") entry(ur[b], su[k], comps822)
        }
      }
      types = uris = suites = comps822 = enabled = field = ""
    }
    function field_value(name, value) {
      name = tolower(name)
      if (name == "types") types = types " " value
      else if (name == "uris") uris = uris " " value
      else if (name == "suites") suites = suites " " value
      else if (name == "components") comps822 = comps822 " " value
      else if (name == "enabled") enabled = value
    }
    FNR == 1 {
      if (deb822) stanza_end()
      deb822 = FILENAME ~ /\.sources$/
    }
    !deb822 { one_line($0); next }
    /^#/ { next }
    /^[ \t]*$/ { stanza_end(); next }
    /^[ \t]/ {  # a continuation of the field above
      if (field != "") { v = $0; sub(/^[ \t]+/, "", v); field_value(field, v) }
      next
    }
    {
      colon = index($0, ":")
      if (colon == 0) { field = ""; next }
      field = substr($0, 1, colon - 1)
      v = substr($0, colon + 1)
      sub(/^[ \t]+/, "", v); sub(/[ \t]+$/, "", v)
      field_value(field, v)
    }
    END {
      if (deb822) stanza_end()
      if (mirror != "") printf "%s\n%s\n", mirror, security
    }
  ' "${files[@]}")
fi

if [ -z "$found" ]; then
  echo "no Debian mirror found in the apt sources of $etc (sources.list, sources.list.d/*.list, *.sources);" \
    "name one: packaging/check-in-chroot.sh PACKAGE.deb MIRROR" >&2
  exit 1
fi
printf '%s\n' "$found"
