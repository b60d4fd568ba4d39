#!/usr/bin/env python3
"""Writes the table of the countries' time zones that a new event's zone is taken from.

For every ISO 3166-1 country of Debian's iso-codes, its zones as the system's zone database (tzdata)
lists them in its country table zone.tab (a zone of zone1970.tab that zone.tab does not list for the
country is added after them). A country is settled when it has one zone, or when Unicode CLDR
(Debian's unicode-cldr-core) names its primary zone, which then comes first; every other country
offers its zones, the first proposed. The output is a C++ list of initialisers:

    {276, true, "Europe/Berlin;Europe/Busingen"},

    make_zones.py --iso-codes /usr/share/iso-codes/json/iso_3166-1.json \
        --zoneinfo /usr/share/zoneinfo --cldr /usr/share/unicode/cldr/common --out countryzones.inc
"""

import argparse
import json
import os
import sys
import xml.etree.ElementTree as ET


def read_tab(path):
    """The rows of a zone table as (country codes, zone), in file order."""
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 3:
                sys.exit(f"make_zones: unreadable line in {path}: {line!r}")
            rows.append((fields[0].split(","), fields[2]))
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--iso-codes", required=True)
    ap.add_argument("--zoneinfo", required=True)
    ap.add_argument("--cldr", required=True)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()

    with open(a.iso_codes, encoding="utf-8") as f:
        numbers = {c["alpha_2"]: int(c["numeric"]) for c in json.load(f)["3166-1"]}

    zones = {}
    for codes, zone in read_tab(os.path.join(a.zoneinfo, "zone.tab")):
        zones.setdefault(codes[0], []).append(zone)
    for codes, zone in read_tab(os.path.join(a.zoneinfo, "zone1970.tab")):
        for code in codes:
            listed = zones.setdefault(code, [])
            if zone not in listed and code == codes[0]:
                listed.append(zone)

    meta = ET.parse(os.path.join(a.cldr, "supplemental", "metaZones.xml")).getroot()
    primary = {p.get("iso3166"): p.text.strip() for p in meta.iter("primaryZone")}

    lines = []
    for code, number in sorted(numbers.items(), key=lambda c: c[1]):
        listed = zones.get(code, [])
        if not listed:
            continue
        settled = len(listed) == 1
        first = primary.get(code)
        if first and first not in listed:
            # CLDR keeps a zone's older name ("Europe/Kiev"), which tzdata links to its new one.
            path = os.path.join(a.zoneinfo, first)
            same = [z for z in listed if os.path.exists(path) and os.path.samefile(path, os.path.join(a.zoneinfo, z))]
            first = same[0] if same else None
        if first in listed:
            listed = [first] + [z for z in listed if z != first]
            settled = True
        for z in listed:
            if '"' in z or "\\" in z or ";" in z:
                sys.exit(f"make_zones: unexpected zone name {z!r}")
        lines.append(f'{{{number}, {"true" if settled else "false"}, "{";".join(listed)}"}},')
    if len(lines) < 200:
        sys.exit(f"make_zones: only {len(lines)} countries with zones (install tzdata and iso-codes)")

    tmp = a.out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("// Written by make_zones.py from tzdata, iso-codes and CLDR; not to be edited.\n")
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, a.out)


if __name__ == "__main__":
    main()
