#!/usr/bin/python3
"""Joins the gateway's route document: the frame plus one fragment per REST class.

Usage: join_openapi.py OUT FRAME FRAGMENT...

A fragment holds "paths" and optionally "components". An operation may name its
refusals as "x-refusals": [codes]; each becomes an example of the 400 answer that
refers to the frame's exact error object "E<code>". A (path, method) pair or a
component given twice is an error, as is a refusal the frame does not define.
"""
import json
import sys


def fail(text):
    sys.stderr.write("join_openapi: %s\n" % text)
    sys.exit(1)


def expand_refusals(document, where, operation):
    codes = operation.pop("x-refusals", [])
    if not codes:
        return
    known = document["components"]["examples"]
    examples = {}
    for code in codes:
        name = "E%s" % code
        if name not in known:
            fail("%s names refusal %s, which the frame does not define" % (where, code))
        examples[name] = {"$ref": "#/components/examples/%s" % name}
    answers = operation.setdefault("responses", {})
    if "400" in answers:
        fail("%s gives both a 400 answer and x-refusals" % where)
    answers["400"] = {
        "description": "Refused: the error object names the reason.",
        "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Error"}, "examples": examples}},
    }


def main():
    if len(sys.argv) < 3:
        fail("usage: join_openapi.py OUT FRAME FRAGMENT...")
    out, frame = sys.argv[1], sys.argv[2]
    with open(frame, encoding="utf-8") as f:
        document = json.load(f)
    document.setdefault("paths", {})
    components = document.setdefault("components", {})
    for fragment_file in sorted(sys.argv[3:]):
        with open(fragment_file, encoding="utf-8") as f:
            fragment = json.load(f)
        for kind, entries in fragment.get("components", {}).items():
            target = components.setdefault(kind, {})
            for name, value in entries.items():
                if name in target:
                    fail("%s: component %s/%s is defined twice" % (fragment_file, kind, name))
                target[name] = value
        for path, operations in fragment.get("paths", {}).items():
            target = document["paths"].setdefault(path, {})
            for method, operation in operations.items():
                if method in target:
                    fail("%s: %s %s is defined twice" % (fragment_file, method.upper(), path))
                expand_refusals(document, "%s %s %s" % (fragment_file, method.upper(), path), operation)
                target[method] = operation
    with open(out + ".tmp", "w", encoding="utf-8") as f:
        json.dump(document, f, indent=1, ensure_ascii=False, sort_keys=False)
        f.write("\n")
    import os
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main()
