"""Checks the Kubernetes examples without a cluster: every YAML file parses; the names, the domain
and the volumes that the README's walk-through relies on agree; every pod meets the restricted
Pod Security Standard with requests and limits; images are pinned full references under the one
registry placeholder; the RBAC is narrowed to the objects it names. The publish script itself is
run against a fake kubectl that keeps the objects in a directory and records every call; where a
real kubectl is on PATH, the runs that hang on what kubectl does go through it for everything it
can do without a server (building the Secret, JSON patches, jsonpath output).

Usage: kubernetes_examples_test.py EXAMPLES_DIR
Run as `kubernetes_examples_test.py --fake-kubectl ARGS...` it is that fake kubectl."""

import base64
import copy
import json
import os
import pathlib
import re
import sys

NAMESPACE = "lumiagent"
SECRET = "lumiagent-webhook-tls"
CONFIGURATION = "lumiagent-webhook"
PUBLISHED_FILES = {"tls.crt", "tls.key", "ca.crt"}
PLACEHOLDER = "registry.example/replace-me"
CLUSTER_SCOPED = {"Namespace", "ClusterRole", "ClusterRoleBinding", "CustomResourceDefinition",
                  "ValidatingWebhookConfiguration", "MutatingWebhookConfiguration"}
RESTRICTED_VOLUMES = {"configMap", "csi", "downwardAPI", "emptyDir", "ephemeral",
                      "persistentVolumeClaim", "projected", "secret"}


# The fake kubectl. It understands exactly the calls of the publish script, with every option in
# the --name=value form, and refuses anything else, so that the script cannot lean on a behaviour
# the tests do not hold. Objects live in $FAKE_KUBE_STATE/objects.json under "kind/namespace/name";
# every call is appended to calls.jsonl. $FAKE_KUBE_FAIL names a verb that fails as the server
# would; $FAKE_KUBE_REAL, when set, is a real kubectl that does the client-side work.

def object_key(kind, namespace, name):
    return f"{kind}/{namespace or ''}/{name}"


def kind_of(word):
    return {"secret": "Secret",
            "validatingwebhookconfiguration": "ValidatingWebhookConfiguration"}.get(word)


def jsonpath(obj, expression):
    """kubectl's jsonpath output for the one-path expressions the script uses; missing is empty."""
    match = re.fullmatch(r"\{((?:\.(?:[\w-]|\\\.)+(?:\[\d+\])?)+)\}", expression)
    if not match:
        raise ValueError(f"unsupported jsonpath {expression}")
    for key, index in re.findall(r"\.((?:[\w-]|\\\.)+)(?:\[(\d+)\])?", match.group(1)):
        obj = obj.get(key.replace("\\.", ".")) if isinstance(obj, dict) else None
        if index and obj is not None:
            obj = obj[int(index)] if isinstance(obj, list) and int(index) < len(obj) else None
        if obj is None:
            return ""
    return obj if isinstance(obj, str) else json.dumps(obj)


def json_patch(obj, operations):
    """RFC 6902 test, add and replace on a copy; a failed test raises ValueError."""
    obj = copy.deepcopy(obj)
    for operation in operations:
        *parents, last = [p.replace("~1", "/").replace("~0", "~")
                          for p in operation["path"].split("/")[1:]]
        target = obj
        for part in parents:
            target = target[int(part)] if isinstance(target, list) else target[part]
        key = int(last) if isinstance(target, list) else last
        if operation["op"] == "test":
            if target[key] != operation["value"]:
                raise ValueError(f"testing value {operation['path']} failed")
        elif operation["op"] == "add" or (operation["op"] == "replace" and key in target):
            target[key] = operation["value"]
        else:
            raise ValueError(f"unsupported operation {operation}")
    return obj


def secret_from_flags(name, flags, real):
    """What `kubectl create secret generic` builds from the files in the working directory."""
    if real:
        import subprocess
        args = [real, "create", "secret", "generic", name]
        args += [f"--{n}={v}" for n in ("namespace", "type") for v in flags.get(n, [])]
        args += [f"--from-file={v}" for v in flags.get("from-file", [])]
        done = subprocess.run(args + ["--dry-run=client", "--output=json"],
                              capture_output=True, text=True, check=True)
        return json.loads(done.stdout)
    data = {}
    for value in flags.get("from-file", []):
        key, _, path = value.rpartition("=")
        content = pathlib.Path(path).read_bytes()
        data[key or os.path.basename(path)] = base64.b64encode(content).decode()
    metadata = {"name": name, "namespace": flags["namespace"][0], "creationTimestamp": None}
    return {"kind": "Secret", "apiVersion": "v1", "metadata": metadata, "data": data,
            "type": flags.get("type", ["Opaque"])[0]}


def real_local(real, obj, *args):
    """Runs a real kubectl on the object as a local file: kubectl patch --local ARGS."""
    import subprocess
    import tempfile
    with tempfile.NamedTemporaryFile("w", suffix=".json") as f:
        json.dump(obj, f)
        f.flush()
        return subprocess.run([real, "patch", "--local", f"--filename={f.name}", *args],
                              capture_output=True, text=True)


def fake_kubectl(argv):
    state = pathlib.Path(os.environ["FAKE_KUBE_STATE"])
    real = os.environ.get("FAKE_KUBE_REAL")
    objects = json.loads((state / "objects.json").read_text())
    words, flags = [], {}
    for arg in argv:
        if not arg.startswith("--"):
            words.append(arg)
            continue
        name, equals, value = arg[2:].partition("=")
        if not equals and name != "ignore-not-found":
            print(f"fake kubectl: write --{name}=value", file=sys.stderr)
            return 2
        flags.setdefault(name, []).append(value)
    stdin = sys.stdin.read() if flags.get("filename") == ["-"] else None
    with open(state / "calls.jsonl", "a", encoding="utf-8") as log:
        log.write(json.dumps({"argv": argv, "stdin": stdin}) + "\n")
    if words and words[0] == os.environ.get("FAKE_KUBE_FAIL"):
        print(f"Error from server (InternalError): {words[0]} failed", file=sys.stderr)
        return 1

    def stored(kind, name):
        namespace = None if kind in CLUSTER_SCOPED else flags.get("namespace", [None])[0]
        if kind not in CLUSTER_SCOPED and namespace is None:
            raise SystemExit(f"fake kubectl: {kind} {name} without --namespace")
        return object_key(kind, namespace, name)

    def save():
        (state / "objects.json").write_text(json.dumps(objects))

    def output(obj):
        form = flags.get("output", [""])[0]
        if form == "name":
            print(f"{obj['kind'].lower()}/{obj['metadata']['name']}")
        elif form.startswith("jsonpath=") and real:
            done = real_local(real, obj, "--type=merge", "--patch={}", f"--output={form}")
            sys.stdout.write(done.stdout)
        elif form.startswith("jsonpath="):
            sys.stdout.write(jsonpath(obj, form[len("jsonpath="):]))
        else:
            raise SystemExit(f"fake kubectl: unsupported output {form!r}")

    match words:
        case ["get", kind_word, name] if kind_of(kind_word):
            key = stored(kind_of(kind_word), name)
            if key not in objects:
                if "ignore-not-found" in flags:
                    return 0
                print(f'Error from server (NotFound): "{name}" not found', file=sys.stderr)
                return 1
            output(objects[key])
        case ["create", "secret", "generic", name]:
            secret = secret_from_flags(name, flags, real)
            if flags.get("dry-run") == ["client"]:
                if flags.get("output") != ["json"]:
                    raise SystemExit("fake kubectl: a dry run prints JSON here")
                print(json.dumps(secret, indent=4))
                return 0
            key = stored("Secret", name)
            if key in objects:
                print(f'Error from server (AlreadyExists): secrets "{name}" already exists',
                      file=sys.stderr)
                return 1
            objects[key] = secret
            save()
            print(f"secret/{name} created")
        case ["replace"] if stdin is not None:
            new = json.loads(stdin)
            meta = new["metadata"]
            key = object_key(new["kind"], meta.get("namespace"), meta["name"])
            if key not in objects:
                print(f'Error from server (NotFound): "{meta["name"]}" not found', file=sys.stderr)
                return 1
            objects[key] = new
            save()
            print(f"{new['kind'].lower()}/{meta['name']} replaced")
        case ["patch", kind_word, name] if kind_of(kind_word) and flags.get("type") == ["json"]:
            key = stored(kind_of(kind_word), name)
            (patch,) = flags["patch"]
            if real:
                done = real_local(real, objects[key], "--type=json", f"--patch={patch}",
                                  "--output=json")
                if done.returncode != 0:
                    sys.stderr.write(done.stderr)
                    return 1
                objects[key] = json.loads(done.stdout)
            else:
                try:
                    objects[key] = json_patch(objects[key], json.loads(patch))
                except ValueError as error:
                    print(f"error: {error}", file=sys.stderr)
                    return 1
            save()
            print(f"{kind_word}/{name} patched")
        case _:
            print(f"fake kubectl: unsupported call {argv}", file=sys.stderr)
            return 2
    return 0


# Run as the fake kubectl, the file stops here: every call of the script starts it anew, and what
# follows takes longer to load than the fake takes to run.
if __name__ == "__main__" and sys.argv[1:2] == ["--fake-kubectl"]:
    sys.exit(fake_kubectl(sys.argv[2:]))

import shlex  # noqa: E402
import shutil  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402
import unittest  # noqa: E402

import yaml  # noqa: E402


# The examples as a whole.

def examples():
    """Every document of every YAML file, as (file relative to the examples, document)."""
    found = []
    for path in sorted(EXAMPLES.rglob("*.yaml")) + sorted(EXAMPLES.rglob("*.yml")):
        with open(path, encoding="utf-8") as f:
            found += [(str(path.relative_to(EXAMPLES)), d) for d in yaml.safe_load_all(f)
                      if d is not None]
    return found


def load(name):
    return [d for path, d in examples() if path == name]


def one(documents, kind, name=None):
    found = [d for d in documents
             if d["kind"] == kind and name in (None, d["metadata"]["name"])]
    assert len(found) == 1, f"expected one {kind} {name or ''}, found {len(found)}"
    return found[0]


def pod_templates(documents):
    """(label, pod spec) of every object that makes pods."""
    for d in documents:
        spec = d.get("spec", {})
        if d["kind"] == "CronJob":
            spec = spec["jobTemplate"]["spec"]
        if d["kind"] != "Pod":
            spec = spec.get("template", {}).get("spec")
        if spec is not None:
            yield f"{d['kind']}/{d['metadata']['name']}", spec


def containers(pod):
    return pod.get("initContainers", []) + pod.get("containers", [])


def container(pod, name):
    found = [c for c in containers(pod) if c["name"] == name]
    assert len(found) == 1, f"expected one container {name}"
    return found[0]


def mount_of(c, volume):
    found = [m for m in c.get("volumeMounts", []) if m["name"] == volume]
    assert found, f"container {c['name']} does not mount {volume}"
    return found[0]


def publish_containers(documents):
    """(label, pod, container) of every container that runs the publish script."""
    return [(label, pod, c) for label, pod in pod_templates(documents)
            for c in containers(pod) if c["name"] == "publish"]


def restricted_violations(pod):
    """What the restricted Pod Security Standard refuses in a pod spec; empty when it passes."""
    found = [f for f in ("hostNetwork", "hostPID", "hostIPC") if pod.get(f)]
    for volume in pod.get("volumes", []):
        if not set(volume) - {"name"} <= RESTRICTED_VOLUMES:
            found.append(f"volume {volume['name']} is of a kind restricted refuses")
    pod_context = pod.get("securityContext", {})
    for c in containers(pod):
        context = c.get("securityContext", {})

        def effective(key):
            return context.get(key, pod_context.get(key))

        name = c["name"]
        if effective("runAsNonRoot") is not True:
            found.append(f"{name}: runAsNonRoot is not true")
        if effective("runAsUser") == 0:
            found.append(f"{name}: runs as user 0")
        if (effective("seccompProfile") or {}).get("type") not in ("RuntimeDefault", "Localhost"):
            found.append(f"{name}: no seccompProfile RuntimeDefault")
        if context.get("privileged"):
            found.append(f"{name}: privileged")
        if context.get("allowPrivilegeEscalation") is not False:
            found.append(f"{name}: allowPrivilegeEscalation is not false")
        capabilities = context.get("capabilities", {})
        if "ALL" not in capabilities.get("drop", []):
            found.append(f"{name}: capabilities do not drop ALL")
        if set(capabilities.get("add", [])) - {"NET_BIND_SERVICE"}:
            found.append(f"{name}: adds capabilities")
        if any(p.get("hostPort") for p in c.get("ports", [])):
            found.append(f"{name}: hostPort")
    return found


def quantity(text):
    match = re.fullmatch(r"(\d+(?:\.\d+)?)(m|k|M|G|Ki|Mi|Gi)?", str(text))
    assert match, f"unreadable quantity {text!r}"
    scale = {None: 1, "m": 1e-3, "k": 1e3, "M": 1e6, "G": 1e9,
             "Ki": 2**10, "Mi": 2**20, "Gi": 2**30}[match.group(2)]
    return float(match.group(1)) * scale


# name[:port]/path:tag, where the registry is a host name with a dot or localhost.
IMAGE = re.compile(r"(?P<repository>(?:[a-z0-9-]+(?:\.[a-z0-9-]+)+|localhost)(?::\d+)?"
                   r"(?:/[a-z0-9._-]+)+):(?P<tag>\w[\w.-]{0,127})")


class EveryFile(unittest.TestCase):
    def test_documents_parse_and_sit_in_the_namespace(self):
        documents = examples()
        self.assertGreaterEqual(len({path for path, _ in documents}), 5)
        for path, d in documents:
            with self.subTest(file=path, kind=d.get("kind")):
                self.assertIn("apiVersion", d)
                self.assertTrue(d["metadata"]["name"])
                if d["kind"] not in CLUSTER_SCOPED:
                    self.assertEqual(d["metadata"].get("namespace"), NAMESPACE)

    def test_a_file_makes_the_namespace_enforcing_restricted(self):
        namespace = one([d for _, d in examples()], "Namespace")
        self.assertEqual(namespace["metadata"]["name"], NAMESPACE)
        labels = namespace["metadata"]["labels"]
        self.assertEqual(labels["pod-security.kubernetes.io/enforce"], "restricted")


class Pods(unittest.TestCase):
    def setUp(self):
        self.pods = list(pod_templates([d for _, d in examples()]))

    def test_every_pod_passes_the_restricted_profile(self):
        self.assertGreaterEqual(len(self.pods), 3)
        for label, pod in self.pods:
            with self.subTest(pod=label):
                self.assertEqual(restricted_violations(pod), [])

    def test_the_profile_check_refuses_what_restricted_refuses(self):
        good = {"securityContext": {"runAsNonRoot": True,
                                    "seccompProfile": {"type": "RuntimeDefault"}},
                "containers": [{"name": "c", "securityContext": {
                    "allowPrivilegeEscalation": False, "capabilities": {"drop": ["ALL"]}}}],
                "volumes": [{"name": "v", "emptyDir": {}}]}
        self.assertEqual(restricted_violations(good), [])
        def context(pod):
            return pod["containers"][0]["securityContext"]

        cases = {
            "no seccomp profile": lambda p: p["securityContext"].pop("seccompProfile"),
            "container unconfined": lambda p: context(p).update(
                seccompProfile={"type": "Unconfined"}),
            "root allowed by the container": lambda p: context(p).update(runAsNonRoot=False),
            "escalation not refused": lambda p: context(p).pop("allowPrivilegeEscalation"),
            "capabilities kept": lambda p: context(p).pop("capabilities"),
            "hostPath volume": lambda p: p["volumes"].append({"name": "h", "hostPath": {}}),
            "an init container without a context": lambda p: p.update(
                initContainers=[{"name": "i"}]),
        }
        for name, change in cases.items():
            with self.subTest(case=name):
                pod = copy.deepcopy(good)
                change(pod)
                self.assertNotEqual(restricted_violations(pod), [])

    def test_every_container_has_requests_within_limits(self):
        for label, pod in self.pods:
            for c in containers(pod):
                with self.subTest(pod=label, container=c["name"]):
                    resources = c["resources"]
                    for resource in ("cpu", "memory"):
                        self.assertLessEqual(quantity(resources["requests"][resource]),
                                             quantity(resources["limits"][resource]))

    def test_images_are_pinned_full_references_under_one_placeholder(self):
        tags = {}
        for label, pod in self.pods:
            for c in containers(pod):
                with self.subTest(pod=label, container=c["name"]):
                    match = IMAGE.fullmatch(c["image"])
                    self.assertTrue(match, c["image"])
                    self.assertNotEqual(match["tag"], "latest")
                    repository = match["repository"]
                    self.assertEqual(repository.rpartition("/")[0], PLACEHOLDER)
                    # One version of each image across the files.
                    self.assertEqual(tags.setdefault(repository, match["tag"]), match["tag"])

    def test_the_publish_image_is_pinned_and_not_root(self):
        text = (EXAMPLES / "kubectl-shell.Containerfile").read_text(encoding="utf-8")
        for base in re.findall(r"^FROM\s+(\S+)", text, re.MULTILINE):
            match = IMAGE.fullmatch(base)
            self.assertTrue(match, base)
            self.assertNotEqual(match["tag"], "latest")
        (user,) = re.findall(r"^USER\s+(\d+)(?::\d+)?$", text, re.MULTILINE)
        self.assertNotEqual(int(user), 0)


class Wiring(unittest.TestCase):
    """The names and volumes that tie the files together."""

    def setUp(self):
        self.documents = [d for _, d in examples()]
        self.service = one(self.documents, "Service")
        self.configuration = one(self.documents, "ValidatingWebhookConfiguration")

    def test_the_webhook_configuration_calls_the_service(self):
        client = self.configuration["webhooks"][0]["clientConfig"]
        meta = self.service["metadata"]
        self.assertEqual((client["service"]["name"], client["service"]["namespace"]),
                         (meta["name"], meta["namespace"]))
        self.assertEqual(client["service"]["port"], self.service["spec"]["ports"][0]["port"])

    def test_the_webhook_validates_the_resource_the_definition_makes(self):
        spec = one(self.documents, "CustomResourceDefinition")["spec"]
        group, names = spec["group"], spec["names"]
        versions = [v["name"] for v in spec["versions"] if v["served"]]
        for webhook in self.configuration["webhooks"]:
            with self.subTest(webhook=webhook["name"]):
                self.assertTrue(webhook["name"].endswith(f".{group}"))
                for rule in webhook["rules"]:
                    self.assertEqual(rule["apiGroups"], [group])
                    self.assertEqual(rule["resources"], [names["plural"]])
                    self.assertLessEqual(set(rule["apiVersions"]), set(versions))
                # The path the webhook server serves names the group, version and kind.
                path = webhook["clientConfig"]["service"]["path"]
                self.assertIn(path, [f"/validate-{group.replace('.', '-')}-{v}-{names['singular']}"
                                     for v in versions])

    def test_cert_writes_for_the_service_into_an_emptydir(self):
        meta = self.service["metadata"]
        for label, pod in pod_templates(self.documents):
            if not any(c["name"] == "cert" for c in pod.get("initContainers", [])):
                continue
            with self.subTest(pod=label):
                cert = container(pod, "cert")
                options = {}
                for arg in cert.get("args", []):
                    match = re.fullmatch(r"--(\w+)=(.*)", arg)
                    self.assertTrue(match, f"cert argument {arg!r} is not --name=value")
                    options[match[1]] = match[2]
                self.assertLessEqual(options.keys(), {"domain", "caExpireHours", "tlsExpireHours"})
                self.assertEqual(options["domain"], f"{meta['name']}.{meta['namespace']}.svc")
                mount = mount_of(cert, "certs")
                self.assertEqual(cert["workingDir"], mount["mountPath"])
                self.assertFalse(mount.get("readOnly", False))
                volumes = {v["name"]: v for v in pod["volumes"]}
                self.assertEqual(volumes["certs"]["emptyDir"]["medium"], "Memory")

    def test_every_webhook_pod_is_behind_the_service_and_serves_only_tls_files(self):
        deployments = [d for d in self.documents if d["kind"] == "Deployment"]
        self.assertEqual(len(deployments), 2)
        for deployment in deployments:
            pod = deployment["spec"]["template"]["spec"]
            with self.subTest(strategy=deployment["spec"]["strategy"]["type"]):
                labels = deployment["spec"]["template"]["metadata"]["labels"]
                self.assertLessEqual(self.service["spec"]["selector"].items(), labels.items())
                webhook = container(pod, "webhook")
                target = self.service["spec"]["ports"][0]["targetPort"]
                self.assertIn(target, {p["name"] for p in webhook["ports"]})
                volumes = {v["name"]: v for v in pod["volumes"]}
                mounts = [m for m in webhook["volumeMounts"] if m["name"] == "certs"]
                self.assertTrue(all(m["readOnly"] for m in mounts))
                if "secret" in volumes["certs"]:
                    # Served from the published Secret: refreshed in place, so no subPath.
                    self.assertEqual(volumes["certs"]["secret"]["secretName"], SECRET)
                    self.assertNotIn("subPath", mounts[0])
                    keys = {i["key"] for i in volumes["certs"]["secret"]["items"]}
                else:
                    keys = {m["subPath"] for m in mounts}
                self.assertEqual(keys, {"tls.crt", "tls.key"})

    def test_publish_containers_run_the_shared_script_where_cert_wrote(self):
        script = one(self.documents, "ConfigMap")
        found = publish_containers(self.documents)
        self.assertEqual(len(found), 2)
        for label, pod, c in found:
            with self.subTest(pod=label):
                shell, path, _ = c["command"]
                mount = mount_of(c, "publish")
                self.assertEqual(path, f"{mount['mountPath']}/publish.sh")
                volume = {v["name"]: v for v in pod["volumes"]}["publish"]
                self.assertEqual(volume["configMap"]["name"], script["metadata"]["name"])
                self.assertEqual(c["workingDir"], mount_of(c, "certs")["mountPath"])
                self.assertTrue(mount_of(c, "certs")["readOnly"])
                # The script's temporaries and kubectl's cache need a writable place.
                self.assertEqual(mount_of(c, "tmp")["mountPath"], "/tmp")
                self.assertEqual({e["name"]: e["value"] for e in c["env"]}["HOME"], "/tmp")

    def test_the_development_form_is_one_pod_at_a_time(self):
        (dev,) = [d for d in self.documents if d["kind"] == "Deployment" and any(
            c["name"] == "cert" for c in d["spec"]["template"]["spec"].get("initContainers", []))]
        self.assertEqual(dev["spec"]["replicas"], 1)
        self.assertEqual(dev["spec"]["strategy"], {"type": "Recreate"})

    def test_the_rotation_never_overlaps_itself(self):
        cronjob = one(self.documents, "CronJob")
        self.assertEqual(cronjob["spec"]["concurrencyPolicy"], "Forbid")
        job = cronjob["spec"]["jobTemplate"]["spec"]
        self.assertEqual(job["template"]["spec"]["restartPolicy"], "Never")
        self.assertIn("ttlSecondsAfterFinished", job)


class PublishedMaterial(unittest.TestCase):
    """A second apply of every file must not undo what the publish script wrote."""

    def test_no_file_names_a_field_the_script_writes(self):
        for path, d in examples():
            with self.subTest(file=path, name=d["metadata"]["name"]):
                for webhook in d.get("webhooks", []):
                    self.assertNotIn("caBundle", webhook.get("clientConfig", {}))
                self.assertFalse(d["kind"] == "Secret" and d["metadata"]["name"] == SECRET)

    def test_rbac_is_narrowed_to_its_objects(self):
        for path, d in examples():
            for rule in d.get("rules", []) if d["kind"] in ("Role", "ClusterRole") else []:
                with self.subTest(file=path, role=d["metadata"]["name"], verbs=rule["verbs"]):
                    for field in ("apiGroups", "resources", "verbs"):
                        self.assertNotIn("*", rule[field])
                    if "create" in rule["verbs"]:
                        # resourceNames cannot narrow create, so such a rule holds nothing else.
                        self.assertEqual(rule["verbs"], ["create"])
                        self.assertNotIn("resourceNames", rule)
                    else:
                        self.assertTrue(rule.get("resourceNames"))


# The publish script, run.

def pem(label, text):
    body = base64.b64encode((text + " ").encode() * 12).decode()
    lines = [body[i:i + 64] for i in range(0, len(body), 64)]
    return f"-----BEGIN {label}-----\n" + "\n".join(lines) + f"\n-----END {label}-----\n"


def pem_blocks(text):
    return re.findall(r"-----BEGIN CERTIFICATE-----\n.*?\n-----END CERTIFICATE-----\n", text, re.S)


def merge(live, applied):
    """A client-side apply of a file whose last applied form is the file itself: the fields it
    names take its values, every other field stays. Lists of named items merge by name."""
    if isinstance(live, dict) and isinstance(applied, dict):
        merged = dict(live)
        for key, value in applied.items():
            merged[key] = merge(live.get(key), value)
        return merged
    if (isinstance(live, list) and isinstance(applied, list)
            and all(isinstance(i, dict) and "name" in i for i in live + applied)):
        by_name = {i["name"]: i for i in live}
        return [merge(by_name.get(i["name"]), i) for i in applied]
    return copy.deepcopy(applied)


def permits(documents, account, call):
    """Whether the RBAC of the documents lets the ServiceAccount make the request
    (verb, group, resource, namespace, name); name is None for create."""
    verb, group, resource, namespace, name = call
    subject = {"kind": "ServiceAccount", "name": account, "namespace": NAMESPACE}
    for binding in documents:
        if binding["kind"] not in ("RoleBinding", "ClusterRoleBinding"):
            continue
        if subject not in binding["subjects"]:
            continue
        if binding["kind"] == "RoleBinding" and binding["metadata"]["namespace"] != namespace:
            continue
        ref = binding["roleRef"]
        role = one(documents, ref["kind"], ref["name"])
        for rule in role["rules"]:
            names = rule.get("resourceNames")
            if (group in rule["apiGroups"] and resource in rule["resources"]
                    and verb in rule["verbs"] and (not names or name in names)):
                return True
    return False


def requests_of(call):
    """The API requests that a recorded kubectl call makes."""
    argv = call["argv"]
    words = [a for a in argv if not a.startswith("--")]
    namespace = next((a.split("=", 1)[1] for a in argv if a.startswith("--namespace=")), None)
    targets = {"secret": ("", "secrets", namespace),
               "validatingwebhookconfiguration":
                   ("admissionregistration.k8s.io", "validatingwebhookconfigurations", None)}
    match words:
        case ["get", kind, name]:
            return [("get", *targets[kind], name)]
        case ["patch", kind, name]:
            return [("patch", *targets[kind], name)]
        case ["create", "secret", "generic", name]:
            return [] if "--dry-run=client" in argv else [("create", *targets["secret"], None)]
        case ["replace"]:
            meta = json.loads(call["stdin"])["metadata"]
            target = ("", "secrets", meta["namespace"], meta["name"])
            return [("get", *target), ("update", *target)]
    raise AssertionError(f"unexpected call {argv}")


class PublishHarness(unittest.TestCase):
    """Runs the publish script as the pods run it, against the fake kubectl."""

    real_kubectl = None

    @classmethod
    def setUpClass(cls):
        cls.documents = [d for _, d in examples()]
        script = one(cls.documents, "ConfigMap")["data"]["publish.sh"]
        cls.scratch = pathlib.Path(tempfile.mkdtemp())
        cls.script = cls.scratch / "publish.sh"
        cls.script.write_text(script, encoding="utf-8")
        cls.bin = cls.scratch / "bin"
        cls.bin.mkdir()
        wrapper = cls.bin / "kubectl"
        wrapper.write_text("#!/bin/sh\nexec "
                           f"{shlex.quote(sys.executable)} {shlex.quote(os.path.abspath(__file__))}"
                           ' --fake-kubectl "$@"\n')
        wrapper.chmod(0o755)
        # How the pods run it (Wiring holds the rest): mode -> (shell, ServiceAccount).
        cls.forms = {c["command"][2]: (c["command"][0], pod["serviceAccountName"])
                     for _, pod, c in publish_containers(cls.documents)}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def setUp(self):
        self.assertEqual(set(self.forms), {"bundle-and-secret", "bundle"})
        self.state = pathlib.Path(tempfile.mkdtemp(dir=self.scratch))
        self.runs = 0
        configuration = one(self.documents, "ValidatingWebhookConfiguration")
        self.objects = {object_key("ValidatingWebhookConfiguration", None, CONFIGURATION):
                        copy.deepcopy(configuration)}

    @property
    def objects(self):
        return json.loads((self.state / "objects.json").read_text())

    @objects.setter
    def objects(self, value):
        (self.state / "objects.json").write_text(json.dumps(value))

    def run_publish(self, mode, fail=None, drop=()):
        """One run in a fresh directory of cert's four files; returns the process, its new root,
        its calls and its files' texts."""
        self.runs += 1
        work = pathlib.Path(tempfile.mkdtemp(dir=self.state))
        files = {"tls.crt": pem("CERTIFICATE", f"server {self.runs}"),
                 "tls.key": pem("PRIVATE KEY", f"server key {self.runs}"),
                 "ca.crt": pem("CERTIFICATE", f"root {self.runs}"),
                 "ca.key": pem("PRIVATE KEY", f"root key {self.runs}")}
        for name, text in files.items():
            if name not in drop:
                (work / name).write_text(text)
        home = work / "home"
        home.mkdir()
        env = {"PATH": f"{self.bin}:/usr/bin:/bin", "HOME": str(home), "TMPDIR": str(work),
               "KUBECONFIG": os.devnull, "FAKE_KUBE_STATE": str(self.state)}
        if fail:
            env["FAKE_KUBE_FAIL"] = fail
        if self.real_kubectl:
            env["FAKE_KUBE_REAL"] = self.real_kubectl
        calls_file = self.state / "calls.jsonl"
        calls_file.write_text("")
        shell = self.forms.get(mode, ("/bin/sh",))[0]
        done = subprocess.run([shell, str(self.script), mode], cwd=work, env=env,
                              capture_output=True, text=True, stdin=subprocess.DEVNULL)
        calls = [json.loads(line) for line in calls_file.read_text().splitlines()]
        # The script's own temporaries are gone.
        self.assertEqual(sorted(p.name for p in work.iterdir()),
                         sorted(set(files) - set(drop) | {"home"}))
        return done, files["ca.crt"], calls, files

    def bundle(self):
        configuration = self.objects[object_key("ValidatingWebhookConfiguration", None,
                                                CONFIGURATION)]
        encoded = configuration["webhooks"][0]["clientConfig"].get("caBundle", "")
        return pem_blocks(base64.b64decode(encoded).decode())

    def secret(self):
        return self.objects.get(object_key("Secret", NAMESPACE, SECRET))

    def assert_ok(self, done):
        self.assertEqual(done.returncode, 0, done.stderr)

    def assert_published(self, files, calls):
        """The Secret holds the run's three files and nothing else; no key went anywhere but
        the Secret's tls.key, and nothing was applied client-side."""
        secret = self.secret()
        self.assertEqual(secret["type"], "kubernetes.io/tls")
        self.assertEqual({k: base64.b64decode(v).decode() for k, v in secret["data"].items()},
                         {k: files[k] for k in PUBLISHED_FILES})
        self.assertFalse(secret["metadata"].get("annotations"))
        root_key, server_key = (base64.b64encode(files[k].encode()).decode()
                                for k in ("ca.key", "tls.key"))
        for call in calls:
            self.assertNotEqual(call["argv"][0], "apply")
            for text in call["argv"] + [call["stdin"] or ""]:
                self.assertNotIn(files["ca.key"].split("\n")[1], text)
                self.assertNotIn(root_key, text)
                self.assertNotIn("last-applied-configuration", text)
        everything = json.dumps(self.objects)
        self.assertNotIn(root_key, everything)
        self.assertEqual(everything.count(server_key), 1)


class ThroughKubectl:
    """The runs whose outcome hangs on what kubectl does with the script's calls."""

    def test_rotations_keep_exactly_the_previous_root(self):
        done, root1, calls, files = self.run_publish("bundle-and-secret")
        self.assert_ok(done)
        self.assertEqual(self.bundle(), [root1])
        self.assert_published(files, calls)
        roots = [root1]
        for _ in range(2):
            done, root, calls, files = self.run_publish("bundle-and-secret")
            self.assert_ok(done)
            self.assertEqual(self.bundle(), [root, roots[-1]])
            self.assert_published(files, calls)
            self.assertIn(["replace", "--filename=-"], [c["argv"] for c in calls])
            roots.append(root)

    def test_foreign_material_is_only_data(self):
        """A bundle or Secret written by someone else: nothing of it runs, only a root the
        bundle already trusts is kept, and the Secret adds no trust of its own."""
        trusted, planted = pem("CERTIFICATE", "trusted"), pem("CERTIFICATE", "planted")
        hostile = ("$(touch pwned) `touch pwned`\n-----END CERTIFICATE-----\n" + trusted
                   + "'\"; touch pwned\n-----BEGIN CERTIFICATE-----\nunterminated\n")
        objects = self.objects
        key = object_key("ValidatingWebhookConfiguration", None, CONFIGURATION)
        objects[key]["webhooks"][0]["clientConfig"]["caBundle"] = \
            base64.b64encode(hostile.encode()).decode()
        objects[object_key("Secret", NAMESPACE, SECRET)] = {
            "kind": "Secret", "apiVersion": "v1", "type": "kubernetes.io/tls",
            "metadata": {"name": SECRET, "namespace": NAMESPACE},
            "data": {"ca.crt": base64.b64encode(planted.encode()).decode()}}
        self.objects = objects
        done, root, calls, files = self.run_publish("bundle-and-secret")
        self.assert_ok(done)
        self.assertEqual(self.bundle(), [root, trusted])
        self.assert_published(files, calls)
        self.assertEqual(list(self.state.rglob("pwned")), [])

    def test_the_webhook_patched_is_the_one_named(self):
        objects = self.objects
        key = object_key("ValidatingWebhookConfiguration", None, CONFIGURATION)
        objects[key]["webhooks"].insert(0, dict(objects[key]["webhooks"][0], name="other.example"))
        self.objects = objects
        done, _, _, _ = self.run_publish("bundle-and-secret")
        self.assertNotEqual(done.returncode, 0)
        self.assertNotIn("caBundle", json.dumps(self.objects))
        self.assertIsNone(self.secret())

class PublishScript(ThroughKubectl, PublishHarness):
    """Every run, with the fake kubectl alone."""

    def test_a_run_that_could_not_store_the_secret_leaves_every_pod_trusted(self):
        self.run_publish("bundle-and-secret")
        _, served, _, _ = self.run_publish("bundle-and-secret")
        done, unserved, _, _ = self.run_publish("bundle-and-secret", fail="replace")
        self.assertNotEqual(done.returncode, 0)
        self.assertEqual(self.bundle(), [unserved, served])
        self.assertEqual(base64.b64decode(self.secret()["data"]["ca.crt"]).decode(), served)
        # The retry keeps the root that the pods still serve, not the newest one.
        done, root, calls, files = self.run_publish("bundle-and-secret")
        self.assert_ok(done)
        self.assertEqual(self.bundle(), [root, served])
        self.assert_published(files, calls)

    def test_the_bundle_is_patched_before_the_secret_changes(self):
        self.run_publish("bundle-and-secret")
        _, _, calls, _ = self.run_publish("bundle-and-secret")
        verbs = [c["argv"][0] for c in calls if c["argv"][0] in ("patch", "replace")]
        self.assertEqual(verbs, ["patch", "replace"])
        # A refused bundle patch leaves the Secret alone.
        secret = self.secret()
        done, _, _, _ = self.run_publish("bundle-and-secret", fail="patch")
        self.assertNotEqual(done.returncode, 0)
        self.assertEqual(self.secret(), secret)

    def test_refuses_to_run_without_a_mode_or_a_file(self):
        cases = [("", (), 2), ("publish", (), 2), ("bundle-and-secret", ("tls.key",), 1),
                 ("bundle", ("ca.crt",), 1), ("bundle-and-secret", ("tls.crt",), 1)]
        for mode, drop, status in cases:
            with self.subTest(mode=mode, missing=drop):
                done, _, calls, _ = self.run_publish(mode, drop=drop)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertTrue(done.stderr)
                self.assertEqual(calls, [])

    def test_development_form_publishes_only_the_bundle(self):
        roots = []
        for _ in range(3):
            done, root, calls, _ = self.run_publish("bundle")
            self.assert_ok(done)
            roots.insert(0, root)
            self.assertEqual(self.bundle(), roots[:2])
            self.assertEqual({w for c in calls for w in c["argv"][:2]} & {"secret"}, set())
        self.assertIsNone(self.secret())

    def test_every_call_is_allowed_and_later_runs_need_no_create(self):
        used = set()
        for mode, runs in (("bundle-and-secret", 3), ("bundle", 2)):
            _, account = self.forms[mode]
            for run in range(runs):
                _, _, calls, _ = self.run_publish(mode)
                for request in (r for c in calls for r in requests_of(c)):
                    used.add((account, request[0], request[2]))
                    with self.subTest(mode=mode, run=run, request=request):
                        self.assertTrue(permits(self.documents, account, request))
                        # The Secret exists from the first run on.
                        self.assertTrue(run == 0 or request[0] != "create")
        # Least privilege: every verb granted to a publishing account is one the script uses.
        accounts = {account for _, account in self.forms.values()}
        for binding in self.documents:
            subjects = {s["name"] for s in binding.get("subjects", [])} & accounts
            for account in subjects:
                role = one(self.documents, binding["roleRef"]["kind"], binding["roleRef"]["name"])
                for rule in role["rules"]:
                    for verb in rule["verbs"]:
                        for resource in rule["resources"]:
                            with self.subTest(account=account, verb=verb, resource=resource):
                                self.assertIn((account, verb, resource), used)

    def test_a_second_apply_of_every_file_keeps_what_was_published(self):
        self.run_publish("bundle-and-secret")
        _, root, _, files = self.run_publish("bundle-and-secret")
        before = self.objects
        after = copy.deepcopy(before)
        for _, d in examples():
            meta = d["metadata"]
            key = object_key(d["kind"], meta.get("namespace"), meta["name"])
            if key in after:
                after[key] = merge(after[key], d)
        self.assertEqual(after, before)
        self.assertEqual(len(self.bundle()), 2)


@unittest.skipUnless(shutil.which("kubectl"), "kubectl not on PATH: the fake kubectl's own "
                     "Secret building, JSON patches and jsonpath output are not checked "
                     "against a real one")
class PublishScriptWithKubectl(ThroughKubectl, PublishHarness):
    """The same runs, with a real kubectl (no server) building the Secret, applying the JSON
    patches to the shipped configuration and printing the jsonpath output."""

    real_kubectl = shutil.which("kubectl")


if __name__ == "__main__":
    EXAMPLES = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else "examples/kubernetes")
    unittest.main()
