#!/usr/bin/env python3
"""Writes and checks the networks of the country tables (src/rules/countries/tables/check_*.inc).

A description per table file (blocks/check_*.toml) says, block by block, which country the block
stands for, how many networks it holds, how many of each prefix length, which first octets and how
often where that is fixed, the networks that are fixed already (at a fixed place or anywhere) and in
what order the list stands. The networks the description does not fix come from a pinned public
IP-to-country data set (dataset.toml): real networks of the block's country, of exactly the
prefix length they are counted under, sharing no address with any other network of the block or
with a network of any other block. A network of a length the country holds too few of is cut from
a larger network of the country; a count that cannot be met at all is left short and said so in
the table file's header.

    country_data.py fetch             fetch the pinned data set (npm) and print its folder
    country_data.py generate          rewrite every described table file
    country_data.py generate --check  fail when a described table file differs from what it writes
    country_data.py verify            check every described block against the data set and its
                                      description and write the report beside the table files
    country_data.py check             fail unless the table files and the kept report are what
                                      generate and verify give (the project's tests run this)

Same description, same data set: same table files, byte for byte.
"""

from __future__ import annotations

import argparse
import base64
import bisect
import csv
import dataclasses
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import tomllib
from collections import Counter, defaultdict
from pathlib import Path

TOOL_DIR = Path(__file__).resolve().parent
ROOT = TOOL_DIR.parent.parent
TABLE_DIR = ROOT / "src" / "rules" / "countries" / "tables"
BLOCK_DIR = TOOL_DIR / "blocks"
DATASET_FILE = TOOL_DIR / "dataset.toml"
TOOL_PATH = "tools/country-data/country_data.py"
REPORT_FILE = TABLE_DIR / "country-data-report.txt"

ORDERS = ("any", "rising-prefix")
WITHIN = ("address", "strict-address", "scattered")


# ---------------------------------------------------------------------------------------------
# Networks


@dataclasses.dataclass(frozen=True, order=True)
class Net:
    """A network as the tables hold it: a base (host bits may be set) and a prefix length."""

    base: int
    prefix: int

    @property
    def size(self) -> int:
        return 1 << (32 - self.prefix)

    @property
    def end(self) -> int:
        return self.base + self.size

    @property
    def octet(self) -> int:
        return self.base >> 24

    @property
    def aligned(self) -> bool:
        return self.base % self.size == 0

    def shares_with(self, other: "Net") -> bool:
        # A network holds the numbers strictly between its base and its end.
        return self.base < other.end and other.base < self.end

    def adjoins(self, other: "Net") -> bool:
        return self.end == other.base or other.end == self.base

    def __str__(self) -> str:
        return f"{dotted(self.base)}/{self.prefix}"

    def initialiser(self) -> str:
        b = self.base
        return f"{{{b >> 24}, {(b >> 16) & 255}, {(b >> 8) & 255}, {b & 255}, {self.prefix}}}"


def dotted(n: int) -> str:
    return ".".join(str((n >> s) & 255) for s in (24, 16, 8, 0))


def parse_net(text: str) -> Net:
    m = re.fullmatch(r"(\d+)\.(\d+)\.(\d+)\.(\d+)/(\d+)", text.strip())
    if not m:
        raise SystemExit(f"not a network: {text!r}")
    octets = [int(x) for x in m.groups()[:4]]
    prefix = int(m.group(5))
    if any(o > 255 for o in octets) or not 8 <= prefix <= 32:
        raise SystemExit(f"not a network: {text!r}")
    return Net((octets[0] << 24) | (octets[1] << 16) | (octets[2] << 8) | octets[3], prefix)


def largest_cidrs(lo: int, hi: int):
    """The aligned networks, each as large as it can be, that together make up [lo, hi)."""
    while lo < hi:
        size = lo & -lo if lo else 1 << 32
        while size > hi - lo:
            size >>= 1
        yield Net(lo, 33 - size.bit_length())
        lo += size


def subtract(ranges: list[tuple[int, int]], cuts: list[tuple[int, int]]) -> list[tuple[int, int]]:
    """[lo, hi) ranges less the [lo, hi) cuts; both lists sorted, the ranges disjoint."""
    cuts = merge_ranges(cuts)
    out = []
    j = 0
    for lo, hi in ranges:
        while j < len(cuts) and cuts[j][1] <= lo:
            j += 1
        k = j
        cur = lo
        while k < len(cuts) and cuts[k][0] < hi:
            if cuts[k][0] > cur:
                out.append((cur, cuts[k][0]))
            cur = max(cur, cuts[k][1])
            k += 1
        if cur < hi:
            out.append((cur, hi))
    return out


def merge_ranges(ranges: list[tuple[int, int]]) -> list[tuple[int, int]]:
    out: list[list[int]] = []
    for lo, hi in sorted(ranges):
        if out and lo <= out[-1][1]:
            out[-1][1] = max(out[-1][1], hi)
        else:
            out.append([lo, hi])
    return [(lo, hi) for lo, hi in out]


def scatter_key(salt: str, net: Net) -> bytes:
    """A fixed order that follows no numeric order: the same on every machine and every run."""
    return hashlib.sha256(f"{salt}:{net}".encode()).digest()


# ---------------------------------------------------------------------------------------------
# The data set


@dataclasses.dataclass
class Dataset:
    name: str
    version: str
    licence: str
    integrity: str
    csv: str


def load_dataset_pin() -> Dataset:
    with open(DATASET_FILE, "rb") as f:
        d = tomllib.load(f)
    return Dataset(d["package"], d["version"], d["licence"], d["integrity"], d["ipv4_csv"])


def cache_dir(pin: Dataset) -> Path:
    base = Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache")
    return base / "quillfen" / f"{pin.name.split('/')[-1]}-{pin.version}"


def fetch(pin: Dataset) -> Path:
    """The unpacked package of the pinned version, fetched through npm into the cache once."""
    env = os.environ.get("QUILLFEN_COUNTRY_DATA_DIR")
    if env:
        return Path(env)
    dest = cache_dir(pin)
    if (dest / ".complete").exists():
        return dest
    if not shutil.which("npm"):
        raise SystemExit("npm is needed to fetch the country data set")
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["npm", "pack", "--silent", f"{pin.name}@{pin.version}"], cwd=tmp, check=True,
                       stdout=subprocess.DEVNULL)
        packs = list(Path(tmp).glob("*.tgz"))
        if len(packs) != 1:
            raise SystemExit("npm pack gave no single package file")
        digest = hashlib.sha512(packs[0].read_bytes()).digest()
        got = "sha512-" + base64.b64encode(digest).decode()
        if got != pin.integrity:
            raise SystemExit(f"the fetched package is not the pinned one: {got} != {pin.integrity}")
        out = Path(tmp) / "out"
        with tarfile.open(packs[0]) as tar:
            members = [m for m in tar.getmembers() if m.isfile() and "/" in m.name and ".." not in m.name]
            tar.extractall(out, members=members)
        if dest.exists():
            shutil.rmtree(dest)
        dest.parent.mkdir(parents=True, exist_ok=True)
        shutil.move(str(out / "package"), dest)
    (dest / ".complete").touch()
    return dest


class Countries:
    """Which country the data set gives each IPv4 address, as merged [lo, hi) ranges per code."""

    def __init__(self, folder: Path, pin: Dataset):
        rows = []
        with open(folder / pin.csv, newline="") as f:
            for lo, hi, code in csv.reader(f):
                rows.append((int(lo), int(hi) + 1, code.strip()))
        rows.sort()
        self.starts: list[int] = []
        self.rows: list[tuple[int, int, str]] = []
        for lo, hi, code in rows:
            if self.rows and self.rows[-1][2] == code and self.rows[-1][1] == lo:
                self.rows[-1] = (self.rows[-1][0], hi, code)
            else:
                self.rows.append((lo, hi, code))
        self.starts = [r[0] for r in self.rows]
        # Per set of codes: the starts and the [lo, hi) ranges no other code claims.
        self._spaces: dict[tuple[str, ...], tuple[list[int], list[tuple[int, int]]]] = {}
        self.by_code: dict[str, list[tuple[int, int]]] = defaultdict(list)
        for lo, hi, code in self.rows:
            self.by_code[code].append((lo, hi))

    def space(self, codes: list[str]) -> list[tuple[int, int]]:
        return merge_ranges([r for c in codes for r in self.by_code.get(c, [])])

    def sole_space(self, codes: list[str]) -> list[tuple[int, int]]:
        """The addresses the data set gives one of `codes` and no other code: some of its rows
        overlap, and an address two countries claim is neither's here. No network of another
        country's block can lie there, so what such blocks choose never moves what is chosen
        here."""
        key = tuple(sorted(codes))
        if key not in self._spaces:
            others = [r for c, rs in self.by_code.items() if c not in codes for r in rs]
            clean = subtract(self.space(codes), others)
            self._spaces[key] = ([lo for lo, _ in clean], clean)
        return self._spaces[key][1]

    def holds(self, codes: list[str], net: "Net") -> bool:
        """Whether every address of `net` lies in the sole space of `codes`."""
        clean = self.sole_space(codes)
        starts = self._spaces[tuple(sorted(codes))][0]
        i = bisect.bisect_right(starts, net.base) - 1
        return i >= 0 and clean[i][0] <= net.base and net.end <= clean[i][1]

    def codes_of(self, lo: int, hi: int) -> list[tuple[str, int]]:
        """The codes over [lo, hi) with the number of addresses of each ("-" for none)."""
        out: Counter = Counter()
        i = max(0, bisect.bisect_right(self.starts, lo) - 1)
        cur = lo
        while cur < hi:
            if i < len(self.rows) and self.rows[i][0] <= cur < self.rows[i][1]:
                stop = min(hi, self.rows[i][1])
                out[self.rows[i][2]] += stop - cur
                cur = stop
                i += 1
            else:
                nxt = self.rows[i][0] if i < len(self.rows) and self.rows[i][0] > cur else hi
                nxt = min(nxt, hi)
                if nxt <= cur:
                    i += 1
                    continue
                out["-"] += nxt - cur
                cur = nxt
        return sorted(out.items(), key=lambda kv: (-kv[1], kv[0]))


# ---------------------------------------------------------------------------------------------
# Descriptions and table files


@dataclasses.dataclass
class Quoted:
    net: Net
    place: int | None  # 1-based place in the list, None: anywhere the order rule allows
    note: str
    shares: list[str]  # arrays of other blocks that hold addresses of this network


@dataclasses.dataclass
class Block:
    array: str
    name: str
    heading: str
    countries: list[str]
    entries: int
    prefixes: dict[int, int]
    first_octets: dict[int, int] | None
    order: str
    within: str
    adjoining: int | None
    adjoining_with: dict[str, int]
    quoted: list[Quoted]
    file: str
    fill_rank: int  # blocks are filled by rank, then in the order the tables run
    sole_country: bool  # only addresses that no other country's rows claim as well


@dataclasses.dataclass
class TableFile:
    file: str
    title: list[str]
    blocks: list[Block]


def load_descriptions() -> list[TableFile]:
    out = []
    for path in sorted(BLOCK_DIR.glob("*.toml")):
        with open(path, "rb") as f:
            d = tomllib.load(f)
        blocks = []
        for b in d["block"]:
            quoted = []
            for q in b.get("quoted", []):
                quoted.append(Quoted(parse_net(q["net"]), q.get("place"), q.get("note", ""), q.get("shares", [])))
            prefixes = {int(k): int(v) for k, v in b["prefixes"].items()}
            octets = b.get("first_octets")
            block = Block(
                array=b["array"],
                name=b["name"],
                heading=b.get("heading", ""),
                countries=list(b["countries"]),
                entries=int(b["entries"]),
                prefixes=prefixes,
                first_octets={int(k): int(v) for k, v in octets.items()} if octets is not None else None,
                order=b.get("order", "any"),
                within=b.get("within", "address"),
                adjoining=b.get("adjoining"),
                adjoining_with={k: int(v) for k, v in b.get("adjoining_with", {}).items()},
                quoted=quoted,
                file=d["file"],
                fill_rank=int(b.get("fill_rank", 0)),
                sole_country=bool(b.get("sole_country", False)),
            )
            check_description(block, path.name)
            blocks.append(block)
        out.append(TableFile(d["file"], d["title"].rstrip("\n").split("\n"), blocks))
    return out


def check_description(b: Block, where: str) -> None:
    def fail(msg: str):
        raise SystemExit(f"{where}: {b.array}: {msg}")

    if b.order not in ORDERS or b.within not in WITHIN:
        fail(f"unknown order {b.order!r}/{b.within!r}")
    if sum(b.prefixes.values()) != b.entries:
        fail(f"the prefix counts add up to {sum(b.prefixes.values())}, not {b.entries}")
    if b.first_octets is not None and sum(b.first_octets.values()) != b.entries:
        fail(f"the first-octet counts add up to {sum(b.first_octets.values())}, not {b.entries}")
    places = [q.place for q in b.quoted if q.place is not None]
    if len(places) != len(set(places)) or any(not 1 <= p <= b.entries for p in places):
        fail("places repeat or lie outside the list")
    # A network the list holds twice is written twice, each copy with its place.
    for n, k in Counter(q.net for q in b.quoted).items():
        if k > 1 and any(q.place is None for q in b.quoted if q.net == n):
            fail(f"{n} stands more than once without a place for each copy")
    if b.within == "strict-address" and b.first_octets is not None:
        fail("a strict address order with counted first octets is not supported")
    if b.adjoining == 0 and b.first_octets is not None:
        fail("networks that never adjoin with counted first octets are not supported")
    for p, n in Counter(q.net.prefix for q in b.quoted).items():
        if n > b.prefixes.get(p, 0):
            fail(f"more fixed /{p} networks than the block counts")
    if b.first_octets is not None:
        for o, n in Counter(q.net.octet for q in b.quoted).items():
            if n > b.first_octets.get(o, 0):
                fail(f"more fixed networks with first octet {o} than the block counts")


ARRAY_RE = re.compile(r"constexpr\s+NetworkEntry\s+(k\w+)\[\]\s*=\s*\{(.*?)\n\};", re.S)
ENTRY_RE = re.compile(r"\{\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*\}")


def read_table_files() -> dict[str, tuple[str, list[Net]]]:
    """Every block list of every table file as it stands: array name -> (file, networks)."""
    out = {}
    for path in sorted(TABLE_DIR.glob("check_*.inc")):
        text = path.read_text()
        for m in ARRAY_RE.finditer(text):
            body = re.sub(r"//[^\n]*", "", m.group(2))
            nets = []
            for e in ENTRY_RE.finditer(body):
                a, b, c, d, p = (int(x) for x in e.groups())
                nets.append(Net((a << 24) | (b << 16) | (c << 8) | d, p))
            out[m.group(1)] = (path.name, nets)
    return out


# ---------------------------------------------------------------------------------------------
# Choosing the networks


@dataclasses.dataclass
class Filled:
    block: Block
    nets: list[Net]  # in list order
    generated: set[Net]
    shortfalls: list[str]


class FreeSpace:
    """A block's free space as aligned networks, each as large as it can be, by prefix length."""

    def __init__(self, ranges: list[tuple[int, int]], salt: str):
        self.salt = salt
        self.by_prefix: dict[int, set[Net]] = defaultdict(set)
        for lo, hi in ranges:
            for n in largest_cidrs(lo, hi):
                self.by_prefix[n.prefix].add(n)

    def candidates(self, prefix: int, octets: set[int] | None) -> list[Net]:
        nets = self.by_prefix.get(prefix, set())
        if octets is not None:
            nets = {n for n in nets if n.octet in octets}
        return sorted(nets, key=lambda n: scatter_key(self.salt, n))

    def take(self, net: Net, prefix: int) -> Net:
        """Takes `net` from the free space; when it is larger than `prefix`, takes its first part
        of that length and gives the rest back."""
        self.by_prefix[net.prefix].remove(net)
        while net.prefix < prefix:
            half = Net(net.base + net.size // 2, net.prefix + 1)
            self.by_prefix[half.prefix].add(half)
            net = Net(net.base, net.prefix + 1)
        return net

    def capacity(self, prefix: int, octet: int) -> int:
        """How many networks of `prefix` still fit into the octet's free space."""
        return sum(
            (1 << (prefix - p)) * sum(1 for n in nets if n.octet == octet)
            for p, nets in self.by_prefix.items()
            if p <= prefix
        )


def fill_block(b: Block, countries: Countries, taken_elsewhere: list[Net]) -> Filled:
    own = [q.net for q in b.quoted]
    space = countries.sole_space(b.countries) if b.sole_country else countries.space(b.countries)
    cuts = [(n.base, n.end) for n in taken_elsewhere + own]
    free = FreeSpace(subtract(space, cuts), b.array)

    need = Counter(b.prefixes)
    need.subtract(Counter(n.prefix for n in own))
    shortfalls: list[str] = []
    if b.first_octets is None:
        plan = {None: +need}
    else:
        octet_need = Counter(b.first_octets)
        octet_need.subtract(Counter(n.octet for n in own))
        plan = plan_octets(free, +need, +octet_need, shortfalls, b.first_octets)

    bounds = order_bounds(b)
    generated: list[Net] = []

    def fits(net: Net) -> bool:
        lo, hi = bounds.get(net.prefix if b.order == "rising-prefix" else None, (-1, 1 << 32))
        if not lo < net.base < hi:
            return False
        # A block described with no adjoining pairs keeps every chosen network clear of the ends
        # of the others.
        return b.adjoining != 0 or not any(net.adjoins(n) for n in own + generated)

    for octet, counts in sorted(plan.items(), key=lambda kv: -1 if kv[0] is None else kv[0]):
        for prefix in sorted(counts):
            for _ in range(counts[prefix]):
                net = pick(free, prefix, octet, fits)
                # Where the country has no network of that length left, one of the next longer
                # length the block counts stands in, so that the list keeps its count.
                for longer in sorted(p for p in b.prefixes if p > prefix):
                    if net is not None:
                        break
                    net = pick(free, longer, octet, fits)
                if net is None:
                    break
                generated.append(net)
    got = Counter(n.prefix for n in generated) + Counter(n.prefix for n in own)
    off = [f"/{p}: {got[p]} of {b.prefixes.get(p, 0)}" for p in sorted(set(got) | set(b.prefixes))
           if got[p] != b.prefixes.get(p, 0)]
    shortfalls[:0] = off
    if len(generated) + len(own) < b.entries:
        shortfalls.insert(0, f"{len(generated) + len(own)} networks of {b.entries}")
    nets = place(b, generated)
    return Filled(b, nets, set(generated), shortfalls)


def pick(free: FreeSpace, prefix: int, octet: int | None, fits=None) -> Net | None:
    """The next network of `prefix` (in `octet` where given): a free network of exactly that
    length where there is one, else the first part of the smallest larger one; where `fits` is
    given, the first such network it accepts."""
    for p in range(prefix, 7, -1):
        for cand in free.candidates(p, None if octet is None else {octet}):
            if fits is None or fits(Net(cand.base, prefix)):
                return free.take(cand, prefix)
    return None


def order_groups(b: Block) -> list[tuple[int | None, int, int]]:
    """The runs of the list inside which the networks rise by address: (prefix length or None for
    the whole list, first place, last place)."""
    if b.order != "rising-prefix":
        return [(None, 1, b.entries)]
    out, first = [], 1
    for p in sorted(b.prefixes):
        if b.prefixes[p]:
            out.append((p, first, first + b.prefixes[p] - 1))
            first += b.prefixes[p]
    return out


def order_bounds(b: Block) -> dict[int | None, tuple[int, int]]:
    """For a strict address order: per run, the bases the chosen networks must lie strictly
    between, so that the placed networks keep their places in the order. Placed networks may
    stand only at the ends of their run (the copies of a network that stands twice together)."""
    if b.within != "strict-address":
        return {}
    placed = {q.place: q.net for q in b.quoted if q.place is not None}
    out = {}
    for key, first, last in order_groups(b):
        lo, hi = -1, 1 << 32
        head = first
        while head in placed:
            lo = max(lo, placed[head].base)
            head += 1
        tail = last
        while tail in placed and tail >= head:
            hi = min(hi, placed[tail].base)
            tail -= 1
        if any(first <= p <= last and not (p < head or p > tail) for p in placed):
            raise SystemExit(f"{b.array}: a placed network stands inside its run of the strict order")
        for q in b.quoted:
            if q.place is None and (key is None or q.net.prefix == key) and not lo < q.net.base < hi:
                raise SystemExit(f"{b.array}: {q.net} lies outside the room its placed networks leave")
        out[key] = (lo, hi)
    return out


def plan_octets(free: FreeSpace, need: Counter, octet_need: Counter, shortfalls: list[str],
                described: dict[int, int]) -> dict[int, Counter]:
    """How many networks of each length go under each counted first octet.

    Networks cut from an octet's free space fit when, for every length q, the networks of length q
    or shorter, counted in networks of length q, are no more than the networks of length q that
    the free space holds. A plan starts with every network of the longest length; then, the
    shortest lengths first, networks are made larger one by one where the octet keeps the most
    room, and first where the octet has a free network of just that length. Where the room runs
    out, the plan is made again with one network fewer of the shortest length (one more of the
    longest), until it fits: so a shortfall lands on the fewest, largest networks."""
    longest = max(need)
    lengths = sorted(need)
    octets = sorted(octet_need)
    room = {o: {q: free.capacity(q, o) for q in lengths} for o in octets}
    exact = {o: {q: len(free.candidates(q, {o})) for q in lengths} for o in octets}
    start = {}
    for o in octets:
        start[o] = min(octet_need[o], room[o][longest])
        if start[o] < octet_need[o]:
            shortfalls.append(f"first octet {o}: {described[o] - octet_need[o] + start[o]} of {described[o]}")
    want = Counter(need)
    want[longest] = sum(start.values()) - sum(n for p, n in want.items() if p != longest)
    while True:
        plan = try_plan(want, lengths, octets, room, exact, start)
        if plan is not None:
            return plan
        shortest = next(p for p in lengths if p != longest and want[p] > 0)
        want[shortest] -= 1
        want[longest] += 1


def try_plan(want: Counter, lengths: list[int], octets: list[int], room, exact, start) -> dict[int, Counter] | None:
    longest = lengths[-1]
    plan = {o: Counter({longest: start[o]}) for o in octets}
    used = {o: {q: start[o] << (q - longest) if q >= longest else 0 for q in lengths} for o in octets}
    for p in lengths[:-1]:
        for _ in range(want[p]):
            best = None
            for o in octets:
                if plan[o][longest] == 0:
                    continue
                # One network of the longest length becomes one of length p.
                if any(used[o][q] + (1 << (q - p)) - (1 if q == longest else 0) > room[o][q]
                       for q in lengths if q >= p):
                    continue
                spare = room[o][longest] - used[o][longest] - ((1 << (longest - p)) - 1)
                key = (exact[o][p] > plan[o][p], spare / plan[o][longest], -o)
                if best is None or key > best[0]:
                    best = (key, o)
            if best is None:
                return None
            o = best[1]
            plan[o][longest] -= 1
            plan[o][p] += 1
            for q in lengths:
                if q >= p:
                    used[o][q] += (1 << (q - p)) - (1 if q == longest else 0)
    return plan


def place(b: Block, generated: list[Net]) -> list[Net]:
    slots: list[Net | None] = [None] * b.entries
    rest = []
    for q in b.quoted:
        if q.place is not None:
            slots[q.place - 1] = q.net
        else:
            rest.append(q.net)
    rest += generated
    if b.within == "scattered":
        key = lambda n: scatter_key(b.array, n)  # noqa: E731
    elif b.within == "strict-address":
        key = lambda n: n.base  # noqa: E731
    else:
        key = lambda n: (n.base, n.prefix)  # noqa: E731
    if b.order == "rising-prefix":
        rest.sort(key=lambda n: (n.prefix, key(n)))
    else:
        rest.sort(key=key)
    it = iter(rest)
    out = []
    for s in slots:
        if s is not None:
            out.append(s)
        else:
            n = next(it, None)
            if n is not None:
                out.append(n)
    return out


def fill_all(descriptions: list[TableFile], countries: Countries) -> dict[str, Filled]:
    """Every described block, in the order the tables test them. Each block keeps clear of every
    network another block holds: the fixed ones of every block, those of the blocks already filled,
    and the lists of table files that have no description yet."""
    current = {a: nets for a, (_, nets) in read_table_files().items()}
    described = {b.array: b for t in descriptions for b in t.blocks}
    fixed = {a: [q.net for q in described[a].quoted] for a in described}
    filled: dict[str, Filled] = {}
    for array in sorted(described, key=block_rank(descriptions)):
        b = described[array]
        elsewhere = []
        for other in sorted(set(current) | set(described)):
            if other == array:
                continue
            if other in filled:
                elsewhere += filled[other].nets
            elif other in described:
                elsewhere += fixed[other]
            else:
                elsewhere += current[other]
        filled[array] = fill_block(b, countries, elsewhere)
    return filled


def block_rank(descriptions: list[TableFile]):
    """Blocks are filled by their fill rank, then in the order the tables run. A block that shares
    its country with another and holds only small networks can go first: it takes the small pieces
    the other block cannot use, before the other cuts its networks from the larger ones."""
    run_order = ["check_1", "check_2", "check_3", "check_4", "check_4a", "check_5", "check_6", "check_7",
                 "check_8", "check_denmark_malaysia", "check_ukraine", "check_9", "check_9a", "check_9b",
                 "check_10"]
    rank = {}
    for t in descriptions:
        stem = t.file.removesuffix(".inc")
        for i, b in enumerate(t.blocks):
            rank[b.array] = (b.fill_rank, run_order.index(stem) if stem in run_order else len(run_order), i)
    return lambda a: rank[a]


# ---------------------------------------------------------------------------------------------
# Writing the table files


def heading(b: Block) -> str:
    if b.heading:
        return b.heading
    lo, hi = min(b.prefixes), max(b.prefixes)
    span = f"/{lo}" if lo == hi else f"/{lo} to /{hi}"
    return f"{b.name}: {b.entries} networks, {span}."


def wrap_comment(text: str, width: int = 110) -> list[str]:
    words = text.split(" ")
    lines, cur = [], "//"
    for w in words:
        if len(cur) + 1 + len(w) > width and cur != "//":
            lines.append(cur)
            cur = "//"
        cur += " " + w
    lines.append(cur)
    return lines


def render(t: TableFile, filled: dict[str, Filled], pin: Dataset) -> str:
    out = []
    for line in t.title:
        out += wrap_comment(line) if line else ["//"]
    out.append("//")
    out += wrap_comment(
        f"Written by {TOOL_PATH} from {TOOL_DIR.relative_to(ROOT)}/blocks/{t.file.removesuffix('.inc')}.toml and "
        f"the data set {pin.name} {pin.version} ({pin.licence}); change the description and run it again "
        f"rather than editing the lists here. Every network the description does not fix is a real network "
        f"of the block's country in that data set."
    )
    short = [(f.block, f.shortfalls) for f in (filled[b.array] for b in t.blocks) if f.shortfalls]
    if short:
        out.append("//")
        out.append("// Counts the country's networks cannot meet (found of wanted):")
        for b, s in short:
            out += wrap_comment(f"- {b.name}: {'; '.join(s)}.")
    all_nets = {a: f.nets for a, f in filled.items()}
    adjoining = [(b, adjoining_notes(b, filled[b.array].nets, all_nets)) for b in t.blocks
                 if b.adjoining or b.adjoining_with]
    if adjoining:
        out.append("//")
        out.append("// Not aimed at:")
        for b, notes in adjoining:
            out += wrap_comment(f"- {b.name}: {'; '.join(notes)}.")
    # One network a line, as written here: the formatter would pack the lists into columns.
    out.append("")
    out.append("// clang-format off")
    for b in t.blocks:
        f = filled[b.array]
        out.append("")
        out += wrap_comment(heading(b))
        out.append(f"constexpr NetworkEntry {b.array}[] = {{")
        at_place = {q.place: q for q in b.quoted if q.place is not None}
        loose = {q.net: q for q in b.quoted if q.place is None}
        rows = []
        for i, n in enumerate(f.nets, 1):
            comment = []
            q = at_place.get(i) if i in at_place and at_place[i].net == n else loose.get(n)
            if q is not None and q.place is not None:
                comment.append(str(i))
            if q is not None and q.note:
                comment.append(q.note)
            rows.append((f"    {n.initialiser()},", ", ".join(comment)))
        out += align_comments(rows)
        out.append("};")
    out.append("")
    out.append("// clang-format on")
    return "\n".join(out) + "\n"


def align_comments(rows: list[tuple[str, str]]) -> list[str]:
    """Trailing comments of neighbouring lines line up, as the project's formatter has them."""
    out = []
    i = 0
    while i < len(rows):
        if not rows[i][1]:
            out.append(rows[i][0])
            i += 1
            continue
        j = i
        while j < len(rows) and rows[j][1]:
            j += 1
        width = max(len(r[0]) for r in rows[i:j])
        for code, comment in rows[i:j]:
            out.append(f"{code.ljust(width)}  // {comment}")
        i = j
    return out


# ---------------------------------------------------------------------------------------------
# Verification


def verify(descriptions: list[TableFile], countries: Countries, pin: Dataset) -> tuple[str, bool]:
    current = read_table_files()
    lines = [
        "Country network data: check of the described blocks against their descriptions and the data set",
        f"Data set: {pin.name} {pin.version} ({pin.licence})",
        f"Written by: {TOOL_PATH} verify",
        "",
    ]
    ok = True
    all_nets = {a: nets for a, (_, nets) in current.items()}
    for t in descriptions:
        lines.append(f"== {t.file}")
        for b in t.blocks:
            nets = all_nets.get(b.array)
            problems = []
            if nets is None:
                lines.append(f"{b.name} ({b.array}): missing from {t.file}")
                ok = False
                continue
            fixed = {q.net for q in b.quoted}
            generated = [n for n in nets if n not in fixed]
            # Country of every network the description does not fix: wholly inside the country.
            foreign = []
            claimed = []
            for n in generated:
                codes = countries.codes_of(n.base, n.end)
                if b.sole_country and not countries.holds(b.countries, n):
                    foreign.append(f"{n} ({describe_codes(codes)})")
                elif len(codes) != 1 or codes[0][0] not in b.countries:
                    foreign.append(f"{n} ({describe_codes(codes)})")
                elif not countries.holds(b.countries, n):
                    claimed.append(str(n))
            if foreign:
                problems.append("outside " + "/".join(b.countries) + ": " + ", ".join(foreign))
            # Shape: what the country's networks cannot meet is a shortfall, listed, not a failure.
            short = []
            if len(nets) != b.entries:
                short.append(f"{len(nets)} networks of {b.entries}")
            hist = Counter(n.prefix for n in nets)
            short += [f"/{p}: {hist[p]} of {b.prefixes.get(p, 0)}" for p in sorted(set(hist) | set(b.prefixes))
                      if hist[p] != b.prefixes.get(p, 0)]
            if b.first_octets is not None:
                oct_hist = Counter(n.octet for n in nets)
                short += [f"first octet {o}: {oct_hist[o]} of {b.first_octets.get(o, 0)}"
                          for o in sorted(set(oct_hist) | set(b.first_octets))
                          if oct_hist[o] != b.first_octets.get(o, 0)]
            missing = [str(q.net) for q in b.quoted if q.net not in nets]
            if missing:
                problems.append("fixed networks missing: " + ", ".join(missing))
            for q in b.quoted:
                if q.place is not None and (len(nets) < q.place or nets[q.place - 1] != q.net):
                    problems.append(f"{q.net} not at place {q.place}")
            copies = Counter(q.net for q in b.quoted)
            if any(k > max(1, copies[n]) for n, k in Counter(nets).items()):
                problems.append("a network stands twice")
            if not all(n.aligned for n in generated):
                problems.append("a generated network has host bits set")
            if b.order == "rising-prefix" and any(x.prefix > y.prefix for x, y in zip(nets, nets[1:])):
                problems.append("prefix lengths do not rise")
            if b.within == "strict-address" and any(
                    x.base > y.base for x, y in zip(nets, nets[1:])
                    if b.order != "rising-prefix" or x.prefix == y.prefix):
                problems.append("bases do not rise")
            if b.adjoining == 0 and any(x.adjoins(y) for i, x in enumerate(nets) for y in nets[i + 1:]):
                problems.append("networks adjoin")
            # Addresses shared inside the block (only between fixed networks) and with other blocks
            # (only where the description says so).
            inner = [(x, y) for i, x in enumerate(nets) for y in nets[i + 1:] if x.shares_with(y)]
            bad_inner = [f"{x} and {y}" for x, y in inner if x in generated or y in generated]
            if bad_inner:
                problems.append("networks of the block share addresses: " + "; ".join(bad_inner))
            declared = {(q.net, s) for q in b.quoted for s in q.shares}
            shared = set()
            undeclared = []
            for other, onets in sorted(all_nets.items()):
                if other == b.array:
                    continue
                for n in shares_between(nets, onets):
                    shared.add((n, other))
                    if (n, other) not in declared:
                        undeclared.append(f"{n} with {other}")
            if undeclared:
                problems.append("shares addresses undeclared: " + "; ".join(sorted(undeclared)))
            unmet = [f"{n} with {o}" for n, o in sorted(declared - shared)]
            if unmet:
                problems.append("declared sharing not found: " + "; ".join(unmet))
            ok = ok and not problems
            lines.append(f"{b.name} ({b.array}, {'/'.join(b.countries)}): {len(nets)} networks, "
                         f"{len(nets) - len(generated)} fixed, {len(generated)} from the data set, "
                         f"{len(generated) - len(foreign)} of them inside {'/'.join(b.countries)}: "
                         + ("ok" if not problems else "FAILED"))
            for p in problems:
                lines.append(f"  ! {p}")
            if short:
                lines.append("  short of the description: " + "; ".join(short))
            if claimed:
                lines.append("  claimed in part by another country's overlapping rows as well: " + ", ".join(claimed))
            lines.append(f"  prefix lengths: {spread(hist)}")
            if b.first_octets is not None:
                lines.append(f"  first octets: {spread(Counter(n.octet for n in nets), '')}")
            for note in adjoining_notes(b, nets, all_nets):
                lines.append(f"  {note}")
            # Where the data set places the fixed networks: for information, they stay as they are.
            odd = []
            for q in b.quoted:
                codes = countries.codes_of(q.net.base, q.net.end)
                if len(codes) != 1 or codes[0][0] not in b.countries:
                    odd.append(f"{q.net} ({describe_codes(codes)})")
            if odd:
                lines.append("  fixed networks the data set places elsewhere, in part or whole: " + ", ".join(odd))
        lines.append("")
    lines.append("Result: " + ("every described block agrees" if ok else "FAILED"))
    return "\n".join(lines) + "\n", ok


def adjoining_notes(b: Block, nets: list[Net], all_nets: dict[str, list[Net]]) -> list[str]:
    """Pairs of networks where one ends at the other's base, beside the described numbers (which
    the choice of networks does not aim at)."""
    ends = Counter(n.end for n in nets)
    adj = sum(ends[n.base] for n in nets)
    out = [f"pairs that adjoin: {adj}" + (f" (described: {b.adjoining})" if b.adjoining is not None else "")]
    for other, stated in sorted(b.adjoining_with.items()):
        others = all_nets.get(other, [])
        o_ends = Counter(n.end for n in others)
        o_bases = Counter(n.base for n in others)
        cross = sum(o_ends[n.base] + o_bases[n.end] for n in nets)
        out.append(f"pairs that adjoin with {other}: {cross} (described: {stated})")
    return out


def shares_between(nets: list[Net], others: list[Net]) -> list[Net]:
    if not others:
        return []
    ordered = sorted(others, key=lambda n: n.base)
    bases = [n.base for n in ordered]
    widest = max(n.size for n in ordered)
    out = []
    for n in nets:
        # Any network that shares with n has its base in (n.base - widest, n.end).
        i = bisect.bisect_right(bases, n.base - widest)
        j = bisect.bisect_left(bases, n.end)
        if any(n.shares_with(o) for o in ordered[i:j]):
            out.append(n)
    return out


def describe_codes(codes: list[tuple[str, int]]) -> str:
    """The codes that hold at least a hundredth of the addresses, "-" for none."""
    total = sum(c for _, c in codes)
    big = [f"{code} {100 * c / total:.0f}%" for code, c in codes if 100 * c >= total]
    rest = sum(1 for _, c in codes if 100 * c < total)
    return ", ".join(big + ([f"{rest} more below 1%"] if rest else []))


def spread(hist: Counter, mark: str = "/") -> str:
    return " ".join(f"{mark}{k}: {hist[k]}" for k in sorted(hist) if hist[k])


# ---------------------------------------------------------------------------------------------


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("mode", choices=["fetch", "generate", "verify", "check"])
    ap.add_argument("--data", help="the unpacked data set package (default: $QUILLFEN_COUNTRY_DATA_DIR, "
                    "else fetched into the cache)")
    ap.add_argument("--check", action="store_true", help="generate: only compare, write nothing")
    args = ap.parse_args()

    pin = load_dataset_pin()
    folder = Path(args.data) if args.data else fetch(pin)
    if args.mode == "fetch":
        print(folder)
        return 0
    countries = Countries(folder, pin)
    descriptions = load_descriptions()
    failed = False

    if args.mode in ("generate", "check"):
        compare_only = args.check or args.mode == "check"
        filled = fill_all(descriptions, countries)
        differ = []
        for t in descriptions:
            text = render(t, filled, pin)
            path = TABLE_DIR / t.file
            if not path.exists() or path.read_text() != text:
                differ.append(t.file)
                if not compare_only:
                    path.write_text(text)
            if args.mode == "generate":
                for b in t.blocks:
                    for s in filled[b.array].shortfalls:
                        print(f"{t.file}: {b.name}: short: {s}", file=sys.stderr)
        if compare_only and differ:
            print("not what the descriptions and the data set give: " + ", ".join(differ), file=sys.stderr)
            failed = True

    if args.mode in ("verify", "check"):
        report, ok = verify(descriptions, countries, pin)
        if args.mode == "verify":
            REPORT_FILE.write_text(report)
        elif not REPORT_FILE.exists() or REPORT_FILE.read_text() != report:
            sys.stdout.write(report)
            print(f"the kept report {REPORT_FILE.name} is not what verify gives", file=sys.stderr)
            failed = True
        if not ok:
            sys.stdout.write(report)
            print("verification failed", file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
