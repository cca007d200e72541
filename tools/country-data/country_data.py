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

ORDERS = ("any", "rising-prefix", "falling-prefix")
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
        # A network holds the numbers strictly between its base and its end: two networks share
        # an address when one whole number lies strictly inside both. (A base with host bits set
        # can end one past another network's base and still share nothing with it.)
        return max(self.base, other.base) + 1 < min(self.end, other.end)

    def meets(self, other: "Net") -> bool:
        # Some number, whole or not, lies strictly inside both: an address with a dotted fourth
        # part can be fractional, so a base with host bits set that ends one past another
        # network's base meets it in the numbers between that base and the next whole one.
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
class Window:
    """Where the generated networks of one length lie beside a fixed network of the block: all of
    them on one side, or (with a count) that many above it and the rest below."""

    prefix: int
    side: str  # "above" or "below"
    net: Net
    count: int | None


@dataclasses.dataclass
class Zone:
    """An address range [lo, hi) and how many generated networks lie in it."""

    lo: int
    hi: int
    count: int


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
    sole_country: bool = False  # only addresses that no other country's rows claim as well
    windows: list[Window] = dataclasses.field(default_factory=list)
    zones: list[Zone] | None = None  # the generated networks by address range, in place of first octets
    dips: list[int] = dataclasses.field(default_factory=list)  # places lower than the network before
    ordered: int = 0  # the order holds for this many networks from the start (0: all of them)
    parts: list["Block"] = dataclasses.field(default_factory=list)  # lists that follow one another
    first_place: int = 1  # a part's first place in its block
    wide: bool = False  # the plan tries harder before it gives up a network (see plan_octets)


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
            load_extras(block, b)
            block.parts = load_parts(block, b.get("part", []))
            check_description(block, path.name)
            for part in block.parts:
                check_description(part, f"{path.name}: part from place {part.first_place}")
            blocks.append(block)
        out.append(TableFile(d["file"], d["title"].rstrip("\n").split("\n"), blocks))
    return out


def load_extras(block: Block, d: dict) -> None:
    block.windows = [Window(int(w["prefix"]), "above" if "above" in w else "below",
                            parse_net(w.get("above") or w["below"]), w.get("count"))
                     for w in d.get("window", [])]
    if "zones" in d:
        block.zones = [Zone(parse_addr(z["from"]), parse_addr(z["to"]), int(z["count"])) for z in d["zones"]]
    block.dips = [int(x) for x in d.get("dips", [])]
    block.ordered = int(d.get("ordered", 0))
    block.wide = d.get("planner", "") == "wide"


def load_parts(block: Block, parts: list[dict]) -> list[Block]:
    """A block made of lists that follow one another, each with its own lengths, order and ranges.
    The block's fixed networks all have places; each goes to the part that holds its place."""
    out = []
    first = 1
    for d in parts:
        entries = int(d["entries"])
        quoted = [dataclasses.replace(q, place=q.place - first + 1) for q in block.quoted
                  if q.place is not None and first <= q.place < first + entries]
        part = Block(array=block.array, name=block.name, heading="", countries=block.countries, entries=entries,
                     prefixes={int(k): int(v) for k, v in d["prefixes"].items()}, first_octets=None,
                     order=d.get("order", "any"), within=d.get("within", "address"), adjoining=None,
                     adjoining_with={}, quoted=quoted, file=block.file, fill_rank=int(d.get("fill_rank", 0)),
                     first_place=first, sole_country=block.sole_country)
        octets = d.get("first_octets")
        if octets is not None:
            part.first_octets = {int(k): int(v) for k, v in octets.items()}
        load_extras(part, d)
        out.append(part)
        first += entries
    if out:
        if first - 1 != block.entries:
            raise SystemExit(f"{block.array}: the parts hold {first - 1} networks, not {block.entries}")
        if any(q.place is None for q in block.quoted):
            raise SystemExit(f"{block.array}: a block made of parts fixes its networks at places")
        total = Counter()
        for part in out:
            total.update(part.prefixes)
        if +total != +Counter(block.prefixes):
            raise SystemExit(f"{block.array}: the parts' prefix counts are not the block's")
    return out


def parse_addr(text: str) -> int:
    return parse_net(text + "/32").base


def check_description(b: Block, where: str) -> None:
    def fail(msg: str):
        raise SystemExit(f"{where}: {b.array}: {msg}")

    if b.order not in ORDERS or b.within not in WITHIN:
        fail(f"unknown order {b.order!r}/{b.within!r}")
    if sum(b.prefixes.values()) != b.entries:
        fail(f"the prefix counts add up to {sum(b.prefixes.values())}, not {b.entries}")
    if b.zones is not None and sum(z.count for z in b.zones) + len(b.quoted) != b.entries:
        fail(f"the zones hold {sum(z.count for z in b.zones)} generated networks, not {b.entries - len(b.quoted)}")
    if b.first_octets is not None and sum(b.first_octets.values()) != b.entries:
        fail(f"the first-octet counts add up to {sum(b.first_octets.values())}, not {b.entries}")
    places = [q.place for q in b.quoted if q.place is not None]
    if len(places) != len(set(places)) or any(not 1 <= p <= b.entries for p in places):
        fail("places repeat or lie outside the list")
    # A network the list holds more than once is fixed once for each copy: at its place, and at
    # most one copy anywhere the order allows.
    for n, k in Counter(q.net for q in b.quoted).items():
        if k > 1 and sum(q.place is None for q in b.quoted if q.net == n) > 1:
            fail(f"{n} stands more than once without a place for all copies but one")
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

    def __init__(self, ranges: list[tuple[int, int]], salt: str, bounds: list[int] | None = None):
        self.salt = salt
        self.by_prefix: dict[int, set[Net]] = defaultdict(set)
        # What a plan counts a network under: its first octet, or its zone (see `use`).
        self.key = lambda n: n.octet  # noqa: E731
        self.windows: list[Window] = []
        cuts = sorted(set(bounds or []))
        for lo, hi in ranges:
            for cut in cuts[bisect.bisect_right(cuts, lo):bisect.bisect_left(cuts, hi)]:
                for n in largest_cidrs(lo, cut):
                    self.by_prefix[n.prefix].add(n)
                lo = cut
            for n in largest_cidrs(lo, hi):
                self.by_prefix[n.prefix].add(n)

    def use(self, b: Block) -> None:
        """Plans and picks for `b` from here on: by its zones or first octets, inside its windows."""
        if b.zones is not None:
            zones = b.zones
            self.key = lambda n: next((i for i, z in enumerate(zones) if z.lo <= n.base and n.end <= z.hi), None)
        else:
            self.key = lambda n: n.octet  # noqa: E731
        self.windows = b.windows

    def region(self, prefix: int) -> tuple[int, int]:
        """The addresses networks of `prefix` may come from, by the windows that take all of them."""
        lo, hi = 0, 1 << 32
        for w in self.windows:
            if w.prefix == prefix and w.count is None:
                if w.side == "above":
                    lo = max(lo, w.net.end)
                else:
                    hi = min(hi, w.net.base)
        return lo, hi

    def candidates(self, prefix: int, octets: set[int] | None) -> list[Net]:
        nets = self.by_prefix.get(prefix, set())
        if octets is not None:
            nets = {n for n in nets if self.key(n) in octets}
        return sorted(nets, key=lambda n: scatter_key(self.salt, n))

    def take(self, net: Net, prefix: int, lo: int = 0, hi: int = 1 << 32) -> Net:
        """Takes `net` from the free space; when it is larger than `prefix`, takes its first part
        of that length inside [lo, hi) and gives the rest back."""
        self.by_prefix[net.prefix].remove(net)
        while net.prefix < prefix:
            lower = Net(net.base, net.prefix + 1)
            upper = Net(net.base + net.size // 2, net.prefix + 1)
            keep, back = (lower, upper) if pieces(lower, prefix, lo, hi) else (upper, lower)
            self.by_prefix[back.prefix].add(back)
            net = keep
        return net

    def capacity(self, prefix: int, octet: int) -> int:
        """How many networks of `prefix` still fit into the octet's (or zone's) free space."""
        lo, hi = self.region(prefix)
        if (lo, hi) != (0, 1 << 32):
            return sum(pieces(n, prefix, lo, hi) for p, nets in self.by_prefix.items() if p <= prefix
                       for n in nets if self.key(n) == octet)
        return sum(
            (1 << (prefix - p)) * sum(1 for n in nets if self.key(n) == octet)
            for p, nets in self.by_prefix.items()
            if p <= prefix
        )


def pieces(net: Net, prefix: int, lo: int, hi: int) -> int:
    """How many aligned networks of `prefix` inside `net` lie wholly in [lo, hi)."""
    size = 1 << (32 - prefix)
    start = max(net.base, -(-lo // size) * size)
    stop = min(net.end, hi)
    return max(0, (stop - start) // size)


def fill_block(b: Block, countries: Countries, taken_elsewhere: list[Net]) -> Filled:
    own = [q.net for q in b.quoted]
    space = countries.sole_space(b.countries) if b.sole_country else countries.space(b.countries)
    cuts = [(n.base, n.end) for n in taken_elsewhere + own]
    bounds = [x for part in (b.parts or [b]) for z in (part.zones or []) for x in (z.lo, z.hi)]
    free = FreeSpace(subtract(space, cuts), b.array, bounds)
    if not b.parts:
        return fill_part(b, free)
    # Parts are filled by their fill rank (a part that needs the large networks goes first), and
    # stand in the list in their own order.
    filled = {part.first_place: fill_part(part, free) for part in sorted(b.parts, key=lambda p: p.fill_rank)}
    nets, generated, shortfalls = [], set(), []
    for part in b.parts:
        f = filled[part.first_place]
        nets += f.nets
        generated |= f.generated
        shortfalls += [f"from place {part.first_place}: {s}" for s in f.shortfalls]
    return Filled(b, nets, generated, shortfalls)


def fill_part(b: Block, free: FreeSpace) -> Filled:
    """The networks of one list, cut from `free`, in the list's order."""
    own = [q.net for q in b.quoted]
    free.use(b)
    need = Counter(b.prefixes)
    need.subtract(Counter(n.prefix for n in own))
    shortfalls: list[str] = []
    if b.zones is not None:
        zone_need = Counter({i: z.count for i, z in enumerate(b.zones) if z.count})
        plan = plan_octets(free, +need, zone_need, shortfalls, dict(zone_need))
    elif b.first_octets is None:
        plan = {None: +need}
    else:
        octet_need = Counter(b.first_octets)
        octet_need.subtract(Counter(n.octet for n in own))
        plan = plan_octets(free, +need, +octet_need, shortfalls, b.first_octets, b.wide)

    bounds = order_bounds(b)
    generated: list[Net] = []
    quota = window_quota(b, need)
    # A counted window's networks are cut first, where the plan's octets have them, so that the
    # octets' other networks do not use up the room they need; the plan gives up as many.
    for prefix, sides in quota.items():
        for side in sides:
            while side[2] > 0:
                keys = [k for k in plan if k is not None and plan[k][prefix] > 0] or [k for k in plan if k is not None]
                net = None
                for lo_hi in ((side[0], side[1]),):
                    for p in range(prefix, 7, -1):
                        cands = [c for c in free.candidates(p, set(keys)) if pieces(c, prefix, *lo_hi)]
                        if cands:
                            net = free.take(cands[0], prefix, *lo_hi)
                            break
                if net is None:
                    break
                side[2] -= 1
                generated.append(net)
                k = free.key(net)
                if plan.get(k, Counter())[prefix] <= 0:
                    k = None if plan.get(None, Counter())[prefix] > 0 else max(
                        (k2 for k2 in plan if k2 is not None), key=lambda k2: (plan[k2][prefix], -k2))
                plan[k][prefix] -= 1

    def fits(net: Net) -> bool:
        lo, hi = bounds.get(None if b.order == "any" else net.prefix, (-1, 1 << 32))
        if not lo < net.base < hi:
            return False
        # A block described with no adjoining pairs keeps every chosen network clear of the ends
        # of the others.
        return b.adjoining != 0 or not any(net.adjoins(n) for n in own + generated)

    # Networks planned for any octet come last, from what the counted octets leave.
    for octet, counts in sorted(plan.items(), key=lambda kv: (kv[0] is None and len(plan) > 1, kv[0] or 0)):
        for prefix in sorted(counts):
            for _ in range(counts[prefix]):
                net = pick(free, prefix, octet, quota, fits)
                if net is None and b.wide:
                    # The octet has no room left for it: any octet of the country gives it.
                    net = pick(free, prefix, None, quota, fits)
                # Where the country has no network of that length left, one of the next longer
                # length stands in, so that the list keeps its count.
                for longer in sorted(p for p in b.prefixes if p > prefix):
                    if net is not None:
                        break
                    net = pick(free, longer, None if b.wide else octet, quota, fits)
                if net is None:
                    break
                generated.append(net)
    if b.windows:
        generated = trade_lengths(b, free, generated, shortfalls)
    got = Counter(n.prefix for n in generated) + Counter(n.prefix for n in own)
    off = [f"/{p}: {got[p]} of {b.prefixes.get(p, 0)}" for p in sorted(set(got) | set(b.prefixes))
           if got[p] != b.prefixes.get(p, 0)]
    shortfalls[:0] = off
    if len(generated) + len(own) < b.entries:
        shortfalls.insert(0, f"{len(generated) + len(own)} networks of {b.entries}")
    if b.wide and b.first_octets is not None:
        # A wide plan moves networks between octets: the header says every octet's count as it is.
        got_octets = Counter(n.octet for n in generated + own)
        shortfalls[:] = [f for f in shortfalls if not f.startswith("first octet ")] + [
            f"first octet {o}: {got_octets[o]} of {b.first_octets.get(o, 0)}"
            for o in sorted(set(got_octets) | set(b.first_octets)) if got_octets[o] != b.first_octets.get(o, 0)]
    nets = place(b, generated, shortfalls) if b.dips else place(b, generated)
    return Filled(b, nets, set(generated), shortfalls)


def trade_lengths(b: Block, free: FreeSpace, generated: list[Net], shortfalls: list[str]) -> list[Net]:
    """A network that had to be cut outside its length's window trades lengths with a network of
    another length: each is cut anew in the other's octet (or zone), so that the counts per
    length and per octet stay as planned and both lie inside their windows."""
    counted = {w.prefix for w in b.windows if w.count is not None}

    def inside(n: Net) -> bool:
        lo, hi = free.region(n.prefix)
        return lo <= n.base and n.end <= hi

    gen = list(generated)
    for v in [n for n in gen if not inside(n)]:
        for w in sorted(gen, key=lambda n: scatter_key(b.array + ":trade", n)):
            if w.prefix == v.prefix or w.prefix in counted or w not in gen or not inside(w):
                continue
            a = first_free(free, w.prefix, free.key(v))
            if a is None or first_free(free, v.prefix, free.key(w)) is None:
                continue
            got_w = free.take(a, w.prefix, *free.region(w.prefix))
            c = first_free(free, v.prefix, free.key(w))
            if c is None:
                free.by_prefix[got_w.prefix].add(got_w)
                continue
            got_v = free.take(c, v.prefix, *free.region(v.prefix))
            free.by_prefix[v.prefix].add(v)
            free.by_prefix[w.prefix].add(w)
            gen[gen.index(v)] = got_v
            gen[gen.index(w)] = got_w
            break
        else:
            # No length fits the octet any more: the network moves into its window in another
            # octet (the octet counts say so).
            c = first_free(free, v.prefix, None)
            if c is None:
                shortfalls.append(f"{v} lies outside the window of its length")
                continue
            got_v = free.take(c, v.prefix, *free.region(v.prefix))
            free.by_prefix[v.prefix].add(v)
            gen[gen.index(v)] = got_v
    return gen


def first_free(free: FreeSpace, prefix: int, key) -> Net | None:
    """The free network a network of `prefix` under `key` would be cut from, inside its window."""
    lo, hi = free.region(prefix)
    for p in range(prefix, 7, -1):
        for c in free.candidates(p, None if key is None else {key}):
            if pieces(c, prefix, lo, hi):
                return c
    return None


def window_quota(b: Block, need: Counter) -> dict[int, list[tuple[Window, int, int, int]]]:
    """Per length with a counted window: the ranges its networks go to, each with how many."""
    out: dict[int, list[tuple[Window, int, int, int]]] = {}
    for w in b.windows:
        if w.count is None:
            continue
        above = (w.net.end, 1 << 32, w.count)
        below = (0, w.net.base, need[w.prefix] - w.count)
        out[w.prefix] = [list(r) for r in (above, below)]
    return out


def pick(free: FreeSpace, prefix: int, octet: int | None, quota=None, fits=None) -> Net | None:
    """The next network of `prefix` (in `octet` where given): a free network of exactly that
    length where there is one, else the first part of the smallest larger one; inside the
    length's windows, and for a counted window on the side still short of networks; where `fits`
    is given, the first such network it accepts."""
    lo, hi = free.region(prefix)
    ranges = [(lo, hi, None)] + ([(0, 1 << 32, None)] if (lo, hi) != (0, 1 << 32) else [])
    if quota and prefix in quota:
        ranges = [(max(lo, r[0]), min(hi, r[1]), r) for r in quota[prefix] if r[2] > 0] + ranges
    size = 1 << (32 - prefix)
    for rlo, rhi, counted in ranges:
        for p in range(prefix, 7, -1):
            cands = free.candidates(p, None if octet is None else {octet})
            if (rlo, rhi) != (0, 1 << 32):
                cands = [c for c in cands if pieces(c, prefix, rlo, rhi)]
            for c in cands:
                # `fits` judges the network `take` cuts: the first of its length inside the range.
                if fits is None or fits(Net(max(c.base, -(-rlo // size) * size), prefix)):
                    if counted is not None:
                        counted[2] -= 1
                    return free.take(c, prefix, rlo, rhi)
    return None


def order_groups(b: Block) -> list[tuple[int | None, int, int]]:
    """The runs of the list inside which the networks rise by address: (prefix length or None for
    the whole list, first place, last place)."""
    if b.order == "any":
        return [(None, 1, b.entries)]
    out, first = [], 1
    for p in sorted(b.prefixes, reverse=b.order == "falling-prefix"):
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
                described: dict[int, int], wide: bool = False) -> dict[int, Counter]:
    """How many networks of each length go under each counted first octet.

    Networks cut from an octet's free space fit when, for every length q, the networks of length q
    or shorter, counted in networks of length q, are no more than the networks of length q that
    the free space holds. A plan starts with every network of the longest length; then, the
    shortest lengths first, networks are made larger one by one where the octet keeps the most
    room, and first where the octet has a free network of just that length. Where the room runs
    out, the plan is made again with one network fewer of the shortest length (one more of the
    longest), until it fits: so a shortfall lands on the fewest, largest networks.

    A wide plan (`planner = "wide"` in a description) tries a second way to choose the octet
    before it gives up a network, moves a network it gives up to the next longer length only,
    and gives the networks an octet has no room for to the octets with the most room left: the
    list keeps its length, and the networks of one length keep near their described places."""
    longest = max(need)
    lengths = sorted(need)
    octets = sorted(octet_need)
    windows, free.windows = free.windows, []  # the plan counts all room; picks keep to windows
    room = {o: {q: free.capacity(q, o) for q in lengths} for o in octets}
    free.windows = windows
    exact = {o: {q: len(free.candidates(q, {o})) for q in lengths} for o in octets}
    start = {}
    for o in octets:
        start[o] = min(octet_need[o], room[o][longest])
        if start[o] < octet_need[o]:
            shortfalls.append(f"first octet {o}: {described[o] - octet_need[o] + start[o]} of {described[o]}")
    if wide:
        for _ in range(sum(octet_need.values()) - sum(start.values())):
            spare = [o for o in octets if room[o][longest] > start[o]]
            if not spare:
                break
            start[max(spare, key=lambda o: (room[o][longest] - start[o], -o))] += 1
    want = Counter(need)
    want[longest] = sum(start.values()) - sum(n for p, n in want.items() if p != longest)
    elsewhere = Counter()
    while True:
        for variant in ((0, 1) if wide else (0,)):
            plan = try_plan(want, lengths, octets, room, exact, start, variant)
            if plan is not None:
                if elsewhere:
                    # The networks the counted octets have no room for come from any octet of
                    # the country, each in place of one of the longest in the fullest octet.
                    for _ in range(sum(elsewhere.values())):
                        o = max(octets, key=lambda o: (plan[o][longest], -o))
                        plan[o][longest] -= 1
                    plan[None] = elsewhere
                return plan
        shortest = next(p for p in lengths if p != longest and want[p] > 0)
        want[shortest] -= 1
        want[longest] += 1
        if wide:
            elsewhere[shortest] += 1


def try_plan(want: Counter, lengths: list[int], octets: list[int], room, exact, start,
             variant: int = 0) -> dict[int, Counter] | None:
    """The second way (variant 1) chooses the octet whose room stays widest at every length."""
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
                if variant == 1:
                    widest = min((room[o][q] - used[o][q] - (1 << (q - p)) + (1 if q == longest else 0))
                                 / max(1, room[o][q]) for q in lengths if q >= p)
                    key = (exact[o][p] > plan[o][p], widest, -o)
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


def place(b: Block, generated: list[Net], shortfalls: list[str] | None = None) -> list[Net]:
    if b.dips:
        return place_with_dips(b, generated, shortfalls if shortfalls is not None else [])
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
    elif b.order == "falling-prefix":
        rest.sort(key=lambda n: (-n.prefix, key(n)))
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


def place_with_dips(b: Block, generated: list[Net], shortfalls: list[str]) -> list[Net]:
    """A list rising by address but for the dips: the places that stand lower than the network
    before them. Before each dip stands a network taken out of the rising run (a fixed network
    there, else the highest of those the fixed places leave over); the rest rise, so that the
    fixed networks keep their places."""
    slots: list[Net | None] = [None] * b.entries
    for q in b.quoted:
        slots[q.place - 1] = q.net
    lifted = {d - 2 for d in b.dips if slots[d - 2] is None}  # 0-based slots of the lifted networks
    held = {d - 2 for d in b.dips if slots[d - 2] is not None}  # fixed networks that stand lifted
    rest = sorted(generated, key=lambda n: (n.base, n.prefix))
    # Between two fixed networks of the rising run stand exactly the networks whose addresses lie
    # between theirs; where there are more, the highest of them are left over for lifting.
    anchors = [i for i, s in enumerate(slots) if s is not None and i not in held]
    spare: list[Net] = []
    runs: dict[int, list[Net]] = {}
    edges = [-1] + anchors + [b.entries]
    for left, right in zip(edges, edges[1:]):
        room = [i for i in range(left + 1, right) if slots[i] is None and i not in lifted]
        lo = slots[left].base if left >= 0 else -1
        hi = slots[right].base if right < b.entries else 1 << 33
        inside = [n for n in rest if lo < n.base < hi]
        if len(inside) < len(room):
            shortfalls.append(f"{len(inside)} networks between places {left + 1} and {right + 1}, "
                              f"{len(room)} wanted")
        spare += inside[len(room):]
        for i, n in zip(room, inside):
            runs[i] = n
    spare.sort(key=lambda n: (n.base, n.prefix))
    for i in sorted(lifted, reverse=True):
        if spare:
            runs[i] = spare.pop()
    out = []
    for i, s in enumerate(slots):
        n = s if s is not None else runs.get(i)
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
        # A network fixed twice (at a place, and anywhere or at another place) has a note for each.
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
            space = countries.space(b.countries)
            for n in generated:
                # A block that takes only the country's sole space must keep to it; the others
                # keep to the country's ranges, and the report names their networks that another
                # country's overlapping rows claim in part as well.
                if not (countries.holds(b.countries, n) if b.sole_country else covered(space, n)):
                    foreign.append(f"{n} ({describe_codes(countries.codes_of(n.base, n.end))})")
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
            # Only a network fixed more than once may stand more than once, as often as it is fixed.
            copies = Counter(q.net for q in b.quoted)
            if any(k > max(1, copies[n]) for n, k in Counter(nets).items()):
                problems.append("a network stands twice")
            problems += order_problems(b, nets)
            if not all(n.aligned for n in generated):
                problems.append("a generated network has host bits set")
            if b.adjoining == 0 and any(x.adjoins(y) for i, x in enumerate(nets) for y in nets[i + 1:]):
                problems.append("networks adjoin")
            # Addresses shared inside the block (only between fixed networks) and with other blocks
            # (only where the description says so).
            inner = [(x, y) for i, x in enumerate(nets) for y in nets[i + 1:] if x.shares_with(y)]
            bad_inner = [f"{x} and {y}" for x, y in inner if x in generated or y in generated]
            if bad_inner:
                problems.append("networks of the block share addresses: " + "; ".join(bad_inner))
            # A whole address in common must be declared; a declaration holds where the networks
            # meet at all (a fixed network may meet another block's only between two whole numbers).
            declared = {(q.net, s) for q in b.quoted for s in q.shares}
            shared = set()
            undeclared = []
            for other, onets in sorted(all_nets.items()):
                if other == b.array:
                    continue
                for n in shares_between(nets, onets, Net.meets):
                    shared.add((n, other))
                for n in shares_between(nets, onets):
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


def order_problems(b: Block, nets: list[Net]) -> list[str]:
    """Where the list breaks its order: the order of prefix lengths, the rise by address inside
    one length (or along a part with dips, exactly at the dips)."""
    out = []
    if b.parts:
        start = 0
        for part in b.parts:
            out += [f"from place {part.first_place}: {p}" for p in order_problems(part, nets[start:start + part.entries])]
            start += part.entries
        return out
    # A window keeps the chosen networks of its length on one side of its network (or, with a
    # count, that many above it and the rest below).
    fixed = {q.net for q in b.quoted}
    for w in b.windows:
        chosen = [n for n in nets if n.prefix == w.prefix and n not in fixed]
        above = sum(n.base >= w.net.end for n in chosen)
        below = sum(n.end <= w.net.base for n in chosen)
        want = (len(chosen), 0) if w.side == "above" else (0, len(chosen))
        if w.count is not None:
            want = (w.count, len(chosen) - w.count)
        if (above, below) != want:
            out.append(f"/{w.prefix}: {above} above {w.net} and {below} below, not {want[0]} and {want[1]}")
    span = nets[:b.ordered or len(nets)]
    pairs = list(zip(span, span[1:]))
    if b.order == "rising-prefix" and any(x.prefix > y.prefix for x, y in pairs):
        out.append("prefix lengths do not rise")
    if b.order == "falling-prefix" and any(x.prefix < y.prefix for x, y in pairs):
        out.append("prefix lengths do not fall")
    if b.dips:
        dips = [i + 2 for i, (x, y) in enumerate(pairs) if y.base < x.base]
        if dips != b.dips:
            out.append(f"lower than the network before at places {dips}, not {b.dips}")
    elif b.within == "address" and b.order != "any":
        # A fixed network placed at the head or the tail of its length's run stands where the
        # description puts it; the networks between (fixed ones placed among them too) rise.
        placed = {q.place - 1 for q in b.quoted if q.place is not None and q.place <= len(span)
                  and span[q.place - 1] == q.net}
        start = 0
        while start < len(span):
            stop = start
            while stop + 1 < len(span) and span[stop + 1].prefix == span[start].prefix:
                stop += 1
            lo, hi = start, stop
            while lo <= hi and lo in placed:
                lo += 1
            while hi >= lo and hi in placed:
                hi -= 1
            if any(span[i + 1].base < span[i].base for i in range(lo, hi)):
                out.append("networks of one length do not rise by address")
                break
            start = stop + 1
    elif b.within == "strict-address":
        if any(y.base < x.base for x, y in pairs if b.order == "any" or x.prefix == y.prefix):
            out.append("bases do not rise")
    return out


def covered(space: list[tuple[int, int]], n: Net) -> bool:
    """Whether the country's ranges (merged, as the networks are chosen from them) hold all of `n`.
    The data set nests a few more specific ranges inside others; a network counts as the
    country's where the country's own ranges hold it."""
    i = bisect.bisect_right(space, (n.base, 1 << 33)) - 1
    return i >= 0 and space[i][0] <= n.base and n.end <= space[i][1]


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


def shares_between(nets: list[Net], others: list[Net], test=Net.shares_with) -> list[Net]:
    """The networks of `nets` that share an address with one of `others` (by `test`)."""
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
        if any(test(n, o) for o in ordered[i:j]):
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
