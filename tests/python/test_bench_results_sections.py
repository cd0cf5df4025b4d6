"""bench/RESULTS.md sections written apart: replacing one keeps every other in place."""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "bench"))
import results_sections as rs  # noqa: E402

DOC = "# Results\n\n## A\n\na1\n\n## B\n\nb1\n### inner\nb2\n\n## C\n\nc1\n"


def test_replace_keeps_the_sections_after_and_before():
    out = rs.replace_section(DOC, "## B", "## B\n\nnew\n")
    assert out == "# Results\n\n## A\n\na1\n\n## B\n\nnew\n\n## C\n\nc1\n"
    assert rs.replace_section(out, "## B", "## B\n\nnew\n") == out


def test_last_section_missing_section_and_prefix_headings():
    assert rs.replace_section(DOC, "## C", "## C\n\nc2") == DOC.replace("c1", "c2")
    assert rs.replace_section(DOC, "## D", "## D\n\nd1\n").endswith("c1\n\n## D\n\nd1\n")
    assert rs.section(DOC, "## B") == "## B\n\nb1\n### inner\nb2\n"
    assert rs.section(DOC, "## ") == "" and rs.section("x ## A\n", "## A") == ""
