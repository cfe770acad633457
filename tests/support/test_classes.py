#!/usr/bin/env python3
"""Prints the classes of a unittest script that hold test methods of their own, one a line, so
that each can be a test entry of its own and entries run side by side.

Usage: test_classes.py SCRIPT
"""
import ast
import sys


def test_classes(path):
    with open(path) as f:
        tree = ast.parse(f.read(), path)
    for node in tree.body:
        if isinstance(node, ast.ClassDef) and any(
                isinstance(item, ast.FunctionDef) and item.name.startswith("test")
                for item in node.body):
            yield node.name


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    for name in test_classes(sys.argv[1]):
        print(name)
