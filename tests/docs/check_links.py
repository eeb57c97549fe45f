#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks that every local link of the documentation site leads to a file of the site.

    check_links.py SITE_HTML_DIR

Sphinx checks its own cross-references, but not the links into the Doxygen HTML copied in
beside it, nor the Doxygen main pages' links back to the site; a renamed page or an output
directory moved by the build would leave them dead. Every page Sphinx wrote and the two Doxygen
main pages are read; links with a scheme (http:, mailto:...) are not followed.
"""
import glob
import html.parser
import os
import sys
import urllib.parse


class _Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.targets = []

    def handle_starttag(self, tag, attrs):
        for key, value in attrs:
            if key in ("href", "src") and value:
                self.targets.append(value)


def main(site):
    pages = [p for p in glob.glob(os.path.join(site, "**", "*.html"), recursive=True)
             if not os.path.relpath(p, site).startswith("doxygen" + os.sep)]
    pages += glob.glob(os.path.join(site, "doxygen", "*", "html", "index.html"))
    checked, broken = 0, []
    for page in sorted(pages):
        parser = _Links()
        with open(page, encoding="utf-8") as stream:
            parser.feed(stream.read())
        for target in parser.targets:
            parts = urllib.parse.urlsplit(target)
            if parts.scheme or parts.netloc or not parts.path:
                continue
            checked += 1
            path = os.path.normpath(os.path.join(os.path.dirname(page), urllib.parse.unquote(parts.path)))
            if not os.path.exists(path):
                broken.append(f"{os.path.relpath(page, site)}: {target}")
    for line in broken:
        print(f"dead link: {line}")
    if not pages or broken:
        sys.exit(1)
    print(f"{checked} local links of {len(pages)} pages, none dead")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
