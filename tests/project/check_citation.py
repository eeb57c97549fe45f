# SPDX-License-Identifier: Apache-2.0
"""Checks CITATION.cff: a YAML mapping in the Citation File Format 1.2.0 with its required keys
(cff-version, message, title, authors, each author a person or an entity), only keys the format
defines, a valid release date, the project's licence, and the project's version.

There is no CFF validator in Debian, so this checks what a reader of the file relies on.

usage: check_citation.py CITATION_CFF PROJECT_VERSION [RELEASE_DATE]
(RELEASE_DATE, YYYY-MM-DD: the date-released it must give)
"""
import datetime
import sys

import yaml

# The top-level keys of CFF 1.2.0; a misspelt key would otherwise be ignored silently.
KNOWN_KEYS = {
    "abstract", "authors", "cff-version", "commit", "contact", "date-released", "doi",
    "identifiers", "keywords", "license", "license-url", "message", "preferred-citation",
    "references", "repository", "repository-artifact", "repository-code", "title", "type", "url",
    "version",
}
REQUIRED_KEYS = ("cff-version", "message", "title", "authors")


def problems(citation: object, project_version: str, release_date: str = "") -> list:
    if not isinstance(citation, dict):
        return ["the file is not a YAML mapping"]
    found = [f"missing required key '{key}'" for key in REQUIRED_KEYS if key not in citation]
    found += [f"unknown key '{key}'" for key in sorted(set(citation) - KNOWN_KEYS)]
    if citation.get("cff-version") != "1.2.0":
        found.append(f"cff-version is {citation.get('cff-version')!r}, expected '1.2.0'")
    for key in ("message", "title"):
        if key in citation and not (isinstance(citation[key], str) and citation[key].strip()):
            found.append(f"'{key}' must be a non-empty text")
    authors = citation.get("authors")
    if not isinstance(authors, list) or not authors:
        found.append("'authors' must be a non-empty list")
    else:
        for index, author in enumerate(authors):
            # A person has family-names or given-names; an entity has a name.
            if not isinstance(author, dict) or not (
                    author.get("name") or author.get("family-names") or author.get("given-names")):
                found.append(f"author {index} has neither a name nor family or given names")
    if citation.get("type", "software") not in ("software", "dataset"):
        found.append(f"type {citation.get('type')!r} is neither 'software' nor 'dataset'")
    released = citation.get("date-released")
    if released is not None:
        try:
            datetime.date.fromisoformat(str(released))
        except ValueError:
            found.append(f"date-released {released!r} is not a date YYYY-MM-DD")
    if release_date and str(released) != release_date:
        found.append(f"date-released is {released!r}, the release's date is '{release_date}'")
    if citation.get("license") != "Apache-2.0":
        found.append(f"license is {citation.get('license')!r}, the project's is 'Apache-2.0'")
    # Compared as text: an unquoted 0.10 would be read as a number and lose its zero.
    version = citation.get("version")
    if not isinstance(version, str) or version != project_version:
        found.append(f"version is {version!r}, the project's is '{project_version}'")
    return found


def main() -> int:
    path, project_version = sys.argv[1:3]
    release_date = sys.argv[3] if len(sys.argv) > 3 else ""
    with open(path, encoding="utf-8") as source:
        citation = yaml.safe_load(source)
    found = problems(citation, project_version, release_date)
    for problem in found:
        print(f"{path}: {problem}")
    if found:
        return 1
    print(f"{path}: CFF 1.2.0, version {project_version}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
