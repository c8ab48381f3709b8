"""The package's layout: modules that import one another without a cycle, the former name of
the example scenes, the typing marker."""

import ast
import importlib
import sys
from pathlib import Path

import pytest

import fourstream

PACKAGE = Path(fourstream.__file__).parent


def imports_within_package() -> dict:
    """Module -> the package's modules it imports, at the top or inside a function."""
    graph = {}
    for path in PACKAGE.glob("*.py"):
        deps = set()
        for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
            if isinstance(node, ast.ImportFrom) and node.level == 1:
                deps.update([node.module.split(".")[0]] if node.module else [a.name for a in node.names])
            elif isinstance(node, ast.ImportFrom) and (node.module or "").startswith("fourstream."):
                deps.add(node.module.split(".")[1])
        graph[path.stem] = deps - {path.stem}
    return graph


def test_the_modules_import_one_another_without_a_cycle():
    graph = imports_within_package()
    assert {"scene", "compute", "distributed", "profiles", "_jacobian"} <= set(graph)
    state = {}

    def visit(module, trail):
        if state.get(module) == "done":
            return
        assert state.get(module) != "open", "import cycle: " + " -> ".join(trail + [module])
        state[module] = "open"
        for dep in sorted(graph.get(module, ())):
            visit(dep, trail + [module])
        state[module] = "done"

    for module in sorted(graph):
        visit(module, [])


def test_the_lazy_and_in_memory_paths_meet_only_in_scene():
    graph = imports_within_package()
    assert {"compute", "distributed"} <= graph["scene"]
    assert "scene" not in graph["distributed"] and "distributed" not in graph["compute"]
    assert "scene" not in graph["_jacobian"]


def test_the_former_name_of_the_examples_still_imports():
    sys.modules.pop("fourstream.scenes", None)
    with pytest.warns(DeprecationWarning, match="fourstream.examples"):
        old = importlib.import_module("fourstream.scenes")
    from fourstream import examples
    assert old.tropical_cyclone is examples.tropical_cyclone and old.column_water is examples.column_water
    assert fourstream.examples is examples


def test_the_package_says_it_is_typed():
    assert (PACKAGE / "py.typed").is_file()
