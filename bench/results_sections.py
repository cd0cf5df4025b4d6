"""Sections of bench/RESULTS.md that benchmarks measured apart write and keep.

A section runs from its "## " heading to the next "## " heading or the end of the file, so
a writer can replace its own section wherever it stands without cutting the ones after it.
"""
from __future__ import annotations

import re


def _span(text: str, heading: str) -> tuple[int, int] | None:
    start = text.find(heading + "\n")
    if start < 0 or (start > 0 and text[start - 1] != "\n"):
        return None
    later = re.search(r"^## ", text[start + len(heading):], flags=re.M)
    end = start + len(heading) + later.start() if later else len(text)
    return start, end


def section(text: str, heading: str) -> str:
    """The section under `heading` (heading included), or "" when there is none."""
    span = _span(text, heading)
    return text[span[0]:span[1]].rstrip() + "\n" if span else ""


def replace_section(text: str, heading: str, body: str) -> str:
    """`text` with the section under `heading` replaced by `body` (which starts with the
    heading), or with `body` appended when there is no such section."""
    span = _span(text, heading)
    body = body.rstrip() + "\n"
    if span is None:
        return text.rstrip() + "\n\n" + body
    rest = text[span[1]:]
    return text[:span[0]] + body + ("\n" + rest if rest else "")
