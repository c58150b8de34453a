#!/usr/bin/env bash
# bench/chart's drawing stays at most 40 KB, which the docs' chart of the
# recorded run is: that chart itself, and bench/chart's output on runs of its
# shape, seven programs of 3,000 runs each whose slow tail (one run in
# twenty, over one and a half decades) is more than the recorded run's:
#   chart.sh SOURCE_DIR     (exit status 77: no matplotlib for /usr/bin/python3)
source "$(dirname "$0")/common.sh"

limit=40000
chart=$1/docs/performance-wall.svg
size=$(stat -c %s "$chart")
[ "$size" -le $limit ] || fail "docs/performance-wall.svg is $size bytes, over $limit: redraw it with bench/chart"
/usr/bin/python3 -c 'import matplotlib' 2>/dev/null ||
    skip "bench/chart needs matplotlib for /usr/bin/python3 (tools/setup chart installs it)"
# The same runs each time: a seeded generator, and no clock.
/usr/bin/python3 -c '
import json, random, sys
r = random.Random(1)
results = []
for median in (126, 110, 118, 370, 420, 520, 505):
    times = sorted(median * r.lognormvariate(0, 0.08) * (10 ** r.uniform(0.1, 1.5) if r.random() < 0.05 else 1)
                   for _ in range(3000))
    results.append({"times": [t / 1e6 for t in times], "median": times[1500] / 1e6})
json.dump({"results": results}, sys.stdout)' >"$dest/wall.json"
"$1/bench/chart" "$dest/wall.json" greet,floor,bare,glibc,cout,echo,printf "$dest/wall.svg" "runs of the recorded shape" ||
    fail "bench/chart failed on runs of the recorded shape"
size=$(stat -c %s "$dest/wall.svg")
[ "$size" -le $limit ] || fail "bench/chart draws runs of the recorded shape in $size bytes, over $limit"
echo "docs/performance-wall.svg is $(stat -c %s "$chart") bytes; bench/chart draws 7 x 3000 runs with a" \
    "slow tail in $size; both at most $limit"
