"""The README's examples run as written and print what their `# -> ...` comments say."""
import pathlib
import re

import pytest

import vestrel_native as vn

README = (pathlib.Path(__file__).parents[2] / "README.md").read_text()
BLOCKS = re.findall(r"```python\n(.*?)```", README, re.S)
EXPECTED = re.compile(r"^print\(.*\)\s+# -> (.*)$")


def expected_output(code: str) -> list[str]:
    return [m.group(1).strip() for line in code.splitlines() if (m := EXPECTED.match(line))]


def test_there_is_an_example_per_service():
    for class_name in vn.__all__:
        assert any(f"vn.{class_name}(" in code and expected_output(code) for code in BLOCKS), \
            f"no README example uses {class_name}"


@pytest.mark.parametrize("code", BLOCKS, ids=[(re.findall(r"vn\.(\w+)\(", c) or ["qiskit"])[0]
                                              for c in BLOCKS])
def test_example_runs_and_prints_what_it_shows(code, capsys):
    if "qiskit" in code:
        pytest.importorskip("qiskit")
    exec(compile(code, "README.md", "exec"), {})
    assert capsys.readouterr().out.splitlines() == expected_output(code)
