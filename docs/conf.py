# SPDX-License-Identifier: Apache-2.0
# Sphinx configuration of the stavelin documentation site: the user guide (MyST Markdown), the C
# reference rendered from Doxygen's XML by Breathe, the Python reference by autodoc, and the
# Doxygen HTML of the C++ core copied in beside them. cmake/StavelinDocs.cmake runs it with
# -W -n (every warning, including every unresolved reference, fails the build) and passes the
# build tree's paths through the environment.
import os
import shutil
import sys

from docutils import nodes

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "python"))
sys.path.insert(0, os.path.join(here, "_ext"))

project = "stavelin"
author = "the stavelin developers"
copyright = "the stavelin developers, Apache-2.0"
version = os.environ.get("STAVELIN_VERSION", "")
release = version

extensions = [
    "myst_parser",
    "sphinx.ext.autodoc",
    "numpydoc",
    "sphinx.ext.doctest",
    "breathe",
    "stavelin_doxylinks",
]

source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
root_doc = "index"
exclude_patterns = ["_build", "Doxyfile*", "c-api/rules.dox", "guide/*.py", "cpp/doxygen-mainpage.md"]
templates_path = []

myst_enable_extensions = ["colon_fence", "deflist"]
myst_heading_anchors = 3

# The C reference: Breathe reads the XML of the header's Doxygen run.
breathe_projects = {"stavelin": os.environ.get("STAVELIN_DOXYGEN_XML", os.path.join(here, "_xml"))}
breathe_default_project = "stavelin"
breathe_domain_by_extension = {"h": "c"}
breathe_show_define_initializer = True
breathe_show_enumvalue_initializer = True

# Breathe 4.34 turns every line break inside a Doxygen paragraph into a paragraph of its own, and
# the header wraps its comments at 100 columns: join the lines of a paragraph again (an explicit
# <linebreak> still breaks; code listings arrive line by line and are not affected).
from breathe.renderer import sphinxrenderer  # noqa: E402

_breathe_render_string = sphinxrenderer.SphinxRenderer.render_string


def _render_string_joining_lines(self, node):
    if "<linebreak>" not in node and "\n" in node.strip():
        node = node.replace("\n", " ")
    return _breathe_render_string(self, node)


sphinxrenderer.SphinxRenderer.render_string = _render_string_joining_lines

# The C standard types are not declared anywhere Sphinx can see.
nitpick_ignore = [
    ("c:identifier", name)
    for name in ("size_t", "uint8_t", "uint32_t", "uint64_t", "int32_t", "int64_t")
]
# Classes of the standard library and of other projects (no inventory of their documentation is
# read, the build is offline) and the package's private base class, which signatures name.
nitpick_ignore += [
    ("py:class", name)
    for name in (
        "array.array",
        "array.array[float]",
        "enum.IntEnum",
        "stavelin._native.Handle",
        # numpy's array (partial_fit_predict and predict of the novelty detector return one)
        # and scikit-learn's mixins, the detector's bases: their inventories are not read either.
        "numpy.ndarray",
        "sklearn.base.BaseEstimator",
        "sklearn.base.OutlierMixin",
    )
]
# A TypeVar private to its module (the class of PromotionCounter's copies and restores, so that
# subclasses get their own type back): a name for type checkers with nothing to document.
nitpick_ignore += [("py:class", "_P"), ("py:class", "stavelin.promotion._P")]
# close() of every handle class is inherited from that private base class.
nitpick_ignore += [("py:meth", "close")]

# The Python reference: numpydoc sections (Parameters, Returns, Examples...), signatures
# without the package prefix, members in source order.
numpydoc_show_class_members = False
numpydoc_class_members_toctree = False
numpydoc_xref_param_type = False
autodoc_member_order = "bysource"
autodoc_typehints = "signature"
autodoc_default_options = {"show-inheritance": True}
add_module_names = False

# The type aliases the annotations name (docs/python/types.md documents them): signatures keep
# the alias names and link them to their entries instead of spelling out the unions.
autodoc_type_aliases = {
    name: f"stavelin._typing.{name}"
    for name in ("RealArrayLike", "FlagArrayLike", "UInt64ArrayLike", "FloatArray", "BoolArray",
                 "UInt64Array", "IndexArray")
}
autodoc_type_aliases.update({
    "MetricLike": "stavelin._metric.MetricLike",
    "MetricName": "stavelin._metric.MetricName",
    "LadderLike": "stavelin.distances.LadderLike",
    "TierLike": "stavelin.TierLike",
    "MetricFunction": "stavelin.MetricFunction",
})
# Linked aliases are shown by their own names, without the module path.
python_use_unqualified_type_names = True

# Docstring examples and the guide's examples run under `sphinx-build -b doctest`.
doctest_global_setup = "import stavelin"
doctest_test_doctest_blocks = "default"

html_theme = "alabaster"
html_title = f"stavelin {release}".strip()
html_theme_options = {"page_width": "1100px", "sidebar_width": "260px"}
html_static_path = []
# The Doxygen HTML of the C API and the C++ core, under doxygen/c/ and doxygen/cpp/ of the site.
extra = os.environ.get("STAVELIN_DOCS_EXTRA")
html_extra_path = [extra] if extra else []
html_last_updated_fmt = None
html_show_sourcelink = False


# Pages for the bindings to other languages live in docs/bindings/*.md, added by whoever writes
# a binding. The index lists them through a glob toctree, but only when there is at least one:
# an empty glob is a warning, and every warning fails the build.
_OTHER_LANGUAGES_MARKER = "<!-- other-languages:"


def _list_other_languages(app, docname, source):
    if docname != "index" or _OTHER_LANGUAGES_MARKER not in source[0]:
        return
    bindings = os.path.join(here, "bindings")
    pages = sorted(name for name in os.listdir(bindings) if name.endswith(".md")) if os.path.isdir(bindings) else []
    toctree = "```{toctree}\n:maxdepth: 1\n:caption: Other languages\n:glob:\n\nbindings/*\n```\n" if pages else ""
    lines = source[0].splitlines(keepends=True)
    source[0] = "".join(toctree if line.startswith(_OTHER_LANGUAGES_MARKER) else line for line in lines)


# Pages may link files of the source tree outside docs/ the way they read on a code host, such as
# [README](../README.md) or [bench/README.md](../bench/README.md). Such a link resolves to a copy
# of the file that the build puts under repository/ in the site, so it works offline too.
_repository = os.path.normpath(os.path.join(here, ".."))
_repository_files = set()


def _link_repository_file(app, env, node, contnode):
    target = node.get("reftarget", "")
    if node.get("reftype") != "any" or "://" in target or not node.get("refdoc"):
        return None
    page_dir = os.path.dirname(env.doc2path(node["refdoc"]))
    path = os.path.normpath(os.path.join(page_dir, target.split("#")[0]))
    inside_docs = path.startswith(os.path.join(_repository, "docs") + os.sep)
    if not path.startswith(_repository + os.sep) or inside_docs or not os.path.isfile(path):
        return None
    relative = os.path.relpath(path, _repository)
    _repository_files.add(relative)
    uri = "../" * node["refdoc"].count("/") + "repository/" + relative.replace(os.sep, "/")
    reference = nodes.reference("", "", internal=False, refuri=uri)
    reference.append(contnode)
    return reference


def _copy_repository_files(app, exception):
    if exception is not None or app.builder.format != "html":
        return
    for relative in sorted(_repository_files):
        destination = os.path.join(app.outdir, "repository", relative)
        os.makedirs(os.path.dirname(destination), exist_ok=True)
        shutil.copyfile(os.path.join(_repository, relative), destination)


# The aliases are documented as data (docs/python/types.md), but signatures reference every
# annotation as a class, and Sphinx 5 has no object type for aliases that the class role finds:
# resolve a class reference to an alias, by its own or its full name, to the alias's entry.
_TYPE_ALIAS_TARGETS = set(autodoc_type_aliases.values())


def _resolve_type_alias(app, env, node, contnode):
    if node.get("refdomain") != "py" or node.get("reftype") != "class":
        return None
    target = autodoc_type_aliases.get(node.get("reftarget", ""), node.get("reftarget", ""))
    if target not in _TYPE_ALIAS_TARGETS:
        return None
    return env.get_domain("py").resolve_xref(env, node["refdoc"], app.builder, "data", target,
                                             node, contnode)


def setup(app):
    app.connect("missing-reference", _resolve_type_alias)
    app.connect("source-read", _list_other_languages)
    app.connect("missing-reference", _link_repository_file)
    app.connect("build-finished", _copy_repository_files)
