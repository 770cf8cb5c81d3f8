"""Checks the VadiDoda CustomResourceDefinition that vadidoda_crd_gen prints.

Usage: crd_test.py GENERATOR SOURCE_ROOT committed
  examples/kubernetes/vadidoda-crd.yaml is the generator's output. Exits 77 (skipped) when this
  build's API group is not the one the file was made for.
Usage: crd_test.py GENERATOR SOURCE_ROOT schema
  The definition is one an API server takes, by the rules of structural schemas that a JSON
  Schema validator does not check; every resource sample of the tests, benchmarks and fuzz seeds
  passes its schema (read as JSON Schema, the Kubernetes marks mapped, "date-time" checked) with
  nothing in it that the API server would prune, but for the samples listed below with what is
  refused in them; and documents with a field of the wrong type are refused."""

import copy
import datetime
import difflib
import json
import pathlib
import re
import subprocess
import sys
import unittest

import jsonschema
import yaml

COMMITTED = "examples/kubernetes/vadidoda-crd.yaml"
SAMPLE_GLOBS = ["pkg/api/v1alpha1/vadidoda/testdata/*.json", "bench/vadidoda/*.json",
                # The named seeds; the fuzzer's own finds (named by their hash) are mutations.
                "fuzz/corpus/vadidoda_decode_fuzzer/*.json"]
# Samples of the codec's edge cases that the API server refuses, with the paths refused: the
# codec reads bare fractional amounts (as Kubernetes's own types do) and trims blanks around
# quantity text, but a custom resource's quantity is an integer or a string of the grammar.
REFUSED_SAMPLES = {
    "fuzz/corpus/vadidoda_decode_fuzzer/numbers_and_raw_fields.json": {
        "spec.agentModules.resources.limits.cpu", "spec.agentModules.resources.requests.cpu"},
    "fuzz/corpus/vadidoda_decode_fuzzer/raw_fields_and_bare_numbers.json": {
        "spec.classicFullStack.resources.limits.cpu",
        "spec.classicFullStack.resources.limits.memory"},
}
NAMES = {"kind": "VadiDoda", "listKind": "VadiDodaList", "plural": "vadidodas",
         "singular": "vadidoda"}

# What apiextensions.k8s.io/v1 knows of a schema node; anything else would not survive the API
# server's decoding of the definition.
KEYWORDS = {"type", "format", "title", "description", "default", "maximum", "exclusiveMaximum",
            "minimum", "exclusiveMinimum", "maxLength", "minLength", "pattern", "maxItems",
            "minItems", "uniqueItems", "multipleOf", "enum", "maxProperties", "minProperties",
            "required", "items", "allOf", "oneOf", "anyOf", "not", "properties",
            "additionalProperties", "nullable", "example", "externalDocs",
            "x-kubernetes-preserve-unknown-fields", "x-kubernetes-embedded-resource",
            "x-kubernetes-int-or-string", "x-kubernetes-list-map-keys",
            "x-kubernetes-list-type", "x-kubernetes-map-type", "x-kubernetes-validations"}
TYPES = {"object", "array", "string", "integer", "number", "boolean"}
FORMATS = {"integer": {"int32", "int64"}, "number": {"float", "double"},
           "string": {"date-time", "date", "byte", "uuid", "hostname", "ipv4", "ipv6"}}
INT_OR_STRING = [{"type": "integer"}, {"type": "string"}]
JUNCTORS = ("allOf", "anyOf", "oneOf", "not")


def structural_faults(node, path="", root=True):
    """What makes a schema non-structural or unknown to the API server; empty when it is sound."""
    faults = []
    where = path or "(root)"
    if not isinstance(node, dict):
        return [f"{where}: not a schema object"]
    for key in sorted(set(node) - KEYWORDS):
        faults.append(f"{where}: unknown keyword {key}")
    int_or_string = node.get("x-kubernetes-int-or-string") is True
    preserve = node.get("x-kubernetes-preserve-unknown-fields") is True
    kind = node.get("type")
    if int_or_string:
        if kind is not None:
            faults.append(f"{where}: int-or-string with a type")
        if node.get("anyOf") != INT_OR_STRING:
            faults.append(f"{where}: int-or-string without anyOf integer or string alone")
    elif kind is None:
        if not preserve:
            faults.append(f"{where}: no type")
    elif kind not in TYPES:
        faults.append(f"{where}: type {kind!r}")
    if preserve and kind not in (None, "object"):
        faults.append(f"{where}: unknown fields kept in a {kind}")
    for junctor in JUNCTORS:
        if junctor in node and not (int_or_string and junctor == "anyOf"):
            faults.append(f"{where}: {junctor} beside no int-or-string")
    if "properties" in node and "additionalProperties" in node:
        faults.append(f"{where}: properties beside additionalProperties")
    if ("properties" in node or "additionalProperties" in node) and kind != "object":
        faults.append(f"{where}: properties in a {kind}")
    if kind == "array" and not isinstance(node.get("items"), dict):
        faults.append(f"{where}: an array without one schema for its items")
    if "items" in node and kind != "array":
        faults.append(f"{where}: items in a {kind}")
    if "format" in node and node["format"] not in FORMATS.get(kind, ()):
        faults.append(f"{where}: format {node['format']!r} for a {kind}")
    if ("minimum" in node or "maximum" in node) and kind not in ("integer", "number"):
        faults.append(f"{where}: bounds on a {kind}")
    if "pattern" in node:
        if kind != "string" and not int_or_string:
            faults.append(f"{where}: a pattern on a {kind}")
        try:
            re.compile(node["pattern"])
        except re.error as e:
            faults.append(f"{where}: pattern does not compile: {e}")
    if "nullable" in node and not isinstance(node["nullable"], bool):
        faults.append(f"{where}: nullable is not a boolean")
    if root:
        if kind != "object":
            faults.append("(root): not an object")
        metadata = node.get("properties", {}).get("metadata")
        if metadata is not None and metadata != {"type": "object"}:
            faults.append("metadata: more than type object, which the API server refuses")
    for name, child in node.get("properties", {}).items():
        faults += structural_faults(child, f"{path}.{name}".lstrip("."), False)
    for key in ("items", "additionalProperties"):
        if isinstance(node.get(key), dict):
            faults += structural_faults(node[key], f"{path}[{key}]", False)
    return faults


def json_schema(node):
    """The schema as JSON Schema, validating what the API server does: nullable as a null type;
    int-or-string as the anyOf beside it; and an object with properties refusing other keys,
    which the API server would drop (prune) from what it stores."""
    out = {}
    for key, value in node.items():
        if key == "properties":
            out[key] = {name: json_schema(child) for name, child in value.items()}
        elif key in ("items", "additionalProperties"):
            out[key] = json_schema(value)
        elif key in JUNCTORS and key != "not":
            out[key] = [json_schema(child) for child in value]
        elif not key.startswith("x-kubernetes-") and key != "nullable":
            out[key] = value
    if node.get("nullable") and "type" in node:
        out["type"] = [node["type"], "null"]
    if "properties" in node and not node.get("x-kubernetes-preserve-unknown-fields"):
        out["additionalProperties"] = False
    return out


RFC3339 = re.compile(r"\d{4}-\d{2}-\d{2}[Tt]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})")
FORMAT_CHECKER = jsonschema.FormatChecker(formats=())


@FORMAT_CHECKER.checks("date-time")
def is_date_time(value):
    # Debian's jsonschema has no checker of its own for date-time.
    if not isinstance(value, str):
        return True
    if not RFC3339.fullmatch(value):
        return False
    try:
        datetime.datetime.fromisoformat(value.upper().replace("Z", "+00:00"))
    except ValueError:
        return False
    return True


def generate():
    return subprocess.run([GENERATOR], check=True, capture_output=True, text=True).stdout


def version_of(definition):
    versions = definition["spec"]["versions"]
    assert len(versions) == 1, "expected one version"
    return versions[0]


def refused(validator, document):
    """The dotted paths of the values that the schema refuses in `document`; for a key the API
    server would prune, the path of that key."""
    paths = set()
    for error in validator.iter_errors(document):
        path = ".".join(str(p) for p in error.absolute_path)
        if error.validator == "additionalProperties" and error.validator_value is False:
            extra = set(error.instance) - set(error.schema.get("properties", {}))
            paths |= {f"{path}.{key}".lstrip(".") for key in extra}
        else:
            paths.add(path)
    return paths


def samples():
    """(path relative to the source root, resource) of every VadiDoda sample; a list's items
    each count as one, under the list's path and index."""
    found = []
    for pattern in SAMPLE_GLOBS:
        for path in sorted(SOURCE_ROOT.glob(pattern)):
            name = str(path.relative_to(SOURCE_ROOT))
            try:
                document = json.loads(path.read_text(encoding="utf-8"))
            except ValueError:
                continue  # a seed of the reader's syntax errors, no resource
            if document.get("kind") == "VadiDodaList":
                found += [(f"{name}[{i}]", item) for i, item in enumerate(document["items"])]
            else:
                found.append((name, document))
    return found


class Definition(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.definition = yaml.safe_load(generate())
        cls.schema = version_of(cls.definition)["schema"]["openAPIV3Schema"]

    def test_names_group_version_scope_and_status(self):
        d = self.definition
        self.assertEqual((d["apiVersion"], d["kind"]),
                         ("apiextensions.k8s.io/v1", "CustomResourceDefinition"))
        group = d["spec"]["group"]
        self.assertIn(".", group)  # the API server requires a dot in a resource's group
        self.assertEqual(d["metadata"]["name"], f"{NAMES['plural']}.{group}")
        self.assertEqual(d["spec"]["names"], NAMES)
        self.assertEqual(d["spec"]["scope"], "Namespaced")
        version = version_of(d)
        self.assertEqual((version["name"], version["served"], version["storage"]),
                         ("v1alpha1", True, True))
        self.assertEqual(version["subresources"], {"status": {}})
        self.assertEqual(set(self.schema["properties"]),
                         {"apiVersion", "kind", "metadata", "spec", "status"})

    def test_the_schema_is_structural(self):
        self.assertEqual(structural_faults(self.schema), [])

    def test_the_check_refuses_what_the_api_server_refuses(self):
        quantity = self.schema["properties"]["spec"]["properties"]["agentModules"][
            "properties"]["resources"]["properties"]["limits"]["additionalProperties"]
        cases = {
            "a field without a type": {"type": "object", "properties": {"a": {}}},
            "properties beside additionalProperties":
                {"type": "object", "properties": {"a": {"type": "string"}},
                 "additionalProperties": {"type": "string"}},
            "int-or-string with a type": {"type": "object", "properties": {
                "q": dict(quantity, type="string")}},
            "an array without items": {"type": "object", "properties": {"a": {"type": "array"}}},
            "anyOf elsewhere": {"type": "object", "properties": {
                "a": {"type": "string", "anyOf": [{"type": "string"}]}}},
            "metadata described": {"type": "object", "properties": {
                "metadata": {"type": "object", "properties": {"name": {"type": "string"}}}}},
            "a misspelt keyword": {"type": "object", "properties": {
                "a": {"type": "string", "nulable": True}}},
            "unknown fields kept in a string": {"type": "object", "properties": {
                "a": {"type": "string", "x-kubernetes-preserve-unknown-fields": True}}},
        }
        for name, schema in cases.items():
            with self.subTest(name):
                self.assertTrue(structural_faults(schema))


class Samples(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        definition = yaml.safe_load(generate())
        schema = json_schema(version_of(definition)["schema"]["openAPIV3Schema"])
        jsonschema.Draft7Validator.check_schema(schema)
        cls.validator = jsonschema.Draft7Validator(schema, format_checker=FORMAT_CHECKER)
        cls.samples = samples()
        cls.full = json.loads((SOURCE_ROOT / SAMPLE_GLOBS[0]).parent.joinpath(
            "vadidoda_full.json").read_text(encoding="utf-8"))

    def test_every_sample_passes_with_nothing_pruned(self):
        self.assertGreaterEqual(len(self.samples), 8)
        for name, document in self.samples:
            with self.subTest(sample=name):
                self.assertEqual(refused(self.validator, document),
                                 REFUSED_SAMPLES.get(name, set()))
        self.assertLessEqual(set(REFUSED_SAMPLES), {name for name, _ in self.samples})

    def test_samples_name_the_group_of_the_committed_definition(self):
        group = yaml.safe_load((SOURCE_ROOT / COMMITTED).read_text())["spec"]["group"]
        for name, document in self.samples:
            with self.subTest(sample=name):
                if "apiVersion" in document:
                    self.assertEqual(document["apiVersion"], f"{group}/v1alpha1")
                for key in document.get("metadata", {}).get("annotations", {}):
                    if key.startswith("feature."):
                        self.assertTrue(key.startswith(f"feature.{group}/"), key)

    def test_wrongly_typed_fields_are_refused_and_their_neighbours_pass(self):
        host = "status.connectionInfo.communicationHosts.0.port"
        cpu = "spec.agentModules.resources.limits.cpu"
        cases = [  # (path, value, refused)
            ("spec.apiUrl", 5, True),
            ("spec.skipCertCheck", "true", True),
            ("spec.classicFullStack.waitReadySeconds", 65536, True),
            ("spec.classicFullStack.waitReadySeconds", 65535, False),
            (host, -1, True),
            (host, 4294967296, True),
            (cpu, 0.5, True),
            (cpu, "lots", True),
            (cpu, "1.5 Gi", True),
            (cpu, 2, False),
            (cpu, "+.5m", False),
            (cpu, "1e3", False),
            (cpu, "64Ki", False),
            ("status.updatedTimestamp", "yesterday", True),
            ("status.updatedTimestamp", "2024-13-01T00:00:00Z", True),
            ("status.updatedTimestamp", None, False),
            ("status.updatedTimestamp", "2024-03-01T11:00:00.5+02:00", False),
            ("spec.classicFullStack.tolerations", {"key": "k"}, True),
            ("spec.classicFullStack.nodeSelector.pool", 1, True),
            ("status.lumiAgent.instances.node-a", "pod", True),
            ("spec.lumiAgent.channel", "stable", True),  # unknown: the API server would prune it
            ("metadata.labels.anything", "goes", False),  # metadata is the API server's own
        ]
        for path, value, is_refused in cases:
            with self.subTest(path=path, value=value):
                document = copy.deepcopy(self.full)
                *parents, last = path.split(".")
                target = document
                for part in parents:
                    target = target[int(part)] if isinstance(target, list) else target[part]
                target[int(last) if isinstance(target, list) else last] = value
                self.assertEqual(refused(self.validator, document),
                                 {path} if is_refused else set())


def committed():
    """0 when the committed file is the generator's output, 77 when it was made for another
    API group than this build's, 1 with the difference otherwise."""
    generated = generate()
    path = SOURCE_ROOT / COMMITTED
    text = path.read_text(encoding="utf-8") if path.exists() else ""
    if generated == text:
        print(f"{COMMITTED} is what the resource's types give")
        return 0
    try:
        groups = [yaml.safe_load(t)["spec"]["group"] for t in (generated, text)]
    except (yaml.YAMLError, TypeError, KeyError):
        groups = [None, None]
    if groups[0] != groups[1] and None not in groups:
        print(f"skipped: this build's API group is {groups[0]}; {COMMITTED} is for {groups[1]}")
        return 77
    sys.stdout.writelines(difflib.unified_diff(text.splitlines(True), generated.splitlines(True),
                                               COMMITTED, "vadidoda_crd_gen"))
    print(f"\n{COMMITTED} is not what the resource's types give: run `make crd` to write it "
          "anew, and commit it")
    return 1


if __name__ == "__main__":
    GENERATOR, SOURCE_ROOT, mode = sys.argv[1], pathlib.Path(sys.argv[2]), sys.argv[3]
    if mode == "committed":
        sys.exit(committed())
    unittest.main(argv=sys.argv[:1])
