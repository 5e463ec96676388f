#!/usr/bin/python3
"""Validates the joined route document against the OpenAPI 3.0 JSON Schema.

Usage: check_openapi.py DOCUMENT SCHEMA
"""
import json
import sys

import jsonschema


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        document = json.load(f)
    with open(sys.argv[2], encoding="utf-8") as f:
        schema = json.load(f)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    errors = sorted(validator_class(schema).iter_errors(document), key=lambda e: list(e.path))
    for error in errors:
        where = "/".join(str(p) for p in error.path)
        sys.stderr.write("%s: %s\n" % (where or "(document)", error.message[:400]))
    if errors:
        sys.exit(1)
    if document.get("openapi") != "3.0.3":
        sys.stderr.write("the document is not OpenAPI 3.0.3\n")
        sys.exit(1)
    print("%s: valid, %d paths" % (sys.argv[1], len(document.get("paths", {}))))


if __name__ == "__main__":
    main()
