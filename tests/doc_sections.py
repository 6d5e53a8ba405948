"""The text of one section of a document in docs/, for the checks that hold
the documents to the code."""
import os
import re


def doc_section(root, doc, heading):
    """The text under the line `heading` (e.g. "## Layers") of doc, up to the
    next heading of the same or a higher level. ValueError when doc has no
    such heading."""
    with open(os.path.join(root, doc), encoding="utf-8") as f:
        text = f.read()
    level = len(heading) - len(heading.lstrip("#"))
    section = re.search(r"^%s\n(.*?)(?=^#{1,%d} |\Z)" % (re.escape(heading), level), text, re.M | re.S)
    if section is None:
        raise ValueError("%s has no \"%s\" section" % (doc, heading))
    return section.group(1)
