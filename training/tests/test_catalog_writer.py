"""The one catalogue writer (vestrel_train/catalog.py): it refuses records outside the
schema and replaces the file atomically, leaving the old file whole on a refusal. Run:
python3 -m pytest training/tests"""
import json
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from vestrel_train import catalog  # noqa: E402


def record(**change):
    fig = catalog.figures(held_out="10 things", held_out_seed=1, instances=10, runs=4, success=1.0, mean_cx=3.0,
                          peer_mean_cx=4.0)
    fig.update(change)
    return {"svc": {"directory": "d", "files": {"m.safetensors": {"figures": fig, "made_by": catalog.made_by("m.safetensors")}}}}


def test_the_shipped_catalogue_is_in_the_schema():
    catalog.check(catalog.load())


@pytest.mark.parametrize("bad, why", [
    (record(runs=None) | {}, None),                                                     # null is allowed
    ({"svc": {"files": {"m": {"evaluation": {"num_runs": 3}}}}}, "evaluation"),
    (record(num_runs=3), "unknown fields"),
    ({"svc": {"files": {"m": {"figures": {"success": 1.0}}}}}, "lack"),
    ({"svc": {"files": {"m": {"made_by": "python3 x.py"}}}}, "made_by"),
])
def test_check_refuses_records_outside_the_schema(bad, why):
    if why is None:
        catalog.check(bad)
        return
    with pytest.raises(ValueError, match=why):
        catalog.check(bad)


def test_save_is_atomic_and_leaves_the_old_file_on_refusal(tmp_path):
    path = tmp_path / "catalog.json"
    catalog.save(record(), path)
    before = path.read_text()
    assert json.loads(before)["svc"]["files"]["m.safetensors"]["figures"]["more"] == {"peer_mean_cx": 4.0}
    with pytest.raises(ValueError):
        catalog.save(record(num_runs=3), path)
    assert path.read_text() == before
    assert [p.name for p in tmp_path.iterdir()] == ["catalog.json"]  # no temporary file left


def test_migration_is_done_and_idempotent():
    import catalog_migrate

    cat = catalog.load()
    assert catalog.dumps(catalog_migrate.migrate(json.loads(json.dumps(cat)))) == catalog.dumps(cat)
