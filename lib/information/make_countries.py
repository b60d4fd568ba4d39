#!/usr/bin/env python3
"""Writes "Countries.csv", the country table both programs ship, from maintained packages.

Every ISO 3166-1 country of Debian's iso-codes (numbers, codes, English, German and French names),
with the IOC code, the currency and the calling code of the npm package world-countries, the decimal
separator, the EU membership and the German currency names of Unicode CLDR (Debian's
unicode-cldr-core), and the names of the currencies' fractions of Debian's ruby-money. The columns
are those the reference-data loader reads; "name" is the German name, as for the rest of the table.

    make_countries.py --iso-codes /usr/share/iso-codes/json/iso_3166-1.json \
        --locales /usr/share/locale --cldr /usr/share/unicode/cldr/common \
        --money .../currency_iso.json --world-countries .../countries.json --out Countries.csv
"""

import argparse
import gettext
import json
import os
import sys
import xml.etree.ElementTree as ET

COLUMNS = ["isono", "isoalpha2", "isoalpha3", "ioccode", "ucicode", "name", "decisep", "areacode", "currency",
           "currencyname", "currencyfracname", "eu", "used", "EN", "de", "fr"]


def translations(locales, language):
    """The iso-codes catalogue of the language, or one that leaves every name as it is."""
    try:
        return gettext.translation("iso_3166-1", locales, languages=[language])
    except OSError:
        sys.exit(f"make_countries: no {language} country names under {locales} (install iso-codes)")


def translated(catalogue, country):
    """The country's short name in the catalogue's language: its common name where it has one and the
    catalogue translates it (maybe to the same text), else its name's translation."""
    entries = getattr(catalogue, "_catalog", {})
    for key in ("common_name", "name"):
        text = country.get(key)
        if text and entries.get(text):
            return entries[text]
    return country.get("common_name") or country["name"]


class CLDR:
    """The parts of CLDR the table needs: decimal separators, currencies, their German names, the EU."""

    def __init__(self, root):
        self.main = os.path.join(root, "main")
        supplemental = ET.parse(os.path.join(root, "supplemental", "supplementalData.xml")).getroot()
        self.parents = {}
        for p in supplemental.iter("parentLocale"):
            if p.get("component"):
                continue
            for loc in p.get("locales", "").split():
                self.parents[loc] = p.get("parent")
        eu = [g for g in supplemental.iter("group") if g.get("type") == "EU" and not g.get("status")]
        if not eu:
            sys.exit("make_countries: CLDR names no EU")
        self.eu = set(eu[0].get("contains").split())
        self.currency = {}
        for region in supplemental.iter("region"):
            for c in region.findall("currency"):
                if c.get("to") is None and c.get("tender") != "false":
                    self.currency.setdefault(region.get("iso3166"), c.get("iso4217"))
                    break
        likely = ET.parse(os.path.join(root, "supplemental", "likelySubtags.xml")).getroot()
        self.likely = {s.get("from"): s.get("to") for s in likely.iter("likelySubtag")}
        # The languages of each territory, official ones first, then by share of the population.
        self.languages = {}
        for t in supplemental.iter("territory"):
            spoken = [(l.get("officialStatus") is None, -float(l.get("populationPercent", "0")), l.get("type"))
                      for l in t.findall("languagePopulation")]
            if spoken:
                self.languages[t.get("type")] = [lang for _, _, lang in sorted(spoken)]
        self.files = {}
        names = self.read("de").find("numbers/currencies")
        self.currency_names = {}
        for c in names.findall("currency") if names is not None else []:
            for d in c.findall("displayName"):
                if d.get("count") is None and d.text:
                    self.currency_names[c.get("type")] = d.text
                    break

    def read(self, locale):
        if locale not in self.files:
            path = os.path.join(self.main, locale + ".xml")
            self.files[locale] = ET.parse(path).getroot() if os.path.exists(path) else None
        return self.files[locale]

    def chain(self, locale):
        """The locale and those it inherits from, down to root."""
        while locale:
            yield locale
            if locale in self.parents:
                locale = self.parents[locale]
            elif "_" in locale:
                locale = locale.rsplit("_", 1)[0]
            else:
                locale = "root" if locale != "root" else None

    def decimal(self, alpha2):
        """The decimal separator of the territory's most likely language, in Latin digits."""
        likely = self.likely.get("und_" + alpha2, "")
        parts = likely.split("_")
        candidates = [likely, parts[0] + "_" + alpha2] if len(parts) == 3 else []
        candidates += [lang + "_" + alpha2 for lang in self.languages.get(alpha2, [])]
        for start in candidates + ["root"]:
            if self.read(start) is None:
                continue
            for locale in self.chain(start):
                doc = self.read(locale)
                if doc is None:
                    continue
                for s in doc.iter("symbols"):
                    if s.get("numberSystem") == "latn" and s.find("decimal") is not None:
                        return s.find("decimal").text
        return "."


def calling_code(idd):
    """The international calling code: the root with its one suffix, or with what all suffixes share
    (the zones +1 and +7); empty where that leaves a single digit of another zone."""
    root, suffixes = idd.get("root", ""), idd.get("suffixes") or []
    if not root:
        return ""
    if len(suffixes) == 1:
        return root + suffixes[0]
    shared = os.path.commonprefix(suffixes) if suffixes else ""
    code = root + shared
    return code if len(code) > 2 or code in ("+1", "+7") else ""


def currency_of(country, cldr):
    """The country's own currency: among those world-countries lists, the one CLDR holds current for
    the territory, else the first with an ISO 4217 name; CLDR's alone where the list is empty."""
    listed = list((country or {}).get("currencies") or {})
    current = cldr.currency.get(country["cca2"]) if country else None
    if current in listed:
        return current
    for code in listed:
        if code in cldr.currency_names:
            return code
    return listed[0] if listed else (current or "")


def rows(args):
    iso = json.load(open(args.iso_codes, encoding="utf-8"))["3166-1"]
    world = {c["cca2"]: c for c in json.load(open(args.world_countries, encoding="utf-8"))}
    money = json.load(open(args.money, encoding="utf-8"))
    cldr = CLDR(args.cldr)
    de, fr = translations(args.locales, "de"), translations(args.locales, "fr")
    out = []
    for c in iso:
        alpha2 = c["alpha_2"]
        w = world.get(alpha2)
        if w is not None and w.get("cca3") != c["alpha_3"]:
            sys.exit(f"make_countries: {alpha2} is {c['alpha_3']} in iso-codes, {w.get('cca3')} in world-countries")
        if w is None:
            w = {"cca2": alpha2}
        ioc = w.get("cioc") or ""
        currency = currency_of(w, cldr)
        subunit = (money.get(currency.lower()) or {}).get("subunit") or ""
        german = translated(de, c)
        out.append({
            "isono": str(int(c["numeric"])),
            "isoalpha2": alpha2,
            "isoalpha3": c["alpha_3"],
            "ioccode": ioc,
            "ucicode": ioc,  # the UCI names nations by their IOC codes
            "name": german,
            "decisep": cldr.decimal(alpha2),
            "areacode": calling_code(w.get("idd") or {}),
            "currency": currency,
            "currencyname": cldr.currency_names.get(currency, ""),
            "currencyfracname": subunit,
            "eu": "1" if alpha2 in cldr.eu else "0",
            "used": "1",
            "EN": c.get("common_name") or c["name"],
            "de": german,
            "fr": translated(fr, c),
        })
    out.sort(key=lambda r: int(r["isono"]))
    return out


def write(table, path):
    lines = [";".join(f'"{c}"' for c in COLUMNS)]
    for r in table:
        for c in COLUMNS:
            # The loader splits at every ";" and strips one pair of quotes: neither may be in a value.
            if ";" in r[c] or '"' in r[c] or "\n" in r[c]:
                sys.exit(f"make_countries: {r['isoalpha2']} {c} {r[c]!r} cannot be written")
        lines.append(";".join(f'"{r[c]}"' for c in COLUMNS))
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, path)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--iso-codes", required=True)
    p.add_argument("--locales", required=True)
    p.add_argument("--cldr", required=True)
    p.add_argument("--money", required=True)
    p.add_argument("--world-countries", required=True)
    p.add_argument("--out", required=True)
    args = p.parse_args()
    for name in ("iso_codes", "cldr", "money", "world_countries"):
        if not os.path.exists(getattr(args, name)):
            sys.exit(f"make_countries: {getattr(args, name)} not found (run scripts/setup)")
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    write(rows(args), args.out)


if __name__ == "__main__":
    main()
