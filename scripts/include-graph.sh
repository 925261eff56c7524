#!/usr/bin/env bash
# The #include "..." graph of src/: include circles between files, and the
# includes that go against the layering. Exits 1 when it finds either.
#
# usage: scripts/include-graph.sh [--edges]
#   --edges  also prints every folder-to-folder include with its count
#
# Headers are included by their bare name (CMake puts every folder of src/ on
# the include path), so a name is looked up in the whole tree.
#
# The layers, lowest first. A folder may include its own files and those of
# the folders below it in this list, and never those above:
#   util       helpers that know nothing of genotypes or traits
#   genotypes  the readers of every genotype format, the records they fill
#   phenotypes, methods, mixture   the statistics (they include each other)
#   outputs    the checked writers and the results and copy files
#   scan       the loops over the genotype files
#   (src/)     the run: configuration, state, phases, options, run()
# The run's plain records (config.h, exit_status.h) may be included from the
# statistics and above; util and genotypes reach none of src/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
edges=0
[ "${1:-}" = --edges ] && edges=1
cd "$root/src"
find . -name '*.h' -o -name '*.cpp' | sort | python3 -c '
import os, re, sys
edges = sys.argv[1] == "1"
files = [l.strip()[2:] for l in sys.stdin if l.strip()]
where = {}
for f in files:
    where.setdefault(os.path.basename(f), []).append(f)
inc = re.compile(r"^\s*#\s*include\s+\"([^\"]+)\"")
graph = {}
bad = 0
for f in files:
    deps = []
    for line in open(f, encoding="utf-8", errors="replace"):
        m = inc.match(line)
        if not m:
            continue
        name = os.path.basename(m.group(1))
        if name not in where:
            continue  # not one of ours
        if len(where[name]) > 1:
            print("ambiguous include %s in %s: %s" % (name, f, " ".join(where[name])))
            bad = 1
        deps.append(where[name][0])
    graph[f] = deps

def folder(f):
    return os.path.dirname(f) or "(src)"

# Folders a folder must not include from (its own and lower ones are fine).
stats = ("phenotypes", "methods", "mixture")
above_genotypes = stats + ("outputs", "scan", "(src)")
forbid = {
    "util": ("genotypes",) + above_genotypes,
    "genotypes": above_genotypes,
    "outputs": ("scan",),
}
for f in files:
    for d in graph[f]:
        a, b = folder(f), folder(d)
        if b in forbid.get(a, ()):
            print("upward include: %s -> %s" % (f, d))
            bad = 1

# What each file reaches: no file of util/ or genotypes/ may reach state.h.
def reach(f, seen):
    for d in graph[f]:
        if d not in seen:
            seen.add(d)
            reach(d, seen)
    return seen
for f in files:
    if folder(f) in ("util", "genotypes"):
        r = reach(f, set())
        for top in ("state.h", "phases.h"):
            if top in r:
                print("%s reaches %s" % (f, top))
                bad = 1

# Circles between files: depth-first search, each circle printed once.
state = {}
stack = []
found = set()
def visit(f):
    state[f] = 1
    stack.append(f)
    for d in graph[f]:
        if state.get(d) == 1:
            c = stack[stack.index(d):]
            key = tuple(sorted(c))
            if key not in found:
                found.add(key)
                print("include circle: " + " -> ".join(c + [d]))
        elif d not in state:
            visit(d)
    stack.pop()
    state[f] = 2
sys.setrecursionlimit(10000)
for f in files:
    if f not in state:
        visit(f)
if found:
    bad = 1

if edges:
    count = {}
    for f in files:
        for d in graph[f]:
            a, b = folder(f), folder(d)
            if a != b:
                count[(a, b)] = count.get((a, b), 0) + 1
    for (a, b), n in sorted(count.items()):
        print("%-10s -> %-10s %d" % (a, b, n))
nfiles = len(files)
nedges = sum(len(v) for v in graph.values())
print("%d files, %d includes: %s" % (nfiles, nedges, "no circle, no upward include" if not bad else "FAULTS above"))
sys.exit(bad)
' "$edges"
