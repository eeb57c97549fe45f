#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks that the API reference lists exactly the functions the shared library exports.

    check_reference.py DOXYGEN_XML_DIR LIBRARY SITE_HTML_DIR

Three lists must be equal: the sv_* functions the library defines (nm -D), the functions the
header's Doxygen XML documents, and the C functions the site's C reference pages declare (the
Breathe ids c.sv_*). Every documented function must also carry a description of each parameter
and, unless it returns void, of its result, and belong to one family (a Doxygen group).
"""
import html.parser
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree


def exported(library):
    output = subprocess.run(
        ["nm", "-D", "--defined-only", library], check=True, capture_output=True, text=True
    ).stdout
    names = set()
    for line in output.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] == "T":
            names.add(fields[2].split("@")[0])
    return names


def documented(xml_dir):
    """Functions of the header's XML, with the problems found in their documentation."""
    problems = []
    names = set()
    header = ElementTree.parse(os.path.join(xml_dir, "stavelin_8h.xml")).getroot()
    grouped = set()
    for name in os.listdir(xml_dir):
        if name.startswith("group__"):
            group = ElementTree.parse(os.path.join(xml_dir, name)).getroot()
            for member in group.iter("memberdef"):
                if member.get("kind") == "function":
                    grouped.add(member.findtext("name"))
    for member in header.iter("memberdef"):
        if member.get("kind") != "function":
            continue
        name = member.findtext("name")
        names.add(name)
        params = [p.findtext("declname") for p in member.findall("param") if p.findtext("declname")]
        described = {
            item.findtext("parameternamelist/parametername")
            for item in member.iter("parameteritem")
        }
        for param in params:
            if param not in described:
                problems.append(f"{name}: parameter {param} has no @param")
        returns_void = (member.findtext("type") or "").strip() == "void"
        has_return = any(s.get("kind") == "return" for s in member.iter("simplesect"))
        if not returns_void and not has_return:
            problems.append(f"{name}: no @return")
        if name not in grouped:
            problems.append(f"{name}: in no family (@defgroup)")
    return names, problems


class _Ids(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.ids = set()

    def handle_starttag(self, tag, attrs):
        for key, value in attrs:
            if key == "id" and value and re.fullmatch(r"c\.sv_[a-z0-9_]+", value):
                self.ids.add(value[2:])


def on_site(site_dir):
    parser = _Ids()
    c_api = os.path.join(site_dir, "c-api")
    for name in sorted(os.listdir(c_api)):
        if name.endswith(".html"):
            with open(os.path.join(c_api, name), encoding="utf-8") as page:
                parser.feed(page.read())
    return parser.ids


def compare(what, expected, actual, failures):
    for name in sorted(expected - actual):
        failures.append(f"{name}: exported but missing from {what}")
    for name in sorted(actual - expected):
        failures.append(f"{name}: in {what} but not exported")


def main(xml_dir, library, site_dir):
    exports = exported(library)
    if not exports:
        sys.exit(f"{library} exports no sv_* function")
    names, failures = documented(xml_dir)
    compare("the Doxygen reference", exports, names, failures)
    compare("the site's C reference", exports, on_site(site_dir), failures)
    for failure in failures:
        print(failure)
    if failures:
        sys.exit(1)
    print(f"{len(exports)} exported functions, each documented once with every parameter and result")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
