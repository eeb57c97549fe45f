# SPDX-License-Identifier: Apache-2.0
"""Links from the Sphinx pages into the Doxygen HTML copied into the site.

``{cpp}`stavelin::Ladder``` links a class, struct or function of the C++ core to its Doxygen page,
found in the tag file of the core's Doxygen run; a name the tag file does not have is a warning
(an error under -W), so a renamed type cannot leave a dead link. ``{doxygen-html}`cpp``` (or
``c``) links the index of that Doxygen output.
"""
import os
import posixpath
import xml.etree.ElementTree as ElementTree

from docutils import nodes
from sphinx.util import logging

logger = logging.getLogger(__name__)
_targets = None


def _load_targets():
    global _targets
    if _targets is not None:
        return _targets
    _targets = {}
    tag_file = os.environ.get("STAVELIN_DOXYGEN_CPP_TAG")
    if not tag_file or not os.path.exists(tag_file):
        return _targets
    root = ElementTree.parse(tag_file).getroot()
    for compound in root.findall("compound"):
        kind = compound.get("kind")
        name = compound.findtext("name")
        filename = compound.findtext("filename")
        if kind in ("class", "struct", "namespace", "concept") and name and filename:
            _targets.setdefault(name, filename if filename.endswith(".html") else filename + ".html")
        if kind not in ("namespace", "class", "struct"):
            continue
        for member in compound.findall("member"):
            if member.get("kind") not in ("function", "typedef", "enumeration", "variable"):
                continue
            member_name = f"{name}::{member.findtext('name')}"
            anchor_file = member.findtext("anchorfile")
            anchor = member.findtext("anchor")
            if anchor_file and anchor:
                _targets.setdefault(member_name, f"{anchor_file}#{anchor}")
    return _targets


def _to_site_root(inliner):
    docname = inliner.document.settings.env.docname
    return "../" * docname.count("/")


def cpp_role(name, rawtext, text, lineno, inliner, options=None, content=None):
    target = _load_targets().get(text)
    if target is None:
        message = inliner.reporter.warning(f"no C++ core entity named {text!r} in the Doxygen tag file", line=lineno)
        return [nodes.literal(rawtext, text), message], []
    uri = _to_site_root(inliner) + posixpath.join("doxygen", "cpp", "html", target)
    return [nodes.reference(rawtext, "", nodes.literal(text, text), refuri=uri)], []


def doxygen_html_role(name, rawtext, text, lineno, inliner, options=None, content=None):
    if text not in ("c", "cpp"):
        message = inliner.reporter.warning(f"no Doxygen output named {text!r}", line=lineno)
        return [nodes.literal(rawtext, text), message], []
    title = {"c": "the C API as Doxygen renders it", "cpp": "the C++ core reference"}[text]
    uri = _to_site_root(inliner) + f"doxygen/{text}/html/index.html"
    return [nodes.reference(rawtext, title, refuri=uri)], []


def setup(app):
    app.add_role("cpp", cpp_role)
    app.add_role("doxygen-html", doxygen_html_role)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
