"""Remeasuring some models replaces only their rows of the model_figures table."""
import pathlib
import sys

import pytest

BENCH = pathlib.Path(__file__).resolve().parents[2] / "bench"
sys.path.insert(0, str(BENCH))
mf = pytest.importorskip("model_figures")

HEAD = "| service | model | set | measure | x |\n|---|---|---|---|---|\n"
DOC = (f"# R\n\n{mf.MARK_BEGIN}\nCommand: ...\n\n{HEAD}| lf | a | held_out | cx | 1 |\n"
       f"| lf | b | held_out | cx | 2 |\n| pm | b | held_out | cx | 3 |\n{mf.MARK_END}\n\n| lf | b | held_out | cx | 9 |\n")


@pytest.mark.parametrize("table, rows", [
    (HEAD + "| lf | b | held_out | cx | 5 |\n", ["1", "5", "3"]),
    (HEAD + "| pm | b | held_out | cx | 6 |\n| lf | a | held_out | cx | 7 |\n", ["7", "2", "6"]),
    (HEAD, ["1", "2", "3"]),
])
def test_only_the_remeasured_rows_change(table, rows):
    out = mf.replace_rows(DOC, table)
    inside = out[out.index(mf.MARK_BEGIN):out.index(mf.MARK_END)]
    assert [line.split("|")[5].strip() for line in inside.splitlines() if line.startswith("| ") and
            "---" not in line and "service" not in line] == rows
    assert out.endswith(f"{mf.MARK_END}\n\n| lf | b | held_out | cx | 9 |\n")  # rows outside the markers stay
    assert out.count("\n") == DOC.count("\n")


@pytest.mark.parametrize("doc, table", [
    ("# R\n\nno table\n", HEAD + "| lf | a | held_out | cx | 5 |\n"),
    (DOC, HEAD + "| lf | c | held_out | cx | 5 |\n"),
])
def test_a_row_without_a_place_is_refused(doc, table):
    with pytest.raises(ValueError):
        mf.replace_rows(doc, table)
