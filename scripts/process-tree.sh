# Sourced by the measuring scripts: `descendants PID` prints the process and all
# its descendants (the client's web processes run under bwrap, not as its children
# in name only).
descendants() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2 }
    END {
      found[root] = 1; changed = 1
      while (changed) { changed = 0; for (p in parent) if (!(p in found) && (parent[p] in found)) { found[p] = 1; changed = 1 } }
      for (p in found) print p
    }'
}
